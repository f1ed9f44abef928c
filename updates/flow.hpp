// A check for updates from start to end: what the user and the log are told,
// the installation of a newer release, and the background checker.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/types.hpp"
#include "updates/messages.hpp"
#include "updates/schedule.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

// What the updater needs from the rest of the program; the code that wires
// the program together fills it in. Each may be left empty.
struct UpdaterHooks {
  std::function<std::string()> display_name;  // in the boxes' titles; empty: the product name
  // The program is about to leave for the installer: closing the window must
  // end it from now on, and the sign-in is saved as it is. Calls `done` when
  // that is over, from any thread; the hand-off waits for it.
  std::function<void(std::function<void()> done)> leaving;
  // The hand-off failed after `leaving`: the program stays as it was.
  std::function<void()> staying;
};

// The updater as registered at start, managed state. `fetch`, `ca_file`,
// `max_installer_bytes` and `boot_clock` let tests point it at a stand-in
// feed, a small bound and a clock of their own.
struct UpdaterRegistration {
  UpdaterSettings settings;
  UpdaterHooks hooks;
  Fetch fetch = http_get;
  std::optional<std::filesystem::path> ca_file;
  std::uint64_t max_installer_bytes = installer_max_bytes;
  BootClock boot_clock;  // empty: CLOCK_BOOTTIME
  // How long a check that came due during a suspend waits after the wake-up.
  std::chrono::seconds resume_settle{15};
  // The first check waits for web_app_loaded (the web app's first page is
  // in), at most this long: on a small machine its TLS set-up and
  // the feed's answer would take CPU from the start. Zero: checks at once.
  std::chrono::milliseconds first_check_wait{0};
};

void register_updater(shell::App app, UpdaterRegistration registration);

// The thread "updater": a silent check now (or once the web app is in, see
// first_check_wait), then 24 hours after each check
// ends, in time that includes suspend. Reports first what the last hand-off
// to an installer left.
void start_background_update_checker(shell::App app);
// The web app's page is in: the first check's wait ends, if it still runs.
void web_app_loaded(shell::App app);
// A check that reports every outcome in a message box; returns at once.
void start_interactive_update_check(shell::App app);
// One check, blocking its caller; a newer release is installed at once.
void run_update_check(shell::App app, bool interactive);
// What the last hand-off left: the version it meant to install and whether
// that is the one now running.
void report_last_attempt(shell::App app);

}  // namespace rolodeck::updates
