// Start-up: the runner's order, the exit veto with its once-flag, set-up
// failures and the start URL fallback, over the in-memory backend.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"
#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/main_window.hpp"

namespace fs = std::filesystem;
using namespace rolodeck;

namespace {

struct Startup : testing::Test {
  fs::path home;

  void SetUp() override {
    shell::fake::reset();
    home = fs::temp_directory_path() / ("rolodeck-startup-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(home); }

  static int run_program(std::vector<std::string> args = {}) {
    auto ctx = app::build_context(std::move(args));
    EXPECT_TRUE(ctx.has_value());
    return app::run({"Rolodeck", "https://www.icloud.com/contacts"}, std::move(*ctx));
  }

  // The session restore is over once it has sent the window to the web app:
  // a cookie planted before then is one the saved file does not know of.
  static void wait_for_session_restore() {
    ASSERT_TRUE(shell::fake::pump_until([] {
      auto w = shell::fake::window("main");
      return w && w->url.starts_with("https://");
    }));
  }

  static std::ptrdiff_t position(const std::string& prefix) {
    auto calls = shell::fake::calls();
    auto it = std::find_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
    return it == calls.end() ? -1 : it - calls.begin();
  }
};

TEST_F(Startup, SetupBuildsTheHiddenFramelessWindowThenTheTrayThenShowsIt) {
  EXPECT_EQ(run_program(), -1);  // the fake loop is still running
  auto window = shell::fake::window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->config.title, "Rolodeck");
  EXPECT_EQ(window->config.width, 1280);
  EXPECT_EQ(window->config.height, 800);
  EXPECT_FALSE(window->config.visible);
  EXPECT_EQ(window->config.web_view.url, "index.html");
  EXPECT_FALSE(window->decorations);
  EXPECT_EQ(window->config.web_view.user_agent,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15");
  EXPECT_EQ(window->config.web_view.data_dir, home / "app.rolodeck.Rolodeck" / "webview");
  EXPECT_TRUE(fs::is_directory(window->config.web_view.data_dir));
  // The folder holds the saved sign-in: owner-only from the first start.
  EXPECT_EQ(fs::status(home / "app.rolodeck.Rolodeck").permissions() & fs::perms::all, fs::perms::owner_all);
  ASSERT_EQ(window->config.web_view.scripts.size(), 3u);
  EXPECT_TRUE(window->config.web_view.scripts[0].all_frames);
  EXPECT_TRUE(window->config.web_view.scripts[1].all_frames);
  EXPECT_FALSE(window->config.web_view.scripts[2].all_frames);
  // The title bar's script runs in a world of its own, the one world with the
  // handler its buttons post to; the other two share the page's.
  EXPECT_EQ(window->config.web_view.scripts[0].world, "");
  EXPECT_EQ(window->config.web_view.scripts[1].world, "");
  EXPECT_NE(window->config.web_view.scripts[2].world, "");
  ASSERT_EQ(window->config.web_view.message_handlers.size(), 1u);
  EXPECT_EQ(window->config.web_view.message_handlers[0].world, window->config.web_view.scripts[2].world);
  EXPECT_NE(window->config.web_view.scripts[2].source.find("messageHandlers[HANDLER]"), std::string::npos);
  EXPECT_NE(window->config.web_view.scripts[2].source.find("'" + window->config.web_view.message_handlers[0].name + "'"),
            std::string::npos)
      << "the script posts to another handler";
  // The layout under the title bar is in force from the top document's first
  // paint, not from one of its scripts.
  ASSERT_EQ(window->config.web_view.style_sheets.size(), 1u);
  EXPECT_FALSE(window->config.web_view.style_sheets[0].all_frames);
  EXPECT_NE(window->config.web_view.style_sheets[0].source.find("border-top:28px solid transparent!important"),
            std::string::npos);

  auto created = position("create_window main");
  auto tray = position("create_tray main-tray");
  ASSERT_GE(created, 0);
  ASSERT_GT(tray, created);
  // Each property is set once, by the window's configuration: frameless and
  // white from the start, never changed after.
  EXPECT_FALSE(window->config.decorations);
  EXPECT_EQ(window->config.background.r, 255);
  EXPECT_EQ(window->config.background.g, 255);
  EXPECT_EQ(window->config.background.b, 255);
  EXPECT_EQ(window->config.background.a, 255);
  EXPECT_FALSE(shell::fake::called("set_decorations"));
  EXPECT_FALSE(shell::fake::called("set_background"));
  // The window state shows it once the tray icon exists.
  shell::fake::pump();
  EXPECT_GT(position("show main"), tray);
  EXPECT_TRUE(shell::fake::window("main")->visible);

  // The title bar's Minimize, through the program's own handler.
  shell::fake::fire_script_message("main", window->config.web_view.message_handlers[0].name, "minimize");
  EXPECT_TRUE(shell::fake::pump_until([] { return shell::fake::window("main")->minimized; }));
}

// Folders left open by an older version, a restored backup or the user: the
// start makes them owner-only again, so the engine's cookie database and
// caches in them are the user's alone.
TEST_F(Startup, DataFolderAndProfileFolderAreMadeOwnerOnlyAtEveryStart) {
  const std::vector<std::pair<fs::perms, fs::perms>> cases = {
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec,
       fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
           fs::perms::others_exec},  // 0755, as mkdir -p leaves them
      {fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec},
      {fs::perms::owner_all, fs::perms::all},
  };
  auto data = home / "app.rolodeck.Rolodeck";
  for (const auto& [data_mode, profile_mode] : cases) {
    SCOPED_TRACE(static_cast<int>(data_mode));
    shell::fake::reset();
    fs::create_directories(data / "webview");
    fs::permissions(data, data_mode);
    fs::permissions(data / "webview", profile_mode);
    EXPECT_EQ(run_program(), -1);
    ASSERT_TRUE(shell::fake::window("main"));
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(data / "webview").permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

// The web app is asked for once, after the saved sign-in is back in the web
// view (written, then read back), so that its first request carries it.
TEST_F(Startup, SessionRestoreThenLoadsTheStartUrlOnce) {
  const fs::path file = home / "app.rolodeck.Rolodeck" / "cookies.json";
  cookies::write_stored_cookies(file, {{"https://icloud.com/", "X-APPLE-WEBAUTH-TOKEN", "t", ".icloud.com", "/", true,
                                        true, 4102444800, "lax"}});
  testing::internal::CaptureStderr();
  run_program();
  wait_for_session_restore();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(shell::fake::window("main")->url, "https://www.icloud.com/contacts");
  auto calls = shell::fake::calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("navigate main"); }), 1);
  auto navigated = position("navigate main");
  auto written = position("write_cookies main");
  ASSERT_GE(written, 0);
  EXPECT_LT(written, navigated);
  // The read-back of the sign-in comes between the write and the load.
  EXPECT_TRUE(std::any_of(calls.begin() + written, calls.begin() + navigated,
                          [](const std::string& c) { return c.starts_with("list_cookies main"); }));
  auto jar = shell::fake::cookies();
  EXPECT_TRUE(std::any_of(jar.begin(), jar.end(), [](const shell::LiveCookie& c) { return c.value == "t"; }));
}

TEST_F(Startup, FailingSetupStopsTheProgramWithItsMessage) {
  shell::fake::fail("create_window", "no display");
  testing::internal::CaptureStderr();
  int status = run_program();
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 101);
  EXPECT_NE(err.find("Failed to setup app: no display\n"), std::string::npos) << err;
}

