// The test side of the end-to-end tests: it plays the desktop around the real
// program. A Session is one private desktop inside the sandbox
// (tests/sandbox/sandbox.sh): Xvfb, openbox, a D-Bus session bus on which the
// test owns the tray watcher and the notification server, the stand-in web
// app, and a fresh HOME. The helpers read and drive that desktop; every wait
// is bounded.
//
// The parts, one a job: harness/process.hpp (processes), harness/desktop_bus.hpp
// (the desktop on D-Bus), harness/stand_in_log.hpp (what the stand-in saw),
// harness/session.hpp (the session), harness/program.hpp (the program under
// test on that desktop) and display.hpp (windows, input and pictures).
#pragma once

#include "display.hpp"
#include "harness/common.hpp"
#include "harness/desktop_bus.hpp"
#include "harness/process.hpp"
#include "harness/program.hpp"
#include "harness/session.hpp"
#include "harness/stand_in_log.hpp"
#include "stand_in_pages.hpp"
