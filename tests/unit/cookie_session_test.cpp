#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>

#include "shell/fake/fake.hpp"
#include "tray/tray_shell.hpp"
#include "webhost/cookies/cookie_bridge.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/cookies/session.hpp"

using namespace rolodeck::cookies;
namespace fake = shell::fake;
namespace fs = std::filesystem;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const std::string home = "https://www.icloud.com/contacts";
const std::string auth = "X-APPLE-WEBAUTH-TOKEN";

shell::LiveCookie live(std::string name, std::string domain, std::string value = "v") {
  shell::LiveCookie c;
  c.name = std::move(name);
  c.value = std::move(value);
  c.domain = std::move(domain);
  c.path = "/";
  c.expires = now_seconds() + 3600;
  return c;
}

StoredCookie stored(std::string name, std::string domain, std::string value = "v") {
  // No url: a file written by hand; restore rebuilds it, a save would write it.
  return StoredCookie{"", std::move(name), std::move(value), std::move(domain), "/", true, false,
                      now_seconds() + 3600, "lax"};
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class T>
using Answer = std::expected<T, std::string>;

struct Session : testing::Test {
  fs::path dir;
  fs::path file;
  shell::App app;
  shell::WebView view;
  shell::Window window;

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "cookie-session-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    // A fresh application is a fresh program: signed out, nothing saved yet.
    fake::reset();
    app = fake::make_app();
    shell::manage(app, std::make_shared<rolodeck::tray::QuitFlag>());
    shell::WindowConfig config;
    config.label = "main";
    config.web_view.url = "index.html";
    window = shell::create_window(app, config).value();
    view = shell::webview(app, window);
    file = cookies_file_path(app).value();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  void save_file(const std::vector<StoredCookie>& list) { ASSERT_TRUE(write_stored_cookies(file, list)); }

  // Starts a chain; its answer lands in the record once the main loop gives it.
  template <class T>
  static std::shared_ptr<std::optional<Answer<T>>> start(const std::function<void(Done<T>)>& chain) {
    auto out = std::make_shared<std::optional<Answer<T>>>();
    chain([out](Answer<T> r) {
      EXPECT_FALSE(out->has_value()) << "answered twice";
      *out = std::move(r);
    });
    return out;
  }
  // Runs the main loop until the chain has answered.
  template <class T>
  static Answer<T> finish(const std::function<void(Done<T>)>& chain) {
    auto out = start<T>(chain);
    EXPECT_TRUE(fake::pump_until([&] { return out->has_value(); })) << "no answer";
    return out->value_or(std::unexpected(std::string("no answer")));
  }
  Answer<void> save() { return finish<void>([&](Done<void> d) { save_cookies(app, view, d); }); }
  Answer<bool> restore() { return finish<bool>([&](Done<bool> d) { restore_cookies(app, view, d); }); }
  Answer<bool> signed_in() { return finish<bool>([&](Done<bool> d) { has_auth_cookie(app, view, d); }); }
  Answer<void> clear() { return finish<void>([&](Done<void> d) { clear_cookies(app, view, d); }); }

  // The session restore, run until it has given the window to the web app.
  std::shared_ptr<bool> start_restore() {
    auto restored = std::make_shared<bool>(false);
    start_session_restore(app, window, [restored] {
      EXPECT_FALSE(*restored) << "restored twice";
      *restored = true;
    });
    return restored;
  }
  // The next poll: the clock moves on by the interval, and the poll is over
  // once the one after it is set.
  void next_poll() {
    fake::advance(poll_interval);
    ASSERT_TRUE(fake::pump_until([] { return fake::pending_timers() == 1; })) << "the poll did not go on";
  }
  int calls_of(const std::string& prefix) {
    auto all = fake::calls();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
};

}  // namespace

// ---------------------------------------------------------------- start-up

TEST_F(Session, NothingSavedLogsAndLoadsHome) {
  CaptureStderr();
  auto restored = start_restore();
  ASSERT_TRUE(fake::pump_until([&] { return *restored; }));
  EXPECT_EQ(GetCapturedStderr(), "[cookies] no persisted cookies\n");
  EXPECT_EQ(fake::pending_timers(), 1);  // the poll's, and nothing else waits
  next_poll();
  EXPECT_FALSE(fs::exists(file));  // the empty cookie set is never written

  // Quit ends the poll: nothing more is listed, and nothing waits.
  rolodeck::tray::set_quit_flag(app, true);
  auto lists = fake::cookie_list_count();
  fake::advance(poll_interval);
  EXPECT_EQ(fake::cookie_list_count(), lists);
  EXPECT_EQ(fake::pending_timers(), 0);
}

TEST_F(Session, PollsLookAtTheCookiesOnlyAfterAChangeOrOnceAMinute) {
  // Hidden in the tray with nothing changing, the poll leaves the cookie store
  // alone but for one look a minute; a change the page makes is saved at the
  // next poll.
  save_file({stored("a", ".icloud.com"), stored(auth, ".icloud.com", "token")});
  CaptureStderr();
  auto restored = start_restore();
  ASSERT_TRUE(fake::pump_until([&] { return *restored; }));
  std::vector<bool> looked;  // per poll: whether it listed the cookies
  for (int poll = 1; poll <= 15; ++poll) {
    if (poll == 3) {
      auto jar = fake::cookies();
      jar.push_back(live("b", "www.icloud.com"));
      fake::set_cookies(jar);
    }
    auto before = fake::cookie_list_count();
    next_poll();
    looked.push_back(fake::cookie_list_count() > before);
  }
  GetCapturedStderr();
  std::vector<bool> expected(15, false);
  expected[0] = true;   // the first poll after the restore
  expected[2] = true;   // the change made before the third
  expected[14] = true;  // twelve quiet polls later: the minute's look
  EXPECT_EQ(looked, expected);
  EXPECT_NE(read_all(file).find("\"b\""), std::string::npos) << "the page's new cookie was not saved";
}

TEST_F(Session, SignInRestoredThenPollsWriteOnlyChanges) {
  save_file({stored("a", ".icloud.com"), stored(auth, ".icloud.com", "token")});
  auto original = read_all(file);

  CaptureStderr();
  auto restored = start_restore();
  ASSERT_TRUE(fake::pump_until([&] { return *restored; }));
  EXPECT_EQ(GetCapturedStderr(),
            "[cookies] applied 2 cookies from disk\n[cookies] restored persisted Apple cookies\n");
  next_poll();
  EXPECT_EQ(read_all(file), original);  // the web view gave the same set back: no write
  auto jar = fake::cookies();
  jar.push_back(live("b", "www.icloud.com"));
  fake::set_cookies(jar);
  next_poll();
  auto saved = load_stored_cookies(file).value();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2].name, "b");
  EXPECT_EQ(saved[2].url, "https://www.icloud.com/");
}

