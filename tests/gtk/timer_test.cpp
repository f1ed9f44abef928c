// Main-loop timers on GLib's own loop: due order, and the handle's cancel in
// every state it can be in. Needs no display.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/backend.hpp"

namespace {

using namespace std::chrono_literals;

// Runs the loop until pred holds or the time is up.
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds bound = 5s) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

shell::App test_app() {
  static auto* d = [] {
    auto* d = new shell::gtk::AppData();
    d->core.backend = d;
    d->main_context = g_main_context_default();
    d->main_thread = std::this_thread::get_id();
    return d;
  }();
  return shell::App{&d->core};
}

TEST(GtkTimer, RunsInDueOrderAndNeverOnceCancelled) {
  // A GLib warning (a source removed twice, say) fails the test.
  g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  auto app = test_app();
  std::vector<std::string> ran;
  auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  auto begin = std::chrono::steady_clock::now();
  auto late = shell::run_after(app, 60ms, note("late"));
  auto early = shell::run_after(app, 10ms, note("early"));
  auto dropped = shell::run_after(app, 5ms, note("dropped"));
  dropped.reset();
  { auto gone = shell::run_after(app, 5ms, note("out of scope")); }
  auto replaced = shell::run_after(app, 5ms, note("replaced"));
  replaced = shell::run_after(app, 30ms, note("replacement"));
  shell::Timer self;
  self = shell::run_after(app, 20ms, [&] {
    self.reset();  // harmless from inside
    ran.push_back("self");
  });
  EXPECT_TRUE(late.pending());

  ASSERT_TRUE(spin_until([&] { return ran.size() == 4; })) << testing::PrintToString(ran);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 60ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "self", "replacement", "late"}));
  EXPECT_FALSE(late.pending());
  early.reset();  // after it ran: harmless
  late = shell::run_after(app, 1ms, note("again"));  // replacing one that ran
  ASSERT_TRUE(spin_until([&] { return ran.size() == 5; }));
  EXPECT_EQ(ran.back(), "again");
}

}  // namespace
