#include "tray/quit.hpp"

#include <cxxabi.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/common/threads.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "tray/window_state.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace rolodeck::tray {

namespace {

constexpr auto hook_time_limit = std::chrono::seconds(5);

// One-shot completion signal between the hook's thread and its waiter.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
};

// Signals completion however the hook's thread ends: normally, by an exception
// or by pthread_exit (whose unwinding runs this destructor too).
struct FinishOnExit {
  std::shared_ptr<Completion> completion;
  ~FinishOnExit() { completion->finish(); }
};

// The process ends next: a window or an icon that cannot be taken away goes
// with it, so their failures are let go.
void final_step(shell::App app) {
  if (auto window = find_main_window(app)) (void)shell::destroy(app, *window);
  if (auto tray = shell::tray_by_id(app, "main-tray")) (void)shell::hide_tray(app, *tray);
  shell::exit(app, 0);
}

}  // namespace

void run_before_quit_hook(shell::App app, bool consume) {
  auto state = shell::state<TrayShellState>(app);
  if (!state) return;
  // The process may end right after the hook: what the settings writer holds
  // goes to disk first. A write that fails is told by the writer itself.
  if (auto stored = shell::state<settings::SettingsState>(app)) (void)flush_settings(*stored);
  BeforeQuitHook hook;
  {
    std::lock_guard lock(state->hook_mutex);
    hook = consume ? std::exchange(state->before_quit_hook, nullptr) : state->before_quit_hook;
  }
  if (!hook || !*hook) return;

  auto completion = std::make_shared<Completion>();
  if (!shell::start_named_thread("before-quit", [hook, completion] {
        FinishOnExit signal{completion};
        try {
          (*hook)();
        } catch (const abi::__forced_unwind&) {
          throw;  // pthread_exit and cancellation must keep unwinding
        } catch (...) {
          // A failed hook ends the wait early; the quit goes on.
        }
      }))
    return;  // no thread, no hook run, no wait
  std::unique_lock lock(completion->mutex);
  completion->cv.wait_for(lock, hook_time_limit, [&] { return completion->done; });
}

void quit_app(shell::App app) {
  set_quit_flag(app, true);
  // A second Quit, or one during an exit request's save, leaves the end to the
  // first: it would find the hook slot empty and exit while the hook saves.
  if (!claim_ending(app)) return;
  if (!shell::start_named_thread("quit", [app] {
        remember_window_place(app);
        run_before_quit_hook(app, true);
        ending_saved(app);
        // Window and tray calls belong on the main thread; when it cannot take
        // the task, finish from here so the program still ends.
        if (!shell::run_on_main(app, [app] { final_step(app); })) final_step(app);
      })) {
    // No thread: the flag stays set and the program keeps running; an exit
    // request may still end it.
    release_ending(app);
  }
}

}  // namespace rolodeck::tray