// A restore and a sign-out hold the saves off; the poll skips while they do.
TEST_F(Session, APollDuringASignOutSkipsAndSavesAfterIt) {
  CaptureStderr();
  auto restored = start_restore();
  ASSERT_TRUE(fake::pump_until([&] { return *restored; }));
  fake::set_cookies({live(auth, ".icloud.com", "t")});
  fake::hold_cookie_lists(true, 1);  // the sign-out's first look waits
  auto cleared = start<void>([&](Done<void> d) { clear_cookies(app, view, d); });
  ASSERT_TRUE(save_suppressed(app));
  auto lists = fake::cookie_list_count();
  fake::advance(poll_interval);
  EXPECT_EQ(fake::cookie_list_count(), lists) << "a poll looked while the sign-out worked";
  fake::hold_cookie_lists(false);
  ASSERT_TRUE(fake::pump_until([&] { return cleared->has_value(); }));
  EXPECT_FALSE(save_suppressed(app));
  GetCapturedStderr();
  fake::set_cookies({live(auth, ".icloud.com", "again")});
  next_poll();
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "again");
}

TEST_F(Session, RestoreRemovesASignInTheSavedFileDoesNotHold) {
  for (std::string file_text : {"[]", "missing", "ordinary"}) {
    SCOPED_TRACE(file_text);
    fs::remove(file);
    if (file_text == "[]") save_file({});
    if (file_text == "ordinary") save_file({stored("a", ".icloud.com")});
    fake::set_cookies({live(auth, ".icloud.com"), live("a", ".icloud.com"), live(auth, "example.com")});
    CaptureStderr();
    auto restored = restore();
    auto log = GetCapturedStderr();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_NE(log.find("[cookies] removed 1 sign-in cookies that the web view kept but cookies.json does not"),
              std::string::npos) << log;
    EXPECT_FALSE(signed_in().value_or(true));
    EXPECT_TRUE(fake::called("delete_cookie main " + auth));
    fake::clear_calls();
  }
}

