// The setup hook: tray shell, start URL, the main window with its web view and
// handlers, the tray icon, window state, and the session restore.
#pragma once

#include <string>

#include "shell/window.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

// Parses the start URL, falling back to the global host's root page.
std::string parse_start_url(const std::string& start_url);

// The main window: its page, its scripts and every handler of the web app.
shell::WindowConfig window_config(shell::App app, const std::string& title, const SharedHomeUrl& home);

shell::Status setup_main_window(shell::App app, const std::string& title, const std::string& start_url);
// The main window's configuration with every handler wired, as setup_main_window makes it.
shell::WindowConfig window_config(shell::App app, const std::string& title, const SharedHomeUrl& home);

}  // namespace rolodeck::webhost
