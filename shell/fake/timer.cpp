// Main-loop timers on a virtual clock: a test moves the clock with advance(),
// and each timer then due runs on the test's thread, in order of its time.
#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "shell/fake/world.hpp"

namespace shell {

using namespace fake::detail;

namespace {

struct Pending {
  std::chrono::milliseconds due{0};
  std::uint64_t order = 0;
  std::function<void()> fn;
  bool over = false;
};

struct Clock {
  std::chrono::milliseconds now{0};
  std::uint64_t next_order = 0;
  std::vector<std::shared_ptr<Pending>> timers;
};

Clock& clock() {
  static Clock& c = *new Clock;  // never destroyed, like the world
  return c;
}

// The earliest live timer due by `until`, taken off the list.
std::shared_ptr<Pending> take_due(std::chrono::milliseconds until) {
  Lock lock(world().mutex);
  auto& timers = clock().timers;
  std::erase_if(timers, [](const auto& t) { return t->over; });
  auto it = std::min_element(timers.begin(), timers.end(), [](const auto& a, const auto& b) {
    return a->due != b->due ? a->due < b->due : a->order < b->order;
  });
  if (it == timers.end() || (*it)->due > until) return nullptr;
  auto t = *it;
  timers.erase(it);
  clock().now = std::max(clock().now, t->due);
  t->over = true;
  return t;
}

}  // namespace

Timer run_after(App app, std::chrono::milliseconds delay, std::function<void()> fn) {
  if (!current(app)) return {};
  auto t = std::make_shared<Pending>();
  {
    Lock lock(world().mutex);
    t->due = clock().now + std::max(delay, std::chrono::milliseconds{0});
    t->order = clock().next_order++;
    t->fn = std::move(fn);
    clock().timers.push_back(t);
  }
  return Timer([t] {
    Lock lock(world().mutex);
    t->over = true;
    t->fn = nullptr;
  });
}

namespace fake {

namespace detail {

int run_due_timers() {
  int ran = 0;
  while (auto t = take_due(clock().now)) {
    if (auto fn = std::exchange(t->fn, nullptr)) fn();
    ++ran;
  }
  return ran;
}

void reset_timers() {
  // A timer's task may own its own handle (a chain that cancels its bound):
  // the tasks go, so nothing is left holding itself, and they go outside the
  // lock, since a handle's end takes it.
  std::vector<std::function<void()>> dropped;
  {
    Lock lock(world().mutex);
    for (auto& t : clock().timers) {
      t->over = true;
      dropped.push_back(std::exchange(t->fn, nullptr));
    }
    clock().timers.clear();
    clock().now = std::chrono::milliseconds{0};
  }
}

}  // namespace detail

void advance(std::chrono::milliseconds by) {
  std::chrono::milliseconds target;
  {
    Lock lock(world().mutex);
    target = clock().now + by;
  }
  pump();
  while (auto t = take_due(target)) {
    if (auto fn = std::exchange(t->fn, nullptr)) fn();
    pump();
  }
  Lock lock(world().mutex);
  clock().now = target;
}

int pending_timers() {
  Lock lock(world().mutex);
  return static_cast<int>(std::count_if(clock().timers.begin(), clock().timers.end(),
                                        [](const auto& t) { return !t->over; }));
}

}  // namespace fake

}  // namespace shell
