// Showing, hiding, keeping on top and the opacity of the main window, and the
// rules that make it live in the tray.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace rolodeck::tray {

extern std::atomic<bool> window_visible;
extern std::atomic<bool> window_shown_once;
extern std::atomic<bool> startup_applied;

// Whether a panel shows the tray icon. Until the desktop has told, and on
// desktops without a tray (stock GNOME), there is none: the window is then
// minimised to the task bar where it would go to the tray, so it can always
// be brought back.
enum class TrayHost { Unknown, Absent, Present };
extern std::atomic<TrayHost> tray_host;
// The window is hidden, to be brought back from the tray (closed, or a hidden start).
extern std::atomic<bool> window_in_tray;

std::optional<shell::Window> find_main_window(shell::App app);
void show_main_window(shell::App app);
void hide_main_window(shell::App app);
// Run on the main thread; directly on the calling thread when it cannot take the task.
void request_show_main_window(shell::App app);
void request_hide_main_window(shell::App app);
// The user closed the window (title bar, Ctrl+W, the window manager): to the
// tray when a panel shows the icon, else minimised to the task bar.
void request_close_main_window(shell::App app);
// Shows the window minimised to the task bar.
void show_main_window_minimised(shell::App app);
// The tray's panel came or went (the tray's on_host_changed). Main thread.
void on_tray_host_changed(shell::App app, bool host);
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