TEST_F(Session, SavedCookiesWithoutSignInAreAppliedWithoutChecking) {
  save_file({stored("a", ".icloud.com"), stored("b", ".apple.com")});
  auto lists = fake::cookie_list_count();
  CaptureStderr();
  auto restored = restore();
  EXPECT_EQ(GetCapturedStderr(), "[cookies] applied 2 cookies from disk\n");
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_TRUE(*restored);
  // The one look before writing (for an unsaved sign-in and for what the web
  // view holds already); no sign-in check after.
  EXPECT_EQ(fake::cookie_list_count(), lists + 1);
  EXPECT_EQ(last_fingerprint(app), cookie_fingerprint({stored("a", ".icloud.com"), stored("b", ".apple.com")}));
  EXPECT_FALSE(save_suppressed(app));
}

TEST_F(Session, ASignInTheWebViewHoldsAlreadyIsNotWrittenAgain) {
  // The engine's own store usually has the saved sign-in at a start: nothing
  // to write. One cookie missing or with another value, and all are written.
  const std::vector<StoredCookie> saved = {stored("a", ".icloud.com"), stored(auth, ".icloud.com", "token")};
  struct Case {
    const char* what;
    std::vector<shell::LiveCookie> in_view;
    bool written;
  };
  const std::vector<Case> cases = {
      {"all there, beside others", {live("a", ".icloud.com"), live(auth, ".icloud.com", "token"), live("x", ".apple.com")}, false},
      {"the sign-in has another value", {live("a", ".icloud.com"), live(auth, ".icloud.com", "old")}, true},
      {"one is missing", {live(auth, ".icloud.com", "token")}, true},
      {"on another domain", {live("a", ".apple.com"), live(auth, ".icloud.com", "token")}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::set_cookies(c.in_view);
    save_file(saved);
    fake::clear_calls();
    CaptureStderr();
    auto restored = restore();
    auto log = GetCapturedStderr();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_TRUE(*restored);
    EXPECT_EQ(fake::called("write_cookies"), c.written) << log;
    EXPECT_EQ(log.find("holds all 2 saved cookies already") != std::string::npos, !c.written) << log;
    EXPECT_EQ(last_fingerprint(app), cookie_fingerprint(saved));
    auto jar = fake::cookies();
    EXPECT_TRUE(std::any_of(jar.begin(), jar.end(), [](const shell::LiveCookie& l) {
      return l.name == auth && l.value == "token";
    }));
  }
}

TEST_F(Session, RestorePutsBackOnlyTheSignInDomains) {
  // Saves keep only the sign-in domains; a record planted for any other
  // domain stays out of the web view, whatever sits beside it.
  struct Case {
    const char* what;
    std::vector<StoredCookie> saved;
    bool restored;
    std::vector<std::string> in_view;  // cookie names the web view holds afterwards
  };
  const std::vector<Case> cases = {
      {"beside a real one", {stored("a", ".icloud.com"), stored("planted", ".tracker.example")}, true, {"a"}},
      {"a look-alike suffix", {stored("planted", "evilicloud.com")}, false, {}},
      {"a sign-in domain as a prefix", {stored("planted", ".icloud.com.tracker.example")}, false, {}},
      {"only foreign ones", {stored("p1", "example.org"), stored("p2", ".apple.com.cn.example")}, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake::set_cookies({});
    save_file(c.saved);
    CaptureStderr();
    auto restored = restore();
    auto log = GetCapturedStderr();
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(*restored, c.restored);
    std::vector<std::string> names;
    for (const auto& live : fake::cookies()) names.push_back(live.name);
    EXPECT_EQ(names, c.in_view);
    EXPECT_NE(log.find("[cookies] left out a saved cookie for "), std::string::npos) << log;
  }
}

TEST_F(Session, SignInTheWebViewDoesNotTakeRetriesTenTimesThenLoadsHome) {
  // The web view refuses the sign-in cookie every time: an attempt at once,
  // then one after each delay of the schedule, on the main loop's clock.
  save_file({stored("a", ".icloud.com"), stored(auth, ".icloud.com")});
  fake::fail_cookie_step(auth, shell::CookieStep::AddOrUpdate, "refused");
  CaptureStderr();
  auto restored = start_restore();
  fake::pump();
  ASSERT_EQ(calls_of("write_cookies"), 1);
  for (std::size_t i = 1; i < restore_delays.size(); ++i) {
    SCOPED_TRACE(i);
    fake::advance(restore_delays[i] - Millis{1});
    EXPECT_EQ(calls_of("write_cookies"), static_cast<int>(i)) << "an attempt came early";
    fake::advance(Millis{1});
    EXPECT_EQ(calls_of("write_cookies"), static_cast<int>(i) + 1);
    EXPECT_EQ(*restored, i + 1 == restore_delays.size());
  }
  std::string want;
  for (int i = 0; i < 10; ++i)
    want += "[cookies] webview2 applied 1, 1 failed (e.g. AddOrUpdateCookie " + auth +
            ": refused)\n[cookies] restore retry: auth cookies missing in webview after restore\n";
  EXPECT_EQ(GetCapturedStderr(), want);
  EXPECT_TRUE(*restored) << "the web app was never loaded";
  EXPECT_FALSE(save_suppressed(app));
}

TEST_F(Session, RestoreFailuresAreRetriedThenTheWebAppLoadsAllTheSame) {
  save_file({stored("a", ".icloud.com")});
  fake::fail("write_cookies", "no web view");
  CaptureStderr();
  auto restored = start_restore();
  fake::advance(Millis{40000});
  auto log = GetCapturedStderr();
  std::string want;
  for (int i = 0; i < 10; ++i) want += "[cookies] restore retry: with_webview: no web view\n";
  EXPECT_EQ(log, want);
  EXPECT_TRUE(*restored);
}

// A cookie store that never answers holds nothing up for good: each listing
// gives up after the bound, the attempts go on, and the web app still loads.
TEST_F(Session, AStoreThatNeverAnswersStillLetsTheWebAppLoad) {
  save_file({stored(auth, ".icloud.com")});
  fake::hold_cookie_lists(true);
  CaptureStderr();
  auto restored = start_restore();
  fake::advance(Millis{39999});
  EXPECT_EQ(calls_of("write_cookies"), 1);
  EXPECT_EQ(fake::held_cookie_lists(), 2);  // the first look, then the read-back after the write
  fake::advance(Millis{1});
  fake::advance(Millis{600000});
  EXPECT_TRUE(*restored);
  EXPECT_FALSE(save_suppressed(app));
  auto log = GetCapturedStderr();
  std::string want;
  for (int i = 0; i < 10; ++i)
    want += "[cookies] restore retry: auth check after restore: cookies(): the web view did not answer in time\n";
  // Then the poll, which says so once however often it fails the same way.
  want += "[cookies] poll: cookies(): the web view did not answer in time; tried again at the next poll and at Quit\n";
  EXPECT_EQ(log, want);
  // The answers that come after all are dropped.
  fake::hold_cookie_lists(false);
  CaptureStderr();
  fake::pump();
  EXPECT_EQ(GetCapturedStderr(), "");
}

TEST_F(Session, ASignInThatExpiresPastTheStoresRangeIsRestoredAtTheFirstAttempt) {
  // cookies.json edited to keep the only sign-in cookie for ever: put back
  // with the latest expiry the store holds, not retried until the user is
  // signed out.
  auto forever = stored(auth, ".icloud.com", "token");
  forever.expiration_date = std::numeric_limits<std::int64_t>::max();
  save_file({forever});
  CaptureStderr();
  auto restored = start_restore();
  ASSERT_TRUE(fake::pump_until([&] { return *restored; }));
  EXPECT_EQ(GetCapturedStderr(),
            "[cookies] applied 1 cookies from disk\n[cookies] restored persisted Apple cookies\n");
  auto jar = fake::cookies();
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar[0].expires, 253402300799);  // 9999-12-31T23:59:59Z
}

// ---------------------------------------------------------------- saving

TEST_F(Session, SaveWritesOnlyWhenTheSetChanges) {
  fake::set_cookies({live(auth, ".icloud.com", "t1"), live("other", "example.com")});
  ASSERT_TRUE(save());
  auto saved = load_stored_cookies(file).value();
  ASSERT_EQ(saved.size(), 1u);  // only the cookie domains
  EXPECT_EQ(saved[0].value, "t1");

  // Same triples, other expiry and flags: nothing is written (the marker stays).
  save_file({stored(auth, ".icloud.com", "marker")});
  auto jar = fake::cookies();
  jar[0].expires = *jar[0].expires + 999, jar[0].secure = false, jar[0].path = "/x";
  fake::set_cookies(jar);
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "marker");

  jar[0].value = "t2";
  fake::set_cookies(jar);
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "t2");
}

