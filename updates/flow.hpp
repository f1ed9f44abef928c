// When the program checks for updates, what the user and the log are told,
// and the installation of a newer release.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

// The updater as registered at start, managed state. `fetch` and `ca_file`
// let tests point it at a stand-in feed.
struct UpdaterRegistration {
  UpdaterSettings settings;
  Fetch fetch = http_get;
  std::optional<std::filesystem::path> ca_file;
};

void register_updater(shell::App app, UpdaterRegistration registration);

// The thread "updater": a silent check now, then 24 hours after each check ends.
void start_background_update_checker(shell::App app);
// A check that reports every outcome in a message box; returns at once.
void start_interactive_update_check(shell::App app);
// One check, blocking its caller; a newer release is installed at once.
void run_update_check(shell::App app, bool interactive);
// Posts the box to the main thread and returns without waiting for it.
void show_update_message(shell::App app, const std::string& title, const std::string& text);
// "updater:status" with {"status": ..., "detail": ... or null}.
void emit_update_status(shell::App app, const std::string& status, const std::optional<std::string>& detail);

}  // namespace rolodeck::updates
