#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck::tray;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class Quit : public ::testing::Test {
 protected:
  void SetUp() override { fake::reset(); }
  void TearDown() override { fake::reset(); }

  TempDataHome home{"tray-quit-test"};
  const fs::path& dir = home.dir;

  // Set up, with the main window and the tray icon.
  shell::App start() {
    auto app = fake::make_app();
    EXPECT_TRUE(set_up_tray_shell(app, TrayShellOptions{}));
    shell::WindowConfig w;
    w.label = "main";
    EXPECT_TRUE(shell::create_window(app, w));
    EXPECT_TRUE(create_tray_icon(app, "Rolodeck"));
    fake::clear_calls();
    return app;
  }

};

TEST_F(Quit, HookRunIsBoundedToFiveSeconds) {
  auto app = start();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();

  struct Case {
    std::string name;
    std::function<void()> body;
    std::chrono::milliseconds at_least, below;
  };
  const std::vector<Case> cases = {
      {"returns at once", [] {}, 0ms, 1s},
      {"throws", [] { throw std::runtime_error("hook failed"); }, 0ms, 1s},
      {"never returns", [released] { released.wait_for(30s); }, 4900ms, 6s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runs = std::make_shared<std::atomic<int>>(0);
    auto name = std::make_shared<std::string>();
    auto mutex = std::make_shared<std::mutex>();
    set_before_quit_hook(app, [=, body = c.body] {
      {
        std::lock_guard lock(*mutex);
        *name = thread_name();
      }
      ++*runs;
      body();
    });
    auto begin = Clock::now();
    run_before_quit_hook(app, /*consume=*/false);
    auto took = Clock::now() - begin;
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(runs->load(), 1);
    std::lock_guard lock(*mutex);
    EXPECT_EQ(*name, "before-quit");
  }
  release->set_value();
}

TEST_F(Quit, ConsumingRunEmptiesTheSlot) {
  auto app = start();
  int runs = 0;
  set_before_quit_hook(app, [&] { ++runs; });
  run_before_quit_hook(app, false);
  run_before_quit_hook(app, false);
  EXPECT_EQ(runs, 2);
  run_before_quit_hook(app, true);
  run_before_quit_hook(app, true);
  run_before_quit_hook(app, false);
  EXPECT_EQ(runs, 3);

  // A replaced hook is the only one that runs.
  int other = 0;
  set_before_quit_hook(app, [&] { ++runs; });
  set_before_quit_hook(app, [&] { ++other; });
  run_before_quit_hook(app, true);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(other, 1);
}

TEST_F(Quit, QuitRunsTheHookThenDestroysHidesAndExitsWithZero) {
  struct Case {
    bool main_thread_refuses;
    bool window;
  };
  for (auto c : {Case{false, true}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::string(c.main_thread_refuses ? "final step on the quit thread" : "final step on the main thread") +
                 (c.window ? "" : ", window gone"));
    fake::reset();
    auto app = start();
    if (!c.window) (void)shell::destroy(app, *shell::window_by_label(app, "main"));
    auto hook_runs = std::make_shared<std::atomic<int>>(0);
    set_before_quit_hook(app, [hook_runs] { ++*hook_runs; });
    if (c.main_thread_refuses) fake::fail("run_on_main");
    fake::clear_calls();

    quit_app(app);
    EXPECT_TRUE(quit_flag(app));  // set before quit_app returns
    auto exited = [] { return fake::exit_code().has_value(); };
    // The exit request itself reaches the main thread either way.
    fake::pump_until(exited, 3s);
    ASSERT_TRUE(exited());
    EXPECT_EQ(fake::exit_code(), 0);
    EXPECT_EQ(hook_runs->load(), 1);
    EXPECT_TRUE(fake::window("main")->destroyed);
    EXPECT_TRUE(fake::tray("main-tray")->hidden);

    // Where the window is, for the next start, is read before it goes.
    std::vector<std::string> expected;
    if (c.window) expected.push_back("placement main");
    expected.push_back("run_on_main");
    if (c.window) expected.push_back("destroy main");
    expected.push_back("hide_tray");
    expected.push_back("exit 0");
    EXPECT_EQ(fake::calls(), expected);

    // Quit consumed the hook.
    run_before_quit_hook(app, false);
    EXPECT_EQ(hook_runs->load(), 1);
  }
}

TEST_F(Quit, QuitWithoutHookGoesStraightToTheFinalStep) {
  auto app = start();
  quit_app(app);
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, 2s));
  EXPECT_EQ(fake::exit_code(), 0);
  EXPECT_TRUE(fake::window("main")->destroyed);
}

}  // namespace
