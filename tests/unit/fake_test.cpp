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
