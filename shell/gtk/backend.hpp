// Internals of the GTK backend shared between its files. Nothing outside
// shell/gtk includes this.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <variant>
#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "shell/shell.hpp"

namespace shell::gtk {

struct TrayData;  // shell/gtk/tray.cpp

// The backend's application record, behind AppCore::backend.
struct AppData {
  AppCore core;
  AppContext context;
  Builder builder;
  GtkApplication* application = nullptr;
  GMainContext* main_context = nullptr;  // the loop's context, owned by the main thread
  std::thread::id main_thread;
  std::function<void(App, ExitRequest&)> on_exit_requested;
  // Written on the main thread when the loop is about to end, read by every
  // thread that posts work (post() in app.cpp).
  std::atomic<bool> shutting_down{false};
  int exit_code = 0;
  // Set before the loop runs when no session bus could be reached: what
  // needs one (notifications, single instance, desktop actions) is off.
  bool no_session_bus = false;

  std::mutex trays_mutex;
  std::map<std::uint64_t, std::shared_ptr<TrayData>> trays;
  std::uint64_t next_tray_id = 1;
};

AppData& data(App app);

// Dark or light after the desktop's colour scheme (shell/gtk/appearance.cpp).
void follow_desktop_colour_scheme();

// std::expected of GCC 12 has no transform().
inline Status to_status(const Result<std::monostate>& r) {
  if (!r) return fail(r.error());
  return {};
}

// Runs fn on the main thread and waits for it at most `bound`; runs it directly
// when already there. Fails when the loop cannot take it or the wait runs out.
Status call_on_main(App app, std::function<void()> fn,
                    std::chrono::milliseconds bound = std::chrono::seconds(20));

// Same, giving fn's result.
template <class T>
Result<T> call_on_main_result(App app, std::function<Result<T>()> fn,
                              std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  auto out = std::make_shared<Result<T>>(fail("no answer"));
  auto st = call_on_main(app, [out, fn = std::move(fn)] { *out = fn(); }, bound);
  if (!st) return fail(st.error());
  return *out;
}

}  // namespace shell::gtk
