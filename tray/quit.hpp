// The Quit sequence and the bounded run of the before-quit hook, as chains on
// the main loop: each step's disk work goes to a worker (the settings writer,
// the cookie file's), its answer comes back to the loop, and a main-loop timer
// bounds each wait. No thread waits for another.
#pragma once

#include <chrono>
#include <functional>

#include "shell/types.hpp"

namespace rolodeck::tray {

// How long the end waits for the before-quit hook, and for settings.json.
inline constexpr std::chrono::milliseconds hook_time_limit = std::chrono::seconds(5);
inline constexpr std::chrono::milliseconds settings_flush_limit = std::chrono::seconds(5);

// Hands what the settings writer still holds to the disk at once and calls
// `done` on the main thread when it is there (true), or after
// settings_flush_limit (false), whichever comes first. Main thread.
void flush_settings_then(shell::App app, std::function<void(bool written)> done);

// settings.json first, then the stored hook, given hook_time_limit to answer;
// then `done`, once, on the main thread (or at once on the calling thread when
// the main loop takes no task any more). With `consume` the hook is taken out
// of its slot and runs this once. From any thread: it goes to the main loop.
void run_before_quit_hook(shell::App app, bool consume, std::function<void()> done);

// Sets the quit flag and ends the program: the window's place, the hook, then
// the window and the icon go and the program exits with 0. Returns at once.
// Only the first Quit or exit request ends the program; a later Quit does
// nothing more than set the flag.
void quit_app(shell::App app);

}  // namespace rolodeck::tray
