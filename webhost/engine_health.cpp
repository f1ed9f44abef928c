#include "webhost/engine_health.hpp"

#include <cstdio>

#include "shell/common/i18n.hpp"
#include "shell/common/threads.hpp"
#include "tray/quit.hpp"
#include "tray/window_state.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/navigation.hpp"
#include "shell/app.hpp"
#include "shell/process.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

namespace rolodeck::webhost {

CrashStep after_crash(CrashHistory& history, HealthClock::time_point now) {
  while (!history.crashes.empty() && now - history.crashes.front() >= crash_span) history.crashes.pop_front();
  history.crashes.push_back(now);
  if (history.crashes.size() < crash_limit) return CrashStep::Reload;
  if (!history.acceleration_off) {
    history.acceleration_off = true;
    return CrashStep::ReloadWithoutAcceleration;
  }
  return CrashStep::ShowStopped;
}

namespace {

enum class Shown { Nothing, Stopped, NotResponding };

// The engine's health as the program sees it; main thread only (engine
// events, notice buttons, the hang watch's timer).
struct EngineHealth {
  CrashHistory history;
  bool unresponsive = false;
  Shown shown = Shown::Nothing;
  // Set while the page does not answer; every new word from the engine
  // replaces or drops it.
  shell::Timer hang_watch;
};

std::shared_ptr<EngineHealth> health(shell::App app) { return shell::state_or_make<EngineHealth>(app); }

std::optional<shell::Window> main_window(shell::App app) { return tray::find_main_window(app); }

// The page again, with the sign-in: the engine's cookies outlive its page
// process, but a store that lost them gets them back from the saved file
// first (unless the start's own restore is at work on them).
void load_again(shell::App app, shell::WebView view) {
  auto reload = [app, view] {
    if (auto st = shell::reload(app, view); !st) std::fprintf(stderr, "[engine] reload: %s\n", st.error().c_str());
  };
  if (cookies::save_suppressed(app)) return reload();
  cookies::restore_if_signed_out(app, view, [reload](std::expected<bool, std::string> back) {
    if (!back) std::fprintf(stderr, "[engine] sign-in check before reload: %s\n", back.error().c_str());
    reload();
  });
}

void show_stopped(shell::App app, shell::WebView view);

// Restart: a new copy with the same arguments once this one has ended, and
// this one ends as Quit ends it, saving first.
void restart(shell::App app, shell::WebView view) {
  auto again = shell::restart_command(app);
  auto started = again ? shell::spawn_after_exit(*again) : shell::Status(shell::fail(again.error()));
  if (!started) {
    std::fprintf(stderr, "[engine] restart: %s\n", started.error().c_str());
    show_stopped(app, view);
    return;
  }
  std::fprintf(stderr, "[engine] restarting\n");
  tray::quit_app(app);
}

void show_stopped(shell::App app, shell::WebView view) {
  auto window = main_window(app);
  if (!window) return;
  auto name = shell::product_name(app);
  health(app)->shown = Shown::Stopped;
  shell::Notice notice{_("Contacts stopped working"),
                       shell::i18n::fill(_("The page could not be shown. Try again, or restart %s if this keeps happening."),
                                         {name}),
                       _("Try Again"), shell::i18n::fill(_("Restart %s"), {name})};
  auto st = shell::show_notice(app, *window, notice, [app, view](int button) {
    health(app)->shown = Shown::Nothing;
    if (button == 0) load_again(app, view);
    else restart(app, view);
  });
  if (!st) std::fprintf(stderr, "[engine] notice: %s\n", st.error().c_str());
}

void watch_hang(shell::App app, shell::WebView view);

void show_not_responding(shell::App app, shell::WebView view) {
  auto window = main_window(app);
  if (!window) return;
  shell::Notice notice{_("The page is not responding"),
                       _("Contacts is busy or stuck. You can wait for it, or load it again."), _("Wait"), _("Reload")};
  auto st = shell::show_notice(app, *window, notice, [app, view](int button) {
    health(app)->shown = Shown::Nothing;
    if (button == 0) return watch_hang(app, view);  // asked again after another while
    std::fprintf(stderr, "[engine] ending the page's stuck process\n");
    shell::log_failure(shell::end_page_process(app, view), "[engine] end the stuck page's process");
    load_again(app, view);
  });
  if (!st) std::fprintf(stderr, "[engine] notice: %s\n", st.error().c_str());
}

// Shows the notice once the page has not answered for the whole patience.
void watch_hang(shell::App app, shell::WebView view) {
  auto h = health(app);
  if (!h->unresponsive) return;
  h->hang_watch = shell::run_after(app, hang_patience, [app, view] {
    auto h = health(app);
    if (!h->unresponsive || h->shown != Shown::Nothing) return;
    h->shown = Shown::NotResponding;
    std::fprintf(stderr, "[engine] the page has not answered for %lld ms\n",
                 static_cast<long long>(std::chrono::milliseconds(hang_patience).count()));
    show_not_responding(app, view);
  });
}

}  // namespace

void on_page_process_ended(shell::App app, const SharedHomeUrl&, shell::WebView view, shell::PageProcessEnd end) {
  // Ended on purpose: whoever ended it loads the page again.
  if (end == shell::PageProcessEnd::ByProgram) return;
  auto h = health(app);
  h->unresponsive = false;
  h->hang_watch.reset();  // a hang watch under way is over
  CrashStep step = after_crash(h->history, HealthClock::now());
  if (auto window = main_window(app)) (void)shell::hide_notice(app, *window);  // fails only with no window left
  const char* why = end == shell::PageProcessEnd::OutOfMemory ? "ran out of memory" : "ended";
  switch (step) {
    case CrashStep::Reload:
      std::fprintf(stderr, "[engine] the page's process %s; loading the page again\n", why);
      return load_again(app, view);
    case CrashStep::ReloadWithoutAcceleration:
      std::fprintf(stderr, "[engine] the page's process %s %zu times within a minute; drawing without hardware "
                   "acceleration from now on\n", why, crash_limit);
      shell::log_failure(shell::disable_hardware_acceleration(app, view), "[engine] draw without hardware acceleration");
      return load_again(app, view);
    case CrashStep::ShowStopped:
      std::fprintf(stderr, "[engine] the page's process %s again; showing the notice\n", why);
      return show_stopped(app, view);
  }
}

void on_page_responsive(shell::App app, shell::WebView view, bool responsive) {
  auto h = health(app);
  h->unresponsive = !responsive;
  h->hang_watch.reset();
  bool was_shown = responsive && h->shown == Shown::NotResponding;
  if (was_shown) h->shown = Shown::Nothing;
  if (!responsive) {
    std::fprintf(stderr, "[engine] the page does not answer\n");
    return watch_hang(app, view);
  }
  if (was_shown) {
    std::fprintf(stderr, "[engine] the page answers again\n");
    if (auto window = main_window(app)) (void)shell::hide_notice(app, *window);  // fails only with no window left
  }
}

void on_bar_button(shell::App app, const SharedHomeUrl& home, shell::BarButton button) {
  switch (button) {
    case shell::BarButton::Refresh: {
      auto window = main_window(app);
      if (!window) return;
      auto view = shell::webview(app, *window);
      auto h = health(app);
      bool stuck = h->unresponsive;
      h->shown = Shown::Nothing;
      (void)shell::hide_notice(app, *window);  // fails only with no window left
      if (stuck) shell::log_failure(shell::end_page_process(app, view), "[engine] end the stuck page's process");
      return load_again(app, view);
    }
    case shell::BarButton::Minimize: return execute_chrome_action(app, "minimize", home->get());
    case shell::BarButton::Maximize: return execute_chrome_action(app, "maximize", home->get());
    case shell::BarButton::Close: return execute_chrome_action(app, "close", home->get());
  }
}

}  // namespace rolodeck::webhost
