// The Quit sequence and the before-quit hook's bounded run, on the main
// loop's clock: the test moves it (shell::fake::advance).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/fake/fake.hpp"
#include "settings/settings_state.hpp"
#include "unit/support/temp_data_home.hpp"
#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck::tray;
using namespace std::chrono_literals;

namespace {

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

// Whichever comes first, the hook's answer or its five seconds, ends the
// wait; the other is then let go.
TEST_F(Quit, HookRunIsBoundedToFiveSeconds) {
  auto app = start();
  struct Case {
    std::string name;
    BeforeQuitWork hook;
    std::chrono::milliseconds ends_at;
  };
  const std::vector<Case> cases = {
      {"answers at once", [](auto done) { done(); }, 0ms},
      {"throws", [](auto) { throw std::runtime_error("hook failed"); }, 0ms},
      {"answers after 3 s",
       [app, later = std::make_shared<shell::Timer>()](std::function<void()> done) {
         *later = shell::run_after(app, 3s, done);
       },
       3000ms},
      {"answers after 8 s, too late",
       [app, later = std::make_shared<shell::Timer>()](std::function<void()> done) {
         *later = shell::run_after(app, 8s, done);
       },
       5000ms},
      {"never answers", [](auto) {}, 5000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto runs = std::make_shared<int>(0);
    set_before_quit_hook(app, [runs, hook = c.hook](std::function<void()> done) {
      ++*runs;
      hook(std::move(done));
    });
    auto began = fake::clock_now();
    std::vector<std::chrono::milliseconds> ended;  // when `done` came, from the run's start
    run_before_quit_hook(app, /*consume=*/false, [&] { ended.push_back(fake::clock_now() - began); });
    for (int i = 0; i < 100; ++i) fake::advance(100ms);  // ten seconds, a tenth at a time
    EXPECT_EQ(*runs, 1);
    EXPECT_EQ(ended, std::vector<std::chrono::milliseconds>{c.ends_at});
  }
}

// The hook may answer from another thread (a worker of its own): the wait
// ends on the main loop all the same.
TEST_F(Quit, HookMayAnswerFromAnyThread) {
  auto app = start();
  set_before_quit_hook(app, [](std::function<void()> done) { std::thread(done).detach(); });
  std::atomic<bool> ended{false};
  std::atomic<bool> on_main{false};
  run_before_quit_hook(app, false, [&] {
    on_main = shell::on_main_thread(app);
    ended = true;
  });
  ASSERT_TRUE(fake::pump_until([&] { return ended.load(); }));
  EXPECT_TRUE(on_main.load());
  EXPECT_EQ(fake::clock_now(), 0ms);  // not the bound: the answer
}

TEST_F(Quit, ConsumingRunEmptiesTheSlot) {
  auto app = start();
  int runs = 0, answers = 0;
  auto answered = [&] { ++answers; };
  set_before_quit_hook(app, [&](auto done) {
    ++runs;
    done();
  });
  run_before_quit_hook(app, false, answered);
  run_before_quit_hook(app, false, answered);
  EXPECT_EQ(runs, 2);
  run_before_quit_hook(app, true, answered);
  run_before_quit_hook(app, true, answered);
  run_before_quit_hook(app, false, answered);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(answers, 5);  // an empty slot answers at once

  // A replaced hook is the only one that runs.
  int other = 0;
  set_before_quit_hook(app, [&](auto done) {
    ++runs;
    done();
  });
  set_before_quit_hook(app, [&](auto done) {
    ++other;
    done();
  });
  run_before_quit_hook(app, true, answered);
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(other, 1);
}

// Quit: the window's place kept, the hook, then the window and the icon go
// and the program exits with 0. When the main loop takes no worker's answer
// (the settings writer's), the wait for settings.json ends at its bound.
TEST_F(Quit, QuitRunsTheHookThenDestroysHidesAndExitsWithZero) {
  struct Case {
    std::string name;
    bool answers_refused;
    bool window;
    std::chrono::milliseconds ends_at;
  };
  const Case cases[] = {
      {"the window's place saved", false, true, 0ms},
      {"the loop takes no worker's answer", true, true, settings_flush_limit},
      {"the window gone", false, false, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    auto app = start();
    if (!c.window) (void)shell::destroy(app, *shell::window_by_label(app, "main"));
    auto hook_runs = std::make_shared<int>(0);
    set_before_quit_hook(app, [hook_runs](auto done) {
      ++*hook_runs;
      done();
    });
    // A change right before the end, still with the settings writer.
    auto stored = shell::state<rolodeck::settings::SettingsState>(app);
    {
      std::lock_guard lock(stored->settings_mutex);
      stored->settings.start_minimised = true;
      rolodeck::settings::queue_settings_save(*stored);
    }
    if (c.answers_refused) fake::fail("run_on_main");
    fake::clear_calls();

    quit_app(app);
    EXPECT_TRUE(quit_flag(app));  // set before quit_app returns
    auto exited = [] { return fake::exit_code().has_value(); };
    if (c.ends_at > 0ms) {
      // The settings writer answers on its own thread; its answer is lost.
      ASSERT_TRUE(fake::pump_until([&] {
        std::lock_guard lock(stored->writer->mutex);
        return !stored->writer->running;
      }));
      fake::advance(c.ends_at - 1ms);
      EXPECT_FALSE(exited());
      fake::advance(1ms);
    }
    ASSERT_TRUE(fake::pump_until(exited));
    EXPECT_EQ(fake::exit_code(), 0);
    EXPECT_EQ(*hook_runs, 1);
    EXPECT_TRUE(fake::window("main")->destroyed);
    EXPECT_TRUE(fake::tray("main-tray")->hidden);

    // Where the window is, for the next start, is read before it goes.
    auto calls = fake::calls();
    std::erase(calls, "run_on_main");  // the writer's answer coming back
    std::vector<std::string> expected;
    if (c.window) expected.push_back("placement main");
    if (c.window) expected.push_back("destroy main");
    expected.push_back("hide_tray");
    expected.push_back("exit 0");
    EXPECT_EQ(calls, expected);
    auto on_disk = rolodeck::settings::load_settings(stored->settings_path, {});
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(on_disk->start_minimised);

    // Quit consumed the hook.
    run_before_quit_hook(app, false, [] {});
    EXPECT_EQ(*hook_runs, 1);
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