TEST_F(Startup, SettingsThatCannotBeReadStopTheStartWithADialogThatNamesTheFile) {
  auto settings = home / "app.rolodeck.Rolodeck" / "settings.json";
  const std::string text = "{\"icloudHost\": \"\xff\"}";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings, std::ios::binary) << text;
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(), 101);
  testing::internal::GetCapturedStderr();

  auto shown = shell::fake::fatal_errors();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Rolodeck");
  EXPECT_NE(shown[0].second.find(settings.string()), std::string::npos) << shown[0].second;
  EXPECT_NE(shown[0].second.find("valid UTF-8"), std::string::npos) << shown[0].second;
  EXPECT_NE(shown[0].second.find("Move the file away or mend it"), std::string::npos) << shown[0].second;
  EXPECT_FALSE(shell::fake::window("main"));
  std::ifstream in(settings, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);  // untouched
}

TEST_F(Startup, ApplicationThatCannotBeBuiltExitsWith101) {
  shell::fake::fail("build", "no desktop");
  testing::internal::CaptureStderr();
  EXPECT_EQ(run_program(), 101);
  testing::internal::GetCapturedStderr();
}

TEST_F(Startup, FirstExitRequestIsVetoedSavedThenExitsWithZero) {
  run_program();
  wait_for_session_restore();
  shell::fake::hold_cookie_lists(true);  // the save is under way until the test lets it go
  EXPECT_FALSE(shell::fake::fire_exit_request(0));  // vetoed: the save runs first
  ASSERT_TRUE(shell::fake::pump_until([] { return shell::fake::held_cookie_lists() == 1; }));
  // A second request while the save runs waits for the first one's exit.
  EXPECT_FALSE(shell::fake::fire_exit_request(0));
  EXPECT_FALSE(shell::fake::exit_code().has_value());
  shell::fake::hold_cookie_lists(false);
  EXPECT_TRUE(shell::fake::pump_until([] { return shell::fake::called("exit 0"); }));
  EXPECT_EQ(shell::fake::exit_code(), 0);
  EXPECT_TRUE(shell::fake::called("list_cookies main"));  // the exit-time save looked at the cookies
}

