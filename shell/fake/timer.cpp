// Main-loop timers of the in-memory backend, on a clock that only tests move:
// advance() runs the tasks that come due, in order, on the calling thread.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "shell/fake/world.hpp"

namespace shell {

using fake::detail::Lock;

namespace detail {

struct TimerTask {
  std::chrono::milliseconds due{0};
  std::uint64_t order = 0;  // tasks due at the same time run in the order they were set
  std::function<void()> fn;
  bool done = false;  // ran or cancelled
};

}  // namespace detail

namespace {

using Task = std::shared_ptr<detail::TimerTask>;

struct Clock {
  std::chrono::milliseconds now{0};
  std::uint64_t next_order = 0;
  std::vector<Task> pending;
};

Clock& clock() {
  static Clock& c = *new Clock;  // lives as long as the world does
  return c;
}

// The next task due by `until`, taken off the list; none when there is none.
Task take_due(std::chrono::milliseconds until) {
  Lock lock(fake::detail::world().mutex);
  auto& c = clock();
  auto next = c.pending.end();
  for (auto it = c.pending.begin(); it != c.pending.end(); ++it) {
    if ((*it)->due > until) continue;
    if (next == c.pending.end() || std::pair((*it)->due, (*it)->order) < std::pair((*next)->due, (*next)->order))
      next = it;
  }
  if (next == c.pending.end()) return nullptr;
  Task task = *next;
  c.pending.erase(next);
  if (task->due > c.now) c.now = task->due;
  task->done = true;
  return task;
}

}  // namespace

Timer run_after(App app, std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!fake::detail::current(app)) return {};  // a thread a reset left behind
  if (!on_main_thread(app)) {
    std::fprintf(stderr, "[fake] run_after called off the main thread\n");
    std::abort();
  }
  Lock lock(fake::detail::world().mutex);
  auto& c = clock();
  auto task = std::make_shared<detail::TimerTask>();
  task->due = c.now + std::max(delay, std::chrono::milliseconds(0));
  task->order = c.next_order++;
  task->fn = std::move(fn);
  c.pending.push_back(task);
  return Timer(std::move(task));
}

void Timer::reset() {
  if (!task_) return;
  {
    Lock lock(fake::detail::world().mutex);
    if (!task_->done) {
      task_->done = true;
      std::erase(clock().pending, task_);
    }
  }
  task_.reset();
}

bool Timer::pending() const {
  Lock lock(fake::detail::world().mutex);
  return task_ && !task_->done;
}

namespace fake {

void advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds until;
  {
    Lock lock(detail::world().mutex);
    until = clock().now + by;
  }
  pump();
  while (auto task = take_due(until)) {
    auto fn = std::move(task->fn);
    if (fn) fn();
    pump();
  }
  Lock lock(detail::world().mutex);
  clock().now = until;
}

std::chrono::milliseconds clock_now() {
  Lock lock(detail::world().mutex);
  return clock().now;
}

int pending_timers() {
  Lock lock(detail::world().mutex);
  return static_cast<int>(clock().pending.size());
}

}  // namespace fake

namespace fake::detail {

int run_due_timers() {
  std::chrono::milliseconds now;
  {
    Lock lock(world().mutex);
    now = clock().now;
  }
  int ran = 0;
  while (auto task = take_due(now)) {
    auto fn = std::move(task->fn);
    if (fn) fn();
    ++ran;
  }
  return ran;
}

void reset_clock() {
  // A task may own its own handle (a chain that cancels its bound): the tasks
  // go, so that nothing is left holding itself, and they go outside the lock,
  // since a handle's end takes it.
  std::vector<std::function<void()>> dropped;
  {
    Lock lock(world().mutex);
    auto& c = clock();
    for (auto& task : c.pending) {
      task->done = true;
      dropped.push_back(std::move(task->fn));
    }
    c.pending.clear();
    c.now = std::chrono::milliseconds(0);
    c.next_order = 0;
  }
}

}  // namespace fake::detail

}  // namespace shell
