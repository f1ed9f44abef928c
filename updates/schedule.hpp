// When the background checker runs: at start, then 24 hours after each check
// ends, counted in time that includes suspend, and soon after a wake-up when a
// check came due while the machine slept.
#pragma once

#include <chrono>
#include <functional>

namespace rolodeck::updates {

// A clock that keeps counting while the machine sleeps.
using BootClock = std::function<std::chrono::nanoseconds()>;
std::chrono::nanoseconds boot_time_now();  // CLOCK_BOOTTIME

// Sleeps on a CLOCK_BOOTTIME timer, which counts suspended time and fires at
// the wake-up when it expired during a suspend (a steady clock's sleep stops
// while the machine does), and wakes early on wake().
class CheckWaiter {
 public:
  CheckWaiter();
  ~CheckWaiter();
  CheckWaiter(const CheckWaiter&) = delete;
  CheckWaiter& operator=(const CheckWaiter&) = delete;

  // The machine has woken: ends the current wait (or the next one). Any thread.
  void wake();
  // Waits at most `span`; gives true when the machine slept or woke meanwhile.
  bool wait_for(std::chrono::nanoseconds span);

 private:
  int timer_ = -1;
  int event_ = -1;
};

}  // namespace rolodeck::updates
