// Main-loop timers on GLib: a timeout source per task, removed when its
// handle cancels it first.
#include <memory>

#include "shell/gtk/backend.hpp"

namespace shell {

namespace {

// Shared by the source and the handle: whichever comes second finds the
// other's mark (the task ran, or was cancelled) and leaves the source alone.
struct Pending {
  std::function<void()> fn;
  guint source = 0;
  bool over = false;
};

gboolean fire(gpointer p) {
  auto pending = *static_cast<std::shared_ptr<Pending>*>(p);
  pending->over = true;
  if (auto fn = std::exchange(pending->fn, nullptr)) fn();
  return G_SOURCE_REMOVE;
}

void drop(gpointer p) { delete static_cast<std::shared_ptr<Pending>*>(p); }

}  // namespace

Timer run_after(App, std::chrono::milliseconds delay, std::function<void()> fn) {
  auto pending = std::make_shared<Pending>();
  pending->fn = std::move(fn);
  auto ms = delay.count() < 0 ? 0u : static_cast<guint>(delay.count());
  pending->source = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, fire, new std::shared_ptr<Pending>(pending), drop);
  return Timer([pending] {
    if (pending->over) return;
    pending->over = true;
    pending->fn = nullptr;
    g_source_remove(pending->source);
  });
}

}  // namespace shell
