// Start-up: the application context, the runner and its exit handling.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "updates/flow.hpp"

namespace rolodeck::app {

// The exit status of a start that could not be built (no display, a broken
// build): apart from 1 for a wrong option, so that a script or the session
// can tell "could not start" from "was used wrongly" (the manual page names it).
inline constexpr int cannot_start_status = 101;

// What the entry point hands to the web-app host.
struct WebAppSpec {
  std::string title;
  std::string start_url;
};

// The compiled-in configuration as the shell takes it.
std::expected<shell::AppContext, std::string> build_context(std::vector<std::string> args);

// Builds the context on a thread with an 8 MiB stack and waits for it; a
// failure there is fatal.
std::expected<shell::AppContext, std::string> build_context_on_big_stack(std::vector<std::string> args);

// The updater and the tray meet here: the tray's icon starts the background
// checker and its Check for Updates an interactive check; the web app's first
// page ends the first check's wait; the updater leaves for an installer
// through the tray's quit flag and before-quit hook. Call after building the
// application, before it runs.
void connect_updater(shell::App app, updates::UpdaterRegistration registration);

// The program's builder: the tray shell's facilities, the window and network
// events, and the setup hook that makes the main window.
shell::Builder make_builder(WebAppSpec spec);

// Assembles and runs the application; gives the process exit status.
int run(WebAppSpec spec, shell::AppContext context);

// The run-event handler: vetoes the first exit request while the quit flag is
// clear and saves the sign-in on the thread "exit-persist" before exiting with 0.
void on_exit_requested(shell::App app, shell::ExitRequest& request);

// Whether the exit-time save has started (exposed for tests).
bool exit_save_started(shell::App app);

}  // namespace rolodeck::app
