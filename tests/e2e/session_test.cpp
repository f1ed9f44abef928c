// The sign-in across restarts, end to end: the stand-in's account-provider
// frame sets the sign-in cookies, the program saves them to cookies.json and
// puts them back at the next start, however it ended; Sign Out forgets them.
#include <signal.h>

#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

fs::path cookie_file(const Session& s) { return s.app_data() / "cookies.json"; }

bool is_contacts(const Request& r) { return r.host == "www.icloud.com" && r.path == "/contacts"; }

// The value of a cookie in the request's Cookie header, or "".
std::string cookie_value(const Request& r, std::string_view name) {
  std::string cookies = "; " + r.cookie + ";";
  auto at = cookies.find("; " + std::string(name) + "=");
  if (at == std::string::npos) return "";
  auto begin = at + 3 + name.size();
  return cookies.substr(begin, cookies.find(';', begin) - begin);
}

// The saved record of that cookie, or null.
nlohmann::json saved_cookie(const Session& s, std::string_view name) {
  auto list = nlohmann::json::parse(read_file(cookie_file(s)), nullptr, false);
  if (list.is_array())
    for (const auto& c : list)
      if (c.is_object() && c.value("name", "") == name) return c;
  return nullptr;
}

// The first contacts request from `since` on.
std::optional<Request> contacts_since(const Session& s, double since) {
  return wait_request(s, [&](const Request& r) { return r.time >= since && is_contacts(r); });
}

// Signs in through the framed account-provider page, as a user clicks it.
void sign_in(Session& s, const XWindow& w) {
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s)) << "no contacts page on screen";
  double clicked = wall_time();
  ASSERT_TRUE(click_page(w, kSignInButton));
  auto in = wait_request(s, [&](const Request& r) { return r.time >= clicked && is_contacts(r) && has_cookie(r, kAuthCookie); });
  ASSERT_TRUE(in) << "the contacts page was not reached signed in";
}

// Has the page fetch /touch, which gives the "e2e-touch" cookie its next value.
void touch_cookie(Session& s, const XWindow& w) {
  double clicked = wall_time();
  ASSERT_TRUE(click_page(w, kTouchCookie));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= clicked && r.path == "/touch"; }))
      << "no /touch request";
  settle(500ms);  // the answer reaches the web view's store
}

TEST_F(E2E, SignInIsSavedAtOnceWithOwnerOnlyModes) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_until([&] { return !saved_cookie(s, kAuthCookie).is_null(); }, 10s))
      << "no sign-in cookie in cookies.json: " << read_file(cookie_file(s));
  EXPECT_EQ(file_mode(cookie_file(s)), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(file_mode(s.app_data()), fs::perms::owner_all);

  // A session cookie is kept for 180 days from the save.
  auto token = saved_cookie(s, kAuthCookie);
  auto in_180_days = static_cast<std::int64_t>(wall_time()) + 180 * 24 * 3600;
  ASSERT_TRUE(token["expirationDate"].is_number_integer()) << token.dump();
  EXPECT_NEAR(static_cast<double>(token["expirationDate"].get<std::int64_t>()), static_cast<double>(in_180_days), 120.0);
  EXPECT_EQ(token.value("domain", ""), ".icloud.com") << token.dump();
  EXPECT_EQ(token.value("secure", false), true);
  EXPECT_EQ(token.value("httpOnly", false), true);
  EXPECT_FALSE(saved_cookie(s, kSessionCookie).is_null());
  // No log line carries a cookie's value.
  EXPECT_EQ(app_log(s).find(token.value("value", "?")), std::string::npos) << app_log(s);
}

// However the program ends, the next start is signed in, and a cookie that
// changed shortly before the end is part of what comes back.
TEST_F(E2E, SignInSurvivesEveryWayOfEnding) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_tray_item(s));

  struct Ending {
    const char* name;
    std::function<void()> end;
    int status;
  };
  const Ending endings[] = {
      {"tray Quit", [&] { ASSERT_TRUE(choose(s, "Quit")); }, 0},
      {"SIGTERM", [&] { ::kill(s.app, SIGTERM); }, 0},
      {"SIGHUP", [&] { ::kill(s.app, SIGHUP); }, 0},
      // A crash loses nothing that the 5-second poll has seen (waited for below).
      {"SIGKILL after the poll", [&] { ::kill(s.app, SIGKILL); }, 128 + SIGKILL},
  };
  int touches = 0;
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.name);
    touch_cookie(s, w);
    ++touches;
    std::string touched = std::to_string(touches);
    if (ending.status == 128 + SIGKILL) {
      ASSERT_TRUE(wait_until([&] { return saved_cookie(s, kTouchCookieName).value("value", "") == touched; }, 12s))
          << "the poll did not save the changed cookie";
    }
    ending.end();
    auto status = wait_exit(s.app, 15s);
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(*status, ending.status);
    s.desktop.events.clear();

    double restarted = wall_time();
    ASSERT_TRUE(start_app(s));
    auto first = contacts_since(s, restarted);
    ASSERT_TRUE(first) << "no contacts request after the restart";
    EXPECT_TRUE(has_cookie(*first, kAuthCookie)) << "the first contacts request was not signed in: " << first->cookie;
    EXPECT_EQ(cookie_value(*first, kTouchCookieName), touched) << first->cookie;
    auto shown = wait_mapped(s, true, 30s);
    ASSERT_TRUE(shown);
    w = *shown;
    ASSERT_TRUE(wait_tray_item(s));
  }
  shot("restored");
}