// The fingerprint of the last save belongs to the program that made it: a
// new application (a new start) writes its first set again.
TEST_F(Session, ANewApplicationStartsWithNothingSaved) {
  fake::set_cookies({live(auth, ".icloud.com", "t1")});
  ASSERT_TRUE(save());
  ASSERT_NE(last_fingerprint(app), "");
  save_file({stored(auth, ".icloud.com", "marker")});

  fake::reset();
  app = fake::make_app();
  shell::WindowConfig config;
  config.label = "main";
  view = shell::webview(app, shell::create_window(app, config).value());
  EXPECT_EQ(last_fingerprint(app), "");
  EXPECT_FALSE(save_suppressed(app));
  fake::set_cookies({live(auth, ".icloud.com", "t1")});
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "t1");
}

TEST_F(Session, SavedSignInIsNeverReplacedBySetWithoutOne) {
  save_file({stored(auth, ".icloud.com", "t"), stored("a", ".icloud.com")});
  auto original = read_all(file);
  for (auto jar : {std::vector<shell::LiveCookie>{live("a", ".icloud.com", "changed")}, std::vector<shell::LiveCookie>{},
                   std::vector<shell::LiveCookie>{live(auth, "example.com")}}) {
    fake::set_cookies(jar);
    ASSERT_TRUE(save());
    EXPECT_EQ(read_all(file), original);
  }
  // A set with a sign-in does replace it.
  fake::set_cookies({live("X-APPLE-DS-WEB-SESSION-TOKEN", "apple.com")});
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].domain, ".apple.com");
}

