#include "updates/schedule.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "shell/common/threads.hpp"
#include "updates/flow.hpp"
#include "updates/temp_folders.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"

namespace rolodeck::updates {

namespace {

constexpr std::chrono::hours pause_between_checks{24};

std::chrono::nanoseconds read_clock(clockid_t id) {
  timespec now{};
  ::clock_gettime(id, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Time the machine has spent suspended since it started.
std::chrono::nanoseconds slept_so_far() { return read_clock(CLOCK_BOOTTIME) - read_clock(CLOCK_MONOTONIC); }

// Download folders an earlier run left in the temporary folder.
void remove_leftovers() {
  std::error_code ec;
  auto root = std::filesystem::temp_directory_path(ec);
  if (ec) return;
  if (int n = remove_stale_update_folders(root, std::filesystem::file_time_type::clock::now()); n > 0)
    log("removed " + std::to_string(n) + " download folder" + (n == 1 ? "" : "s") + " an earlier run left in " +
        root.string());
}

// The checker's thread: what it waits on, and whether the application has
// ended (its end wakes the waiter).
struct Checker {
  CheckWaiter waiter;
  std::atomic<bool> ended{false};
};

void check_loop(shell::App app, const std::shared_ptr<Checker>& checker, const BootClock& clock,
                std::chrono::seconds settle, std::chrono::milliseconds first_wait) {
  remove_leftovers();
  if (first_wait.count() > 0) (void)checker->waiter.wait_for(first_wait);
  while (true) {
    // Each check holds the application; between two checks the thread holds
    // nothing, and the application's end wakes it to end here.
    if (auto hold = shell::hold(app)) {
      run_update_check(app, false);
    } else {
      return;
    }
    const auto due = clock() + pause_between_checks;  // from the end of the check, not on a clock
    bool slept = false;
    for (auto now = clock(); now < due && !checker->ended; now = clock())
      slept = checker->waiter.wait_for(due - now) || slept;
    // Came due while the machine slept: the network comes back a few seconds
    // after the wake-up, and a check before it would fail for another day.
    if (slept && !checker->ended) std::this_thread::sleep_for(settle);
  }
}

// The first check's wait, which the web app's first page ends (web_app_loaded).
struct FirstPageWait {
  explicit FirstPageWait(std::shared_ptr<Checker> c) : checker(std::move(c)) {}
  std::shared_ptr<Checker> checker;
  std::atomic<bool> told{false};
};

}  // namespace

void web_app_loaded(shell::App app) {
  // Only the first load ends the first wait: a later one would cut short the
  // wait between checks.
  if (auto wait = shell::state<FirstPageWait>(app); wait && !wait->told.exchange(true)) wait->checker->waiter.wake();
}

std::chrono::nanoseconds boot_time_now() { return read_clock(CLOCK_BOOTTIME); }

CheckWaiter::CheckWaiter()
    : timer_(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC)), event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CheckWaiter::~CheckWaiter() {
  if (timer_ >= 0) ::close(timer_);
  if (event_ >= 0) ::close(event_);
}

void CheckWaiter::wake() {
  if (event_ < 0) return;
  const std::uint64_t one = 1;
  (void)!::write(event_, &one, sizeof one);
}

bool CheckWaiter::wait_for(std::chrono::nanoseconds span) {
  const auto slept_before = slept_so_far();
  if (span < std::chrono::nanoseconds(1)) span = std::chrono::nanoseconds(1);  // zero would disarm the timer
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(span).count());
  spec.it_value.tv_nsec = static_cast<long>((span % std::chrono::seconds(1)).count());
  if (timer_ < 0 || event_ < 0 || ::timerfd_settime(timer_, 0, &spec, nullptr) != 0) {
    std::this_thread::sleep_for(span);  // no timer to be had: the steady clock, as a last resort
    return false;
  }
  pollfd fds[2] = {{timer_, POLLIN, 0}, {event_, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  std::uint64_t count = 0;
  bool resumed = false;
  if (fds[0].revents & POLLIN) (void)!::read(timer_, &count, sizeof count);
  if (fds[1].revents & POLLIN) resumed = ::read(event_, &count, sizeof count) == sizeof count;
  // A wake-up notice, or the timer fired at a wake-up, which the login
  // manager may announce only a moment later.
  return resumed || slept_so_far() - slept_before > std::chrono::seconds(1);
}

void start_background_update_checker(shell::App app) {
  report_last_attempt(app);
  auto registration = shell::state<UpdaterRegistration>(app);
  if (!registration) {
    // Nothing will ever be registered later: report once, here, and keep no
    // thread that would outlive the application it points at.
    run_update_check(app, false);
    return;
  }
  auto checker = std::make_shared<Checker>();
  BootClock clock = registration->boot_clock ? registration->boot_clock : BootClock(boot_time_now);
  const auto settle = registration->resume_settle;
  const auto first_wait = registration->first_check_wait;
  if (first_wait.count() > 0) shell::manage(app, std::make_shared<FirstPageWait>(checker));
  shell::on_close(app, [checker] {
    checker->ended = true;
    checker->waiter.wake();
  });
  if (!shell::start_named_thread("updater", [app, checker, clock, settle, first_wait] {
        check_loop(app, checker, clock, settle, first_wait);
      }))
    return;  // the menu's Check for Updates still works
  shell::on_resume(app, [checker] { checker->waiter.wake(); });
}

}  // namespace rolodeck::updates