TEST_F(Startup, ExitAfterQuitFlagGoesThroughWithoutSave) {
  run_program();
  shell::fake::fire_menu("main-tray", "quit");
  EXPECT_TRUE(shell::fake::pump_until([] { return shell::fake::exit_code().has_value(); }));
  EXPECT_EQ(shell::fake::exit_code(), 0);
  EXPECT_FALSE(app::exit_save_started(shell::fake::app()));
}

TEST(StartUrl, FallsBackToTheGlobalHostWhenItDoesNotParse) {
  EXPECT_EQ(webhost::parse_start_url("https://www.icloud.com/contacts"), "https://www.icloud.com/contacts");
  EXPECT_EQ(webhost::parse_start_url("not a url"), "https://www.icloud.com/");
  EXPECT_EQ(webhost::parse_start_url(""), "https://www.icloud.com/");
}

TEST(Context, CarriesTheLocalPageAndTheWindowIcon) {
  auto ctx = app::build_context({"--start-minimised"});
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->local_page_html.size(), 451u);
  EXPECT_NE(ctx->local_page_html.find("<p>Loading Rolodeck…</p>"), std::string::npos);
  ASSERT_TRUE(ctx->default_window_icon);
  EXPECT_EQ(ctx->default_window_icon->rgba.size(), 4096u);
  EXPECT_EQ(ctx->identifier, "app.rolodeck.Rolodeck");
  EXPECT_EQ(ctx->args, std::vector<std::string>{"--start-minimised"});
}

}  // namespace

TEST_F(Startup, SecondQuitOrExitRequestWaitsForTheFirstQuitsSave) {
  run_program();
  wait_for_session_restore();
  auto app = shell::fake::app();
  shell::LiveCookie token;
  token.name = "X-APPLE-WEBAUTH-TOKEN";
  token.value = "t";
  token.domain = ".icloud.com";
  shell::fake::set_cookies({token});
  // A before-quit hook that saves only when the test lets it.
  std::function<void()> save;
  tray::set_before_quit_hook(app, [&save, app](std::function<void()> done) {
    save = [app, done] { cookies::persist_main_cookies(app, done); };
  });

  shell::fake::fire_menu("main-tray", "quit");
  ASSERT_TRUE(shell::fake::pump_until([&] { return bool(save); }));
  shell::fake::fire_menu("main-tray", "quit");
  EXPECT_FALSE(shell::fake::fire_exit_request(0));  // a signal while the hook saves waits too
  // Nothing ends the program while the first Quit's hook still saves, within its bound.
  shell::fake::advance(tray::hook_time_limit - std::chrono::milliseconds(1));
  EXPECT_FALSE(shell::fake::exit_code().has_value());

  save();
  ASSERT_TRUE(shell::fake::pump_until([] { return shell::fake::exit_code().has_value(); }));
  EXPECT_EQ(shell::fake::exit_code(), 0);
  auto saved = cookies::load_stored_cookies(home / "app.rolodeck.Rolodeck" / "cookies.json");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)[0].value, "t");
}