TEST_F(Session, ErrorsCarryTheirStep) {
  fake::fail("list_cookies", "boom");
  EXPECT_EQ(signed_in().error(), "cookies(): boom");
  EXPECT_EQ(save().error(), "cookies(): boom");

  CaptureStderr();
  bool persisted = false;
  persist_main_cookies(app, [&] { persisted = true; });
  start_save_on_sign_in(app, view);
  fake::pump();
  EXPECT_EQ(GetCapturedStderr(), "[cookies] persist: cookies(): boom\n[cookies] save on auth: cookies(): boom\n");
  EXPECT_TRUE(persisted);  // a failed save still lets the end go on
  fake::clear_failure("list_cookies");

  fake::fail("app_data_dir", "no home");
  fake::set_cookies({live(auth, ".icloud.com")});
  EXPECT_EQ(save().error(), "app_data_dir: no home");
  EXPECT_EQ(restore().error(), "app_data_dir: no home");
  EXPECT_EQ(clear().error(), "app_data_dir: no home");
  EXPECT_FALSE(save_suppressed(app));
}

TEST_F(Session, SaveOnSignInAndPersist) {
  fake::set_cookies({live("a", ".icloud.com")});
  start_save_on_sign_in(app, view);
  fake::pump_until([] { return fake::cookie_list_count() == 1; });
  fake::pump();
  EXPECT_FALSE(fs::exists(file));  // no sign-in cookie: nothing to do

  fake::set_cookies({live("a", ".icloud.com"), live(auth, ".icloud.com")});
  EXPECT_TRUE(signed_in().value());
  start_save_on_sign_in(app, view);
  EXPECT_TRUE(fake::pump_until([&] { return fs::exists(file) && load_stored_cookies(file).value().size() == 2u; }));

  // The end's save, asked from a worker (the update's hand-off) or on the
  // main loop (Quit, an exit request): it answers on the main loop once the
  // file holds the web view's cookies.
  for (bool from_worker : {true, false}) {
    SCOPED_TRACE(from_worker ? "from a worker" : "on the main loop");
    std::string value = from_worker ? "new" : "newer";
    fake::set_cookies({live("a", ".icloud.com"), live(auth, ".icloud.com", value)});
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto done = [answers] { ++*answers; };
    if (from_worker) fake::run_as_worker([&] { persist_main_cookies(app, done); });
    else persist_main_cookies(app, done);
    ASSERT_TRUE(fake::pump_until([&] { return answers->load() == 1; }));
    EXPECT_EQ(load_stored_cookies(file).value()[1].value, value);
  }

  (void)shell::destroy(app, window);
  fake::clear_calls();
  bool done = false;
  persist_main_cookies(app, [&] { done = true; });  // no main window: nothing to save
  EXPECT_TRUE(done);
  EXPECT_FALSE(fake::called("list_cookies"));
}

