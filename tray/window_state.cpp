#include "tray/window_state.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "shell/common/i18n.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "shell/app.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

namespace rolodeck::tray {

using namespace std::chrono_literals;

namespace {

constexpr const char* start_minimised_switch = "--start-minimised";

// The start's show, and the waits before it is tried again while nothing has
// shown the window (each after the one before).
constexpr std::array<std::chrono::milliseconds, 4> start_show_waits = {0ms, 150ms, 400ms, 1200ms};

std::string main_label(shell::App app) {
  auto state = shell::state<TrayShellState>(app);
  return state ? state->main_window_label : std::string("main");
}

bool has_start_switch(shell::App app) {
  const auto& args = shell::args(app);
  return std::find(args.begin(), args.end(), start_minimised_switch) != args.end();
}

// Nobody has seen the window yet and nothing asked for a hidden start.
bool still_unshown(shell::App app) {
  auto mw = main_window_state(app);
  return !mw->visible.load() && !mw->shown_once.load() && !start_hidden(app);
}

// Shows the window at start, then again after each wait while it stays unshown.
void show_at_start(shell::App app, std::size_t step) {
  main_window_state(app)->start_show = shell::run_after(app, start_show_waits[step], [app, step] {
    if (!still_unshown(app)) return;
    show_main_window(app);
    if (step + 1 < start_show_waits.size() && still_unshown(app)) show_at_start(app, step + 1);
  });
}

}  // namespace

std::shared_ptr<MainWindowState> main_window_state(shell::App app) {
  return shell::state_or_make<MainWindowState>(app);
}

std::optional<shell::Window> find_main_window(shell::App app) {
  if (auto w = shell::window_by_label(app, main_label(app))) return w;
  auto all = shell::windows(app);
  if (all.empty()) return std::nullopt;
  return all.front();
}

void show_main_window(shell::App app) {
  // The window is made on the main thread before anything can ask for it;
  // without one (after Quit destroyed it) there is nothing to show.
  auto window = find_main_window(app);
  if (!window) return;
  shell::log_failure(shell::unminimize(app, *window), "[tray] unminimise the window");
  shell::log_failure(shell::show(app, *window), "[tray] show the window");
  shell::log_failure(shell::raise_and_focus(app, *window), "[tray] raise the window");  // with the event time, so the window manager lets it to the front
  auto mw = main_window_state(app);
  mw->visible.store(true);
  mw->shown_once.store(true);
  mw->in_tray.store(false);
  recheck_tray_host(app, false);
  tell_window_shown(app);  // a page that waits for the user may act now
}

void hide_main_window(shell::App app) {
  auto window = find_main_window(app);
  if (!window) return;
  remember_window_place(app);  // the program may end while hidden, and not by Quit
  shell::log_failure(shell::hide(app, *window), "[tray] hide the window");
  auto mw = main_window_state(app);
  mw->visible.store(false);
  mw->in_tray.store(true);
  // A panel that ends unannounced would strand the window where nobody can reach it.
  recheck_tray_host(app, true);
}

void request_close_main_window(shell::App app) {
  if (main_window_state(app)->tray_host.load() == TrayHost::Present) return request_hide_main_window(app);
  auto minimise = [app] {
    if (auto window = find_main_window(app)) shell::log_failure(shell::minimize(app, *window), "[tray] minimise the window");
  };
  if (!shell::run_on_main(app, minimise)) minimise();
}

void show_main_window_minimised(shell::App app) {
  auto window = find_main_window(app);
  if (!window) return;
  // Minimised before it is shown, it is mapped straight into the task bar.
  shell::log_failure(shell::minimize(app, *window), "[tray] minimise the window");
  shell::log_failure(shell::show(app, *window), "[tray] show the window minimised");
  auto mw = main_window_state(app);
  mw->visible.store(false);
  mw->in_tray.store(false);
  recheck_tray_host(app, false);
}

void on_tray_host_changed(shell::App app, bool host) {
  auto mw = main_window_state(app);
  mw->tray_host.store(host ? TrayHost::Present : TrayHost::Absent);
  // A window waiting in a tray that nobody shows could never come back.
  if (!host && mw->in_tray.load()) show_main_window_minimised(app);
}

void request_show_main_window(shell::App app) {
  if (!shell::run_on_main(app, [app] { show_main_window(app); })) show_main_window(app);
}

void request_hide_main_window(shell::App app) {
  if (!shell::run_on_main(app, [app] { hide_main_window(app); })) hide_main_window(app);
}

bool start_hidden(shell::App app) {
  if (has_start_switch(app)) return true;
  auto state = shell::state<settings::SettingsState>(app);
  if (!state) return false;
  std::lock_guard lock(state->settings_mutex);
  return state->settings.start_minimised;
}

std::vector<shell::CommandLineOption> command_line_options() {
  std::vector<shell::CommandLineOption> options{
      {std::string(start_minimised_switch).substr(2),
       _("Start with only the tray icon, the window hidden (minimised where the desktop shows no tray)")}};
  for (auto& option : launch_action_options()) options.push_back(std::move(option));
  return options;
}

void apply_window_state(shell::App app) {
  auto state = shell::state<settings::SettingsState>(app);
  auto tray_state = shell::state<TrayShellState>(app);
  if (!state || !tray_state) return;
  auto mw = main_window_state(app);
  if (mw->startup_applied.exchange(true)) return;
  settings::PersistedSettings settings;
  {
    std::lock_guard lock(state->settings_mutex);
    settings = state->settings;
  }
  // The menu no longer offers it; a settings file edited by hand still does.
  if (settings.always_on_top)
    if (auto window = find_main_window(app)) shell::log_failure(shell::set_always_on_top(app, *window, true), "[tray] keep the window on top");

  if (has_start_switch(app) || settings.start_minimised) {
    // Hidden in the tray, or minimised when the desktop already said it has none.
    mw->in_tray.store(true);
    if (mw->tray_host.load() == TrayHost::Absent) show_main_window_minimised(app);
    else recheck_tray_host(app, true);
    // No window maps to tell the launcher the start is over.
    shell::startup_complete(app);
    return;
  }
  if (tray_state->show_on_start) show_at_start(app, 0);
}

void on_second_launch(shell::App app) { request_show_main_window(app); }

void on_window_event(shell::App app, shell::Window window, shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEventKind::CloseRequested:
      if (quit_flag(app)) return;
      if (shell::label(app, window) == main_label(app)) {
        event.prevent_close = true;
        request_close_main_window(app);
      }
      return;
    case shell::WindowEventKind::Focused:
      if (shell::label(app, window) == main_label(app)) main_window_state(app)->visible.store(event.focused);
      return;
    default:
      return;
  }
}

}  // namespace rolodeck::tray