namespace {
// Thread creation that the test can refuse, as the system does when it runs out
// of threads; every other thread starts as usual.
std::atomic<bool> refuse_threads{false};
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_threads.load()) return EAGAIN;
  return real(thread, attr, start, arg);
}

// With no thread to be had the end still saves: its steps run on the main
// loop, and the file writes that would go to a worker run there instead. The
// sign-in as the web view holds it at the end is on disk when the program
// exits, whether a signal or the tray's Quit ends it.
TEST_F(Startup, EndThatGetsNoThreadStillSavesTheSignIn) {
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  const Case cases[] = {
      {"exit request", [] { shell::fake::fire_exit_request(0); }},
      {"Quit", [] { shell::fake::fire_menu("main-tray", "quit"); }},
  };
  const fs::path file = home / "app.rolodeck.Rolodeck" / "cookies.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::fake::reset();
    fs::remove(file);  // a fresh start, signed out
    run_program();
    wait_for_session_restore();
    cookies::write_stored_cookies(file, {{"https://icloud.com/", "X-APPLE-WEBAUTH-TOKEN", "saved-earlier", ".icloud.com",
                                          "/", true, true, 4102444800, "lax"}});
    shell::LiveCookie token;
    token.name = "X-APPLE-WEBAUTH-TOKEN";
    token.value = "held-at-the-end";
    token.domain = ".icloud.com";
    shell::fake::set_cookies({token});
    refuse_threads = true;
    bool ended = false;
    testing::internal::CaptureStderr();
    try {
      c.end();
      ended = shell::fake::pump_until([] { return shell::fake::exit_code().has_value(); });
    } catch (...) {
      refuse_threads = false;
      testing::internal::GetCapturedStderr();
      FAIL() << "the end let an exception out";
    }
    refuse_threads = false;
    auto log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended) << log;
    EXPECT_EQ(shell::fake::exit_code(), 0);
    auto saved = cookies::load_stored_cookies(file);
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].value, "held-at-the-end") << log;
  }
}

TEST_F(Startup, WorkersThatGetNoThreadLeaveTheProgramRunning) {
  // No thread can be had. The session restore, the save on a page load and
  // the sign-out run on the main loop and need none: the start reaches the
  // web app, and the sign-out's file write runs on the main thread instead.
  // Nothing escapes into the desktop's event dispatch.
  const fs::path file = home / "app.rolodeck.Rolodeck" / "cookies.json";
  cookies::write_stored_cookies(file, {{"https://icloud.com/", "X-APPLE-WEBAUTH-TOKEN", "t", ".icloud.com", "/", true,
                                        true, 4102444800, "lax"}});
  testing::internal::CaptureStderr();
  refuse_threads = true;
  std::string escaped;
  bool at_web_app = false, signed_out = false;
  try {
    run_program();
    wait_for_session_restore();
    at_web_app = shell::fake::window("main")->url == "https://www.icloud.com/contacts";
    shell::fake::fire_page_load("main", "https://www.icloud.com/contacts", shell::PageLoadEvent::Finished);
    shell::fake::fire_menu("main-tray", "extra:sign-out");
    signed_out = shell::fake::pump_until([&] {
      std::ifstream in(file);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return text == "[]";
    });
  } catch (const std::exception& e) {
    escaped = e.what();
  }
  refuse_threads = false;
  auto log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(escaped, "") << "an exception left the program's handlers";
  EXPECT_TRUE(at_web_app) << log;
  EXPECT_NE(log.find("[cookies] restored persisted Apple cookies"), std::string::npos) << log;
  EXPECT_TRUE(signed_out) << "the sign-out did not reset the saved sign-in\n" << log;
}

namespace {

// The program's own wiring: the desktop's word that the network is back
// reaches the offline page, which loads the web app again.
TEST_F(Startup, TheNetworkComingBackLeavesTheOfflinePage) {
  run_program();
  wait_for_session_restore();
  ASSERT_TRUE(shell::fake::fire_load_failed("main", "https://www.icloud.com/contacts", shell::LoadFailure::Network));
  ASSERT_EQ(shell::fake::window("main")->url, "offline.html");
  shell::fake::fire_network_available();
  EXPECT_TRUE(shell::fake::pump_until([] { return shell::fake::window("main")->url.starts_with("https://"); }));
}

}  // namespace
