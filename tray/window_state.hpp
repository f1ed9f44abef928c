// Showing, hiding, keeping on top and the opacity of the main window, and the
// rules that make it live in the tray.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace rolodeck::tray {

extern std::atomic<bool> window_visible;
extern std::atomic<bool> window_shown_once;
extern std::atomic<bool> startup_applied;

std::optional<shell::Window> find_main_window(shell::App app);
void show_main_window(shell::App app);
void hide_main_window(shell::App app);
// Run on the main thread; directly on the calling thread when it cannot take the task.
void request_show_main_window(shell::App app);
void request_hide_main_window(shell::App app);
void set_always_on_top(shell::App app, bool on);
void set_opacity(shell::App app, double value);
bool apply_native_opacity(shell::App app, shell::Window window, double value);
bool start_hidden(shell::App app);
// The command line's options: the start-up switch "--start-minimised".
std::vector<shell::CommandLineOption> command_line_options();
void apply_window_state(shell::App app);

// Handlers the runner and register_tray_shell install.
void on_page_load(shell::App app, shell::WebView view, const std::string& url, shell::PageLoadEvent event);
void on_second_launch(shell::App app);
void on_window_event(shell::App app, shell::Window window, shell::WindowEvent& event);

}  // namespace rolodeck::tray