// A web view that never answers holds the end's save for exit_save_wait, on
// the main loop's clock; its late answer is let go.
TEST_F(Session, PersistGivesUpAfterItsBound) {
  fake::set_cookies({live(auth, ".icloud.com", "unsaved")});
  fake::hold_cookie_lists(true);
  int answers = 0;
  CaptureStderr();
  persist_main_cookies(app, [&] { ++answers; });
  fake::advance(exit_save_wait - std::chrono::milliseconds(1));
  EXPECT_EQ(answers, 0);
  fake::advance(std::chrono::milliseconds(1));
  EXPECT_EQ(answers, 1);
  fake::hold_cookie_lists(false);  // the listing's answer, too late
  fake::advance(cookie_write_wait);
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(GetCapturedStderr(), "[cookies] persist: the web view did not answer in time\n");
  EXPECT_FALSE(fs::exists(file));
}

// ---------------------------------------------------------------- sign-out

TEST_F(Session, SignOutForgetsEverything) {
  auto state = std::make_shared<rolodeck::settings::SettingsState>();
  state->settings_path = dir / "settings.json";
  state->settings.extra["icloudHost"] = "www.icloud.com.cn";
  shell::manage(app, state);
  save_file({stored(auth, ".icloud.com")});
  shell::LiveCookie no_domain = live("n", "x");
  no_domain.domain.reset();
  fake::set_cookies({live(auth, ".icloud.com"), live("b", "www.apple.com.cn"), live("c", "example.com"), no_domain});
  fake::fail("delete_cookie", "locked");
  fake::fail("clear_browsing_data", "busy");

  CaptureStderr();
  start_sign_out(app, home);
  ASSERT_TRUE(fake::pump_until([&] { return !save_suppressed(app); }));
  // The sign-in cookie is still there after the first round: a second one,
  // then the user is told.
  EXPECT_EQ(GetCapturedStderr(),
            "[cookies] delete failed: locked\n[cookies] delete failed: locked\n"
            "[cookies] clear browsing data: busy\n"
            "[cookies] delete failed: locked\n[cookies] delete failed: locked\n"
            "[cookies] clear browsing data: busy\n"
            "[cookies] sign out: the web view still holds a sign-in cookie\n");
  ASSERT_EQ(fake::notifications().size(), 1u);
  EXPECT_EQ(fake::notifications()[0].body, "Rolodeck could not finish signing you out. Choose Sign Out again.");
  EXPECT_TRUE(fake::called("delete_cookie main " + auth));
  EXPECT_TRUE(fake::called("delete_cookie main b"));
  EXPECT_FALSE(fake::called("delete_cookie main c"));
  EXPECT_EQ(read_all(file), "[]");
  EXPECT_EQ(last_fingerprint(app), "");
  EXPECT_FALSE(state->settings.extra.contains("icloudHost"));
  // The web app comes back after a short pause, on the main loop's clock.
  fake::advance(sign_out_pause - Millis{1});
  EXPECT_NE(fake::window("main")->url, home);
  fake::advance(Millis{1});
  EXPECT_EQ(fake::window("main")->url, home);
  EXPECT_TRUE(fake::pump_until([] { return fake::window("main")->visible; }));

  // Without the failures the web view's cookie domains are emptied too.
  fake::clear_failure("delete_cookie");
  fake::clear_failure("clear_browsing_data");
  fake::set_cookies({live(auth, ".icloud.com")});
  start_sign_out(app, home);
  EXPECT_TRUE(fake::pump_until([] { return fake::cookies().empty(); }));
}

