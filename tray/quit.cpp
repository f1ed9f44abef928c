#include "tray/quit.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "settings/settings_state.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "tray/window_state.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace rolodeck::tray {

namespace {

// One step of the end: its answer or its time limit, whichever comes first,
// goes on to the next step; the later one finds nothing left to do. Main
// thread.
struct FirstOf {
  std::function<void()> next;
  shell::Timer limit;

  void end() {
    limit.reset();
    if (auto go_on = std::exchange(next, nullptr)) go_on();
  }
};

// Starts the step's time limit; gives the call that answers the step from any
// thread. An answer from a worker that the main loop no longer takes is left
// to the limit.
std::function<void()> bounded(shell::App app, std::chrono::milliseconds limit, std::function<void()> next) {
  auto step = std::make_shared<FirstOf>();
  step->next = std::move(next);
  step->limit = shell::run_after(app, limit, [step] { step->end(); });
  return [app, step] {
    if (shell::on_main_thread(app)) return step->end();
    (void)shell::run_on_main(app, [step] { step->end(); });
  };
}

// The process ends next: a window or an icon that cannot be taken away goes
// with it, so their failures are let go.
void final_step(shell::App app) {
  if (auto window = find_main_window(app)) (void)shell::destroy(app, *window);
  if (auto tray = shell::tray_by_id(app, "main-tray")) (void)shell::hide_tray(app, *tray);
  shell::exit(app, 0);
}

void run_hook(shell::App app, bool consume, std::function<void()> done) {
  auto state = shell::state<TrayShellState>(app);
  if (!state) return done();
  BeforeQuitHook hook;
  {
    std::lock_guard lock(state->hook_mutex);
    hook = consume ? std::exchange(state->before_quit_hook, nullptr) : state->before_quit_hook;
  }
  if (!hook || !*hook) return done();
  auto answer = bounded(app, hook_time_limit, std::move(done));
  try {
    (*hook)(answer);
  } catch (...) {
    answer();  // a failed hook ends the wait early; the end goes on
  }
}

}  // namespace

void flush_settings_then(shell::App app, std::function<void(bool written)> done) {
  auto stored = shell::state<settings::SettingsState>(app);
  if (!stored) return done(true);
  auto written = std::make_shared<bool>(false);
  auto answer = bounded(app, settings_flush_limit, [written, done] { done(*written); });
  // The writer's own failures are logged and told as they happen; `written`
  // says only whether the end waited for the last one.
  settings::when_settings_written(*stored, [app, written, answer] {
    auto finish = [written, answer] {
      *written = true;
      answer();
    };
    if (shell::on_main_thread(app)) return finish();
    (void)shell::run_on_main(app, finish);  // a loop that takes no task leaves it to the limit
  });
}

void run_before_quit_hook(shell::App app, bool consume, std::function<void()> done) {
  if (!shell::on_main_thread(app)) {
    if (!shell::run_on_main(app, [app, consume, done] { run_before_quit_hook(app, consume, done); })) done();
    return;
  }
  if (!shell::state<TrayShellState>(app)) return done();
  // The process may end right after the hook: what the settings writer holds
  // goes to disk first.
  flush_settings_then(app, [app, consume, done](bool) { run_hook(app, consume, done); });
}

void quit_app(shell::App app) {
  set_quit_flag(app, true);
  // A second Quit, or one during an exit request's save, leaves the end to the
  // first: it would find the hook slot empty and exit while the hook saves.
  if (!claim_ending(app)) return;
  auto end = [app] {
    remember_window_place(app);
    run_before_quit_hook(app, true, [app] {
      ending_saved(app);
      // On a turn of the loop of its own: the answer may come from inside a
      // call of the web view or the tray menu, which must not see their
      // window or icon go under them. A loop that takes no task any more
      // ends the program from here.
      if (!shell::run_on_main(app, [app] { final_step(app); })) final_step(app);
    });
  };
  if (shell::on_main_thread(app)) return end();
  // The loop takes no task any more: the flag stays set and an exit request
  // may still end the program.
  if (!shell::run_on_main(app, end)) release_ending(app);
}

}  // namespace rolodeck::tray
