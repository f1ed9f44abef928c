// The in-memory backend keeps the real desktop's thread rules, so that lock and
// ordering faults of the program show in unit tests.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/fake/fake.hpp"

namespace fake = shell::fake;

namespace {

struct Fake : testing::Test {
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }
};

shell::WebView main_view(shell::App app) {
  shell::WindowConfig config;
  config.label = "main";
  return shell::webview(app, shell::create_window(app, config).value());
}

TEST_F(Fake, CookieWritesAnswerOnTheMainThreadLater) {
  auto app = fake::make_app();
  auto view = main_view(app);
  std::atomic<bool> answered{false};
  std::thread::id answered_on;
  std::thread worker([&] {
    shell::CookieDraft draft;
    draft.name = "a";
    draft.domain = ".icloud.com";
    ASSERT_TRUE(shell::write_cookies(app, view, {draft}, [&](auto results) {
      EXPECT_TRUE(results);
      answered_on = std::this_thread::get_id();
      answered = true;
    }));
  });
  worker.join();
  EXPECT_FALSE(answered.load());  // not on the caller's thread, not at once
  EXPECT_TRUE(fake::cookies().empty());
  EXPECT_EQ(fake::pump(), 1);
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(fake::cookies().size(), 1u);
}

TEST_F(Fake, ExitFromAWorkerIsHandledOnTheMainThreadLater) {
  auto app = fake::make_app();
  std::thread::id handled_on;
  int requests = 0;
  EXPECT_EQ(shell::run(app, [&](shell::App, shell::ExitRequest&) {
              handled_on = std::this_thread::get_id();
              ++requests;
            }),
            -1);
  std::thread([app] { shell::exit(app, 3); }).join();
  EXPECT_EQ(requests, 0);
  EXPECT_FALSE(fake::exit_code());
  fake::pump();
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(handled_on, std::this_thread::get_id());
  EXPECT_EQ(fake::exit_code(), 3);
}

TEST_F(Fake, ThreadLeftBehindByAResetNeverActsOnTheNextWorld) {
  auto old_app = fake::make_app();
  auto old_view = main_view(old_app);
  shell::manage(old_app, std::make_shared<int>(7));

  fake::reset();
  auto app = fake::make_app();
  main_view(app);  // the same window id as the old one
  fake::clear_calls();
  // The old application has ended: its handle reaches neither its managed
  // state nor the new windows.
  EXPECT_FALSE(shell::state<int>(old_app));
  EXPECT_FALSE(shell::navigate(old_app, old_view, "https://old.example/"));
  EXPECT_FALSE(shell::window_by_label(old_app, "main"));
  EXPECT_EQ(fake::window("main")->url, "");
  EXPECT_TRUE(fake::calls().empty());
}

}  // namespace

namespace {

using std::chrono::milliseconds;

// The timers' contract as the program relies on it: due order, cancelling by
// the handle (dropped, reset, replaced, from inside the task), and a clock
// that only advance() moves.
TEST_F(Fake, TimersRunWhenTheClockComesToThemAndNotOnceCancelled) {
  auto app = fake::make_app();
  std::vector<std::string> ran;
  auto note = [&](std::string what) { return [&ran, what] { ran.push_back(what); }; };
  auto late = shell::run_after(app, milliseconds(300), note("late"));
  auto early = shell::run_after(app, milliseconds(100), note("early"));
  auto same = shell::run_after(app, milliseconds(100), note("same time, set later"));
  auto dropped = shell::run_after(app, milliseconds(50), note("dropped"));
  dropped.reset();
  { auto gone = shell::run_after(app, milliseconds(50), note("out of scope")); }
  auto replaced = shell::run_after(app, milliseconds(50), note("replaced"));
  replaced = shell::run_after(app, milliseconds(200), note("replacement"));
  shell::Timer self;
  self = shell::run_after(app, milliseconds(150), [&] {
    self.reset();  // harmless from inside
    ran.push_back("self");
  });
  shell::Timer chained;
  auto chain = shell::run_after(app, milliseconds(250), [&] {
    chained = shell::run_after(app, milliseconds(10), note("set by a timer"));
  });

  EXPECT_EQ(fake::pump(), 0);
  EXPECT_TRUE(ran.empty()) << "pump never moves the clock";
  fake::advance(milliseconds(99));
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(early.pending());
  fake::advance(milliseconds(1));
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "same time, set later"}));
  EXPECT_FALSE(early.pending());
  early.reset();  // after it ran: harmless
  fake::advance(milliseconds(400));
  EXPECT_EQ(ran, (std::vector<std::string>{"early", "same time, set later", "self", "replacement", "set by a timer",
                                           "late"}));
  EXPECT_EQ(fake::clock_now(), milliseconds(500));
  EXPECT_EQ(fake::pending_timers(), 0);
  EXPECT_FALSE(shell::Timer().pending());
}

TEST_F(Fake, ATimerTaskQueuedForTheMainThreadRunsBeforeTheNextTimer) {
  auto app = fake::make_app();
  std::vector<std::string> ran;
  auto first = shell::run_after(app, milliseconds(10), [&] {
    ASSERT_TRUE(shell::run_on_main(app, [&] { ran.push_back("posted"); }));
  });
  auto second = shell::run_after(app, milliseconds(20), [&] { ran.push_back("second"); });
  fake::advance(milliseconds(20));
  EXPECT_EQ(ran, (std::vector<std::string>{"posted", "second"}));

  // A reset drops the timers of the old world unrun.
  auto stale = shell::run_after(app, milliseconds(10), [&] { ran.push_back("stale"); });
  fake::reset();
  fake::make_app();
  fake::advance(milliseconds(100));
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_FALSE(stale.pending());
}

}  // namespace
