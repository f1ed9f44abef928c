/*
 * Counts the threads that are calling into the application so that its end can wait for them. A
 * hold raises the count under the core's mutex and its destructor lowers it; close() bars new
 * holds, runs the wake calls, then waits for zero.
 */
#include "shell/app_core.hpp"

namespace shell {

AppHold::AppHold(AppCore* core) {
  if (core == nullptr) return;
  std::lock_guard lock(core->mutex);
  if (core->closed) return;
  ++core->holds;
  core_ = core;
}

AppHold::~AppHold() {
  if (core_ == nullptr) return;
  std::lock_guard lock(core_->mutex);
  --core_->holds;
  core_->released.notify_all();
}

void on_close(AppCore* core, std::function<void()> wake) {
  {
    // Checked under the lock that close() sets `closed` under, so a wake is either in the list
    // close() takes or called here, never lost.
    std::lock_guard lock(core->mutex);
    if (!core->closed) {
      core->on_close.push_back(std::move(wake));
      return;
    }
  }
  wake();
}

void close(AppCore* core) {
  std::vector<std::function<void()>> wakes;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  {
    std::unique_lock lock(core->mutex);
    if (core->closed) return;
    core->closed = true;
    wakes = std::move(core->on_close);
  }
  // Called without the lock: a woken thread needs the mutex to let its hold go, and the wait below
  // depends on that.
  for (auto& wake : wakes) wake();
  {
    std::unique_lock lock(core->mutex);
    core->released.wait(lock, [core] { return core->holds == 0; });
    managed = std::move(core->managed);
  }
  // `managed` goes here, outside the lock: a value's destructor may reach
  // for the application's state.
}

}  // namespace shell
