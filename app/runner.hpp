// Start-up: the application context, the runner and its exit handling.
#pragma once

#include <atomic>
#include <expected>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "updates/flow.hpp"

namespace rolodeck::app {

// What the entry point hands to the web-app host.
struct WebAppSpec {
  std::string title;
  std::string start_url;
};

// The compiled-in configuration as the shell takes it.
std::expected<shell::AppContext, std::string> build_context(std::vector<std::string> args);

// Builds the context on a thread with an 8 MiB stack and waits for it.
std::expected<shell::AppContext, std::string> build_context_on_big_stack(std::vector<std::string> args);

// The updater and the tray meet here: the tray's icon starts the background
// checker and its Check for Updates an interactive check; the updater leaves
// for an installer through the tray's quit flag and before-quit hook. Call
// after building the application, before it runs.
void connect_updater(shell::App app, updates::UpdaterRegistration registration);

// Assembles and runs the application; gives the process exit status.
int run(WebAppSpec spec, shell::AppContext context);

// The run-event handler: vetoes the first exit request while the quit flag is
// clear and saves the sign-in on the thread "exit-persist" before exiting with 0.
void on_exit_requested(shell::App app, shell::ExitRequest& request);

// Process-wide once-flag of the exit-time save (exposed for tests).
extern std::atomic<bool> exit_save_started;

}  // namespace rolodeck::app
