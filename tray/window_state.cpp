#include "tray/window_state.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "shell/common/i18n.hpp"
#include "shell/common/threads.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"

namespace rolodeck::tray {

using namespace std::chrono_literals;

std::atomic<bool> window_visible{false};
std::atomic<bool> window_shown_once{false};
std::atomic<bool> startup_applied{false};
std::atomic<TrayHost> tray_host{TrayHost::Unknown};
std::atomic<bool> window_in_tray{false};

namespace {

constexpr const char* start_minimised_switch = "--start-minimised";

std::string main_label(shell::App app) {
  auto state = shell::state<TrayShellState>(app);
  return state ? state->main_window_label : std::string("main");
}

bool has_start_switch(shell::App app) {
  const auto& args = shell::args(app);
  return std::find(args.begin(), args.end(), start_minimised_switch) != args.end();
}

// 0.5 -> "0.5", 1.0 -> "1": the shortest decimal text, never an exponent.
std::string decimal_text(double value) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("1");
}

// Nobody has seen the window yet and nothing asked for a hidden start.
bool still_unshown(shell::App app) {
  return !window_visible.load() && !window_shown_once.load() && !start_hidden(app);
}

}  // namespace

std::optional<shell::Window> find_main_window(shell::App app) {
  if (auto w = shell::window_by_label(app, main_label(app))) return w;
  auto all = shell::windows(app);
  if (all.empty()) return std::nullopt;
  return all.front();
}

void show_main_window(shell::App app) {
  std::optional<shell::Window> window = find_main_window(app);
  // Right after start the window may not exist yet.
  for (int attempt = 1; !window && attempt < 6; ++attempt) {
    std::this_thread::sleep_for(10ms);
    window = find_main_window(app);
  }
  if (!window) return;

  auto state = shell::state<settings::SettingsState>(app);
  bool on_top = false;
  if (state) {
    std::lock_guard lock(state->settings_mutex);
    on_top = state->settings.always_on_top;
  }
  (void)shell::unminimize(app, *window);
  (void)shell::show(app, *window);
  (void)shell::raise_and_focus(app, *window);
  // Window managers refuse to raise a window above the focused one; being on
  // top for a moment lifts it there, then it drops back to normal stacking.
  if (!on_top) (void)shell::set_always_on_top(app, *window, true);
  (void)shell::raise_and_focus(app, *window);
  if (!on_top) {
    (void)shell::set_always_on_top(app, *window, false);
    (void)shell::set_always_on_top(app, *window, false);
  }
  if (state) {
    double opacity = 1.0;
    {
      std::lock_guard lock(state->settings_mutex);
      opacity = state->settings.opacity;
    }
    (void)apply_native_opacity(app, *window, opacity);
  }
  window_visible.store(true);
  window_shown_once.store(true);
  window_in_tray.store(false);
  recheck_tray_host(app, false);
  tell_window_shown(app);  // a page that waits for the user may act now
}

void hide_main_window(shell::App app) {
  auto window = find_main_window(app);
  if (!window) return;
  remember_window_place(app);  // the program may end while hidden, and not by Quit
  (void)shell::hide(app, *window);
  window_visible.store(false);
  window_in_tray.store(true);
  // A panel that ends unannounced would strand the window where nobody can reach it.
  recheck_tray_host(app, true);
}

void request_close_main_window(shell::App app) {
  if (tray_host.load() == TrayHost::Present) return request_hide_main_window(app);
  auto minimise = [app] {
    if (auto window = find_main_window(app)) (void)shell::minimize(app, *window);
  };
  if (!shell::run_on_main(app, minimise)) minimise();
}

void show_main_window_minimised(shell::App app) {
  auto window = find_main_window(app);
  if (!window) return;
  // Minimised before it is shown, it is mapped straight into the task bar.
  (void)shell::minimize(app, *window);
  (void)shell::show(app, *window);
  window_visible.store(false);
  window_in_tray.store(false);
  recheck_tray_host(app, false);
}

void on_tray_host_changed(shell::App app, bool host) {
  tray_host.store(host ? TrayHost::Present : TrayHost::Absent);
  // A window waiting in a tray that nobody shows could never come back.
  if (!host && window_in_tray.load()) show_main_window_minimised(app);
}

void request_show_main_window(shell::App app) {
  if (!shell::run_on_main(app, [app] { show_main_window(app); })) show_main_window(app);
}

void request_hide_main_window(shell::App app) {
  if (!shell::run_on_main(app, [app] { hide_main_window(app); })) hide_main_window(app);
}

void set_always_on_top(shell::App app, bool on) {
  if (auto window = find_main_window(app)) (void)shell::set_always_on_top(app, *window, on);
}

bool apply_native_opacity(shell::App app, shell::Window window, double value) {
  // A value that is no number would make the window invisible; draw it opaque.
  double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0;
  return shell::set_opacity(app, window, v).has_value();
}

namespace {

// Whether this program gave the page an opacity of its own; managed state.
struct PageOpacity {
  std::atomic<bool> set{false};
};

}  // namespace

void set_opacity(shell::App app, double value) {
  double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 1.0;
  auto window = find_main_window(app);
  if (!window) return;
  auto view = shell::webview(app, *window);
  auto page = shell::state_or_make<PageOpacity>(app);
  if (apply_native_opacity(app, *window, v)) {
    // Only a style this program set is taken back: at start there is none,
    // and running no script then keeps the engine's script context out of
    // this process.
    if (page->set.exchange(false)) (void)shell::eval(app, view, "document.documentElement.style.opacity = '';");
  } else {
    // Without a compositor the page draws itself translucent instead.
    (void)shell::eval(app, view, "document.documentElement.style.opacity = '" + decimal_text(v) + "';");
    page->set.store(true);
  }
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
  settings::PersistedSettings settings;
  {
    std::lock_guard lock(state->settings_mutex);
    settings = state->settings;
  }
  if (auto window = find_main_window(app)) (void)shell::set_always_on_top(app, *window, settings.always_on_top);
  set_opacity(app, settings.opacity);

  if (startup_applied.exchange(true)) return;
  if (has_start_switch(app) || settings.start_minimised) {
    // Hidden in the tray, or minimised when the desktop already said it has none.
    window_in_tray.store(true);
    if (tray_host.load() == TrayHost::Absent) show_main_window_minimised(app);
    else recheck_tray_host(app, true);
    // No window maps to tell the launcher the start is over.
    shell::startup_complete(app);
    return;
  }
  if (!tray_state->show_on_start) return;
  request_show_main_window(app);

  // The first show can come before the window is ready to be mapped; try again
  // a few times until something has shown it.
  if (!shell::start_named_thread("show-retry", [app] {
        for (auto delay : {150ms, 400ms, 1200ms}) {
          std::this_thread::sleep_for(delay);
          if (!still_unshown(app)) return;
          request_show_main_window(app);
        }
      }))
    std::fprintf(stderr, "[tray] no thread to show the window again; the tray icon still shows it\n");
}

void on_page_load(shell::App app, shell::WebView view, const std::string&, shell::PageLoadEvent event) {
  if (event != shell::PageLoadEvent::Finished) return;
  if (shell::webview_label(app, view) != main_label(app)) return;
  if (start_hidden(app)) return;
  if (auto state = shell::state<TrayShellState>(app); state && !state->show_on_start) return;
  if (window_shown_once.load()) return;
  request_show_main_window(app);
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
      if (shell::label(app, window) == main_label(app)) window_visible.store(event.focused);
      return;
    default:
      return;
  }
}

}  // namespace rolodeck::tray
