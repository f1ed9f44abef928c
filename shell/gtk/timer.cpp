// Main-loop timers on GTK: one GLib timeout source per task, destroyed when
// the handle cancels it.
#include <cassert>

#include "shell/gtk/backend.hpp"

namespace shell {

namespace detail {

// Owned by the handle and by its source (until the source is destroyed,
// after the task ran or when it is cancelled).
struct TimerTask {
  GSource* source = nullptr;  // a reference of ours
  std::function<void()> fn;
  bool done = false;  // ran or cancelled
  ~TimerTask() {
    if (source != nullptr) g_source_unref(source);
  }
};

}  // namespace detail

namespace {

using Task = std::shared_ptr<detail::TimerTask>;

gboolean fire(gpointer p) {
  Task task = *static_cast<Task*>(p);  // kept alive while fn runs, whatever fn does with its handle
  task->done = true;
  auto fn = std::move(task->fn);
  if (fn) fn();
  return G_SOURCE_REMOVE;
}

void drop(gpointer p) { delete static_cast<Task*>(p); }

}  // namespace

Timer run_after(App app, std::chrono::milliseconds delay, std::function<void()> fn) {
  assert(on_main_thread(app) && "run_after is for the main thread");
  auto task = std::make_shared<detail::TimerTask>();
  task->fn = std::move(fn);
  auto ms = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
  task->source = g_timeout_source_new(ms);
  g_source_set_callback(task->source, fire, new Task(task), drop);
  g_source_attach(task->source, gtk::data(app).main_context);
  return Timer(std::move(task));
}

void Timer::reset() {
  if (!task_) return;
  if (!task_->done) {
    task_->done = true;
    g_source_destroy(task_->source);  // drops the source's share of the task
  }
  task_.reset();
}

bool Timer::pending() const { return task_ && !task_->done; }

}  // namespace shell