TEST_F(Session, SaveThatStartedBeforeSignOutNeverWritesAfterTheReset) {
  // A set saved earlier, so the sign-out has a fingerprint to forget.
  fake::set_cookies({live(auth, ".icloud.com", "old")});
  ASSERT_TRUE(save());
  ASSERT_NE(last_fingerprint(app), "");

  // A save lists a new set, then waits while the sign-out resets the file.
  fake::set_cookies({live(auth, ".icloud.com", "new")});
  fake::hold_cookie_lists(true, 1);
  auto saved = start<void>([&](Done<void> d) { save_cookies(app, view, d); });
  ASSERT_EQ(fake::held_cookie_lists(), 1);
  auto cleared = clear();
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(read_all(file), "[]");
  EXPECT_EQ(last_fingerprint(app), "");
  fake::hold_cookie_lists(false);
  ASSERT_TRUE(fake::pump_until([&] { return saved->has_value(); }));

  EXPECT_TRUE(**saved);
  EXPECT_EQ(read_all(file), "[]") << "the save wrote over the reset";
  EXPECT_EQ(last_fingerprint(app), "") << "the set the save listed counts as saved";
  EXPECT_FALSE(save_suppressed(app));

  // The same set listed after the sign-out is written.
  fake::set_cookies({live(auth, ".icloud.com", "new")});
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "new");
}

TEST_F(Session, SaveSkippedForARestoreIsNotCountedAsSaved) {
  // A save has listed the cookies when a restore attempt begins; the save then
  // steps aside, the attempt fails, and the next poll must still write the set.
  save_file({stored("a", ".icloud.com")});
  fake::set_cookies({live(auth, ".icloud.com", "t1")});
  fake::hold_cookie_lists(true, 1);  // the save's; the restore's own look passes
  auto saved = start<void>([&](Done<void> d) { save_cookies(app, view, d); });

  fake::hold_cookie_writes(true);  // the restore attempt waits for the web view
  auto restored = start<bool>([&](Done<bool> d) { restore_cookies(app, view, d); });
  ASSERT_TRUE(fake::pump_until([] { return fake::called("write_cookies"); }));
  ASSERT_TRUE(save_suppressed(app));
  fake::hold_cookie_lists(false);
  ASSERT_TRUE(fake::pump_until([&] { return saved->has_value(); }));
  EXPECT_TRUE(**saved);

  fake::fail("cookie_manager", "gone");
  EXPECT_EQ(fake::release_cookie_writes(), 1);
  ASSERT_TRUE(fake::pump_until([&] { return restored->has_value(); }));
  EXPECT_FALSE(save_suppressed(app));
  ASSERT_FALSE(**restored);
  fake::clear_failure("cookie_manager");

  fake::set_cookies({live(auth, ".icloud.com", "t1")});
  ASSERT_TRUE(save());
  auto file_now = load_stored_cookies(file);
  ASSERT_TRUE(file_now);
  ASSERT_EQ(file_now->size(), 1u);
  EXPECT_EQ((*file_now)[0].value, "t1");
}

TEST_F(Session, FailedWriteIsTriedAgainByTheNextSave) {
  fake::set_cookies({live(auth, ".icloud.com", "t1")});
  fs::create_directories(file);  // a folder where the file belongs: the rename fails
  EXPECT_FALSE(save());
  fs::remove(file);
  ASSERT_TRUE(save());
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "t1");
}

TEST_F(Session, CookieThatIsNotUtf8IsLeftOutAndTheRestSaved) {
  fake::set_cookies({live(auth, ".icloud.com", "t1"), live("bad", ".icloud.com", "v\xff\xfe"),
                     live("n\xc0\xaf", ".icloud.com"), live("b", ".apple.com")});
  CaptureStderr();
  auto st = save();
  auto log = GetCapturedStderr();
  ASSERT_TRUE(st) << st.error();
  // The name is logged with its bad bytes spelled out; the value never is.
  EXPECT_EQ(log,
            "[cookies] left out cookie bad: not valid UTF-8\n"
            "[cookies] left out cookie n\\xC0\\xAF: not valid UTF-8\n");
  auto saved = load_stored_cookies(file);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->size(), 2u);
  EXPECT_EQ((*saved)[0].name, auth);
  EXPECT_EQ((*saved)[1].name, "b");

  // Later changes are still saved while that cookie exists.
  auto jar = fake::cookies();
  jar[0].value = "t2";
  fake::set_cookies(jar);
  CaptureStderr();
  ASSERT_TRUE(save());
  GetCapturedStderr();
  EXPECT_EQ(load_stored_cookies(file).value()[0].value, "t2");
}
