// Showing and hiding the main window, and the rules that make it live in the
// tray.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace rolodeck::tray {

// Whether a panel shows the tray icon. Until the desktop has told, and on
// desktops without a tray (stock GNOME), there is none: the window is then
// minimised to the task bar where it would go to the tray, so it can always
// be brought back.
enum class TrayHost { Unknown, Absent, Present };

// The main window as the program sees it: managed state, so a new App starts
// as a fresh program does. The flags are atomic because a show or hide that
// the main loop cannot take runs on the thread that asked; the timer is the
// main thread's.
struct MainWindowState {
  std::atomic<bool> visible{false};      // shown and not left for another window
  std::atomic<bool> shown_once{false};   // shown at least once this run
  std::atomic<bool> startup_applied{false};  // the start's show decision is made
  std::atomic<TrayHost> tray_host{TrayHost::Unknown};
  std::atomic<bool> in_tray{false};      // hidden, to be brought back from the tray (closed, or a hidden start)
  shell::Timer start_show;               // the start's show, until the window has been shown
};

std::shared_ptr<MainWindowState> main_window_state(shell::App app);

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
bool start_hidden(shell::App app);
// The command line's options: the start-up switch "--start-minimised".
std::vector<shell::CommandLineOption> command_line_options();
// Called by the set-up once the main window exists (it is made on the main
// thread before anything can show it): a hand-edited "alwaysOnTop" keeps it on
// top, and the start either shows the window, or leaves it in the tray (in
// the task bar without a panel). Main thread; only the first call decides.
void apply_window_state(shell::App app);

// Handlers the runner and register_tray_shell install.
void on_second_launch(shell::App app);
void on_window_event(shell::App app, shell::Window window, shell::WindowEvent& event);

}  // namespace rolodeck::tray