TEST_F(E2E, SignOutForgetsTheSession) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_until([&] { return !saved_cookie(s, kAuthCookie).is_null(); }, 10s));
  ASSERT_TRUE(wait_tray_item(s));
  ASSERT_TRUE(close_window(w.id));
  ASSERT_TRUE(wait_mapped(s, false));

  double chosen = wall_time();
  ASSERT_TRUE(choose(s, "Sign Out"));
  EXPECT_TRUE(wait_until([&] { return read_file(cookie_file(s)) == "[]"; }, 10s)) << read_file(cookie_file(s));
  auto home = contacts_since(s, chosen);
  ASSERT_TRUE(home) << "the window did not return to the home page";
  EXPECT_FALSE(has_cookie(*home, kAuthCookie)) << home->cookie;
  EXPECT_FALSE(has_cookie(*home, kSessionCookie)) << home->cookie;
  auto shown = wait_mapped(s, true);
  ASSERT_TRUE(shown) << "the window was not brought back";
  EXPECT_TRUE(wait_until([&] { return active_window() == shown->id; }, 5s)) << "not in front";

  ASSERT_TRUE(choose(s, "Quit"));
  ASSERT_EQ(wait_exit(s.app, 15s), 0);
  double restarted = wall_time();
  ASSERT_TRUE(start_app(s));
  auto first = contacts_since(s, restarted);
  ASSERT_TRUE(first);
  EXPECT_FALSE(has_cookie(*first, kAuthCookie)) << "signed in again after Sign Out: " << first->cookie;
}

// The desktop entry's Sign Out, for desktops without a tray, does what the
// tray's does, in the running copy.
TEST_F(E2E, SignOutFromTheDesktopEntryForgetsTheSession) {
  auto actions = desktop_actions();
  ASSERT_TRUE(actions.contains("sign-out")) << "the desktop entry has no Sign Out action";
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_until([&] { return !saved_cookie(s, kAuthCookie).is_null(); }, 10s));

  double chosen = wall_time();
  auto pid = launch(s, actions["sign-out"]);
  ASSERT_TRUE(pid) << pid.error();
  EXPECT_EQ(wait_exit(*pid, 15s), 0);
  EXPECT_TRUE(wait_until([&] { return read_file(cookie_file(s)) == "[]"; }, 10s)) << read_file(cookie_file(s));
  auto home = contacts_since(s, chosen);
  ASSERT_TRUE(home) << "the window did not return to the home page";
  EXPECT_FALSE(has_cookie(*home, kAuthCookie)) << home->cookie;
  EXPECT_FALSE(has_cookie(*home, kSessionCookie)) << home->cookie;
  EXPECT_TRUE(alive(s.app));
}

TEST_F(E2E, CorruptCookieFileStartsSignedOutAndIsReplaced) {
  fs::create_directories(s.app_data());
  fs::permissions(s.app_data(), fs::perms::owner_all);
  std::ofstream(cookie_file(s)) << "[{\"name\": \"X-APPLE-WEBAUTH-TOKEN\", \"value\": \"left-over\"";
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto first = wait_request(s, is_contacts);
  ASSERT_TRUE(first);
  EXPECT_FALSE(has_cookie(*first, kAuthCookie)) << first->cookie;

  sign_in(s, w);
  EXPECT_TRUE(wait_until([&] { return !saved_cookie(s, kAuthCookie).is_null(); }, 10s))
      << "cookies.json was not replaced: " << read_file(cookie_file(s));
  EXPECT_NE(saved_cookie(s, kAuthCookie).value("value", ""), "left-over");
}

TEST_F(E2E, APlantedCookieFileCannotAddCookiesOrBytesToTheRequest) {
  // cookies.json is the user's file: a value with a ";" must not become a
  // second sign-in cookie, a name with an ESC must not reach the server, and
  // a sign-in kept "for ever" is still put back.
  auto record = [](std::string name, std::string value, std::int64_t expires) {
    return nlohmann::json{{"url", "https://www.icloud.com/"}, {"name", std::move(name)}, {"value", std::move(value)},
                          {"domain", ".icloud.com"},          {"path", "/"},             {"secure", true},
                          {"httpOnly", true},                 {"expirationDate", expires}, {"sameSite", "lax"}};
  };
  const std::int64_t next_year = static_cast<std::int64_t>(wall_time()) + 365 * 24 * 3600;
  nlohmann::json file = nlohmann::json::array({
      record("planted", "a; X-APPLE-WEBAUTH-TOKEN=planted", next_year),
      record("esc\x1b[31m", "v", next_year),
      record(std::string(kAuthCookie), "kept-for-ever", std::numeric_limits<std::int64_t>::max()),
      record("plain", "v", next_year),
  });
  fs::create_directories(s.app_data());
  fs::permissions(s.app_data(), fs::perms::owner_all);
  std::ofstream(cookie_file(s)) << file.dump(2);
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto first = wait_request(s, is_contacts);
  ASSERT_TRUE(first);
  EXPECT_EQ(cookie_value(*first, kAuthCookie), "kept-for-ever") << first->cookie;
  EXPECT_EQ(cookie_value(*first, "plain"), "v") << first->cookie;
  EXPECT_EQ(first->cookie.find("planted"), std::string::npos) << first->cookie;
  EXPECT_EQ(first->cookie.find('\x1b'), std::string::npos) << first->cookie;
  EXPECT_NE(app_log(s).find("[cookies] webview2 applied 2, 2 failed (e.g. CreateCookie planted: the value holds a "
                            "byte a Cookie header cannot carry (\\x3b))"),
            std::string::npos)
      << app_log(s);
}

}  // namespace
}  // namespace e2e
