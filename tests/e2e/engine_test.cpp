// The window when the web engine fails it: a page process killed, an engine
// whose page processes cannot start (upgraded under the running program), a
// page stuck in a script. What a user sees each time: the page back, or a
// notice of the program's own, and a title bar that still works.
#include <signal.h>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

// The notice is drawn white in the middle of the window, where the contacts
// page has the account provider's sign-in frame (or, signed in, the list).
constexpr std::uint32_t kNoticeColour = 0xffffff;

// A band across the window's middle is mostly the notice's white, with its
// dark text on it; the page draws no white there, and a web view with no
// page left draws no text.
bool notice_shown(const Session& s) {
  auto w = main_window(s);
  if (!w) return false;
  auto band = grab_area(w->x + w->width / 2 - 100, w->y + w->height / 2 - 60, 200, 100);
  if (!band) return false;
  int white = 0, dark = 0;
  for (auto px : band->rgb) {
    white += near_colour(px, kNoticeColour, 4) ? 1 : 0;
    dark += near_colour(px, 0x202020, 40) ? 1 : 0;
  }
  return white * 2 > static_cast<int>(band->rgb.size()) && dark > 40;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool shows_status(const XWindow& w, std::uint32_t colour) {
  auto offset = page_offset(w);
  auto screen = capture();
  return offset && screen && near_colour(screen->at(w.x + kStatus.x + 8, w.y + *offset + kStatus.cy()), colour);
}

bool contacts_since(const Session& s, double since, milliseconds timeout = 30s) {
  return wait_request(s, [&](const Request& r) { return r.time >= since && r.path == "/contacts"; }, timeout)
      .has_value();
}

// The title bar over a notice: its ground across the top and a glyph in each
// of its four buttons (46 px each at the right-hand end), as the page draws it.
bool bar_with_buttons_shown(const Session& s) {
  auto w = main_window(s);
  auto screen = capture();
  if (!w || !screen || !bar_shown(*screen, *w)) return false;
  std::uint32_t ground = screen->at(w->x + 10, w->y + 10);
  for (int i = 0; i < 4; ++i) {
    int cx = w->x + w->width - 23 - 46 * i, cy = w->y + 14, differing = 0;
    for (int y = cy - 8; y <= cy + 8; ++y)
      for (int x = cx - 8; x <= cx + 8; ++x) differing += !near_colour(screen->at(x, y), ground, 40);
    if (differing <= 3) return false;
  }
  return true;
}

// The bar's Close button, where the window is now: the rightmost 46 px of
// the top 28.
void click_close(const Session& s) {
  auto w = main_window(s);
  ASSERT_TRUE(w);
  click(w->x + w->width - 23, w->y + 14);
}

// Signed in, the page's process killed: the page is asked for again at once,
// still signed in, and answers clicks again.
TEST_F(E2E, AKilledPageIsLoadedAgainStillSignedIn) {
  XWindow w = start_and_show();
  ASSERT_TRUE(click_page(w, kSignInButton));
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedInColour); }, 20s)) << "sign-in did not show";

  double killed = wall_time();
  ASSERT_GT(kill_web_processes(s.app), 0) << "no page process of the program found";
  auto again = wait_request(
      s, [&](const Request& r) { return r.time >= killed && r.path == "/contacts"; }, 15s);
  ASSERT_TRUE(again) << "the page was not asked for again after its process died";
  EXPECT_TRUE(has_cookie(*again, kAuthCookie)) << "the reload went out signed out: " << again->cookie;
  EXPECT_FALSE(web_processes(s.app).empty());
  // A live page again: a click on it reaches the page.
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedInColour); }, 20s));
  double clicked = wall_time();
  ASSERT_TRUE(click_page(w, kTouchCookie));
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= clicked && r.path == "/touch"; }, 15s))
      << "a click on the reloaded page did nothing\n" << presses(s);
  shot("reloaded");
}

// No page process lives long enough to draw: the bar's Close still hides the window.
TEST_F(E2E, TheTitleBarStillClosesADeadPage) {
  XWindow w = start_and_show();
  ASSERT_TRUE(contacts_since(s, 0));
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  // Page processes die as they come, until none has come for a second.
  ASSERT_GT(kill_web_processes(s.app), 0);
  auto last_seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(kill_web_processes_until(s.app, [&] {
    auto now = std::chrono::steady_clock::now();
    if (!web_processes(s.app).empty()) last_seen = now;
    return now - last_seen >= 1s;
  }, 30s)) << app_log(s);
  click_close(s);
  EXPECT_TRUE(wait_mapped(s, false, 10s)) << "Close on the dead page did not hide the window";
}

// An engine that cannot start a page process: after the reloads a notice of
// the program's own; Try Again with the engine still broken shows it again;
// Restart starts a new copy, which shows the page.
TEST_F(E2E, AnEngineThatCannotStartShowsANoticeAndRestarts) {
  XWindow w = start_and_show();
  ASSERT_TRUE(contacts_since(s, 0));
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  ASSERT_FALSE(notice_shown(s)) << "the page itself is drawn white in the middle";
  ASSERT_GT(kill_web_processes(s.app), 0);
  ASSERT_TRUE(kill_web_processes_until(s.app, [&] { return notice_shown(s); }, 20s))
      << "no notice over the dead page\n" << app_log(s);
  EXPECT_EQ(count(app_log(s), "showing the notice"), 1) << app_log(s);
  EXPECT_NE(app_log(s).find("without hardware acceleration"), std::string::npos) << app_log(s);
  // The window still shows where to close, minimise, maximise and move it.
  EXPECT_TRUE(wait_until([&] { return bar_with_buttons_shown(s); }, 5s)) << "no title bar over the notice";
  shot("notice");
  if (!on_wayland()) {
    // Its bar moves the window, as the page's does.
    auto before = main_window(s);
    ASSERT_TRUE(before);
    drag(before->x + 300, before->y + 14, before->x + 420, before->y + 94);
    EXPECT_TRUE(wait_until([&] {
      auto now = main_window(s);
      return now && now->x == before->x + 120 && now->y == before->y + 80;
    }, 5s)) << "the bar over the notice did not move the window";
  }

  // Try Again has the focus: Enter, as a person would press it. The engine
  // still fails: the notice comes back at once, with no round of reloads.
  key("Return");
  ASSERT_TRUE(kill_web_processes_until(s.app, [&] { return count(app_log(s), "showing the notice") == 2; }, 15s))
      << app_log(s);
  EXPECT_EQ(count(app_log(s), "loading the page again"), 2) << app_log(s);
  ASSERT_TRUE(wait_until([&] { return notice_shown(s); }, 10s));

  pid_t first = s.app;
  double restarted = wall_time();
  key("Tab");
  settle(300ms);
  key("Return");  // Restart Rolodeck
  auto status = wait_exit(first, 20s);
  ASSERT_TRUE(status) << "the first copy still runs after Restart";
  EXPECT_EQ(*status, 0);
  s.app = -1;
  // The new copy: its own window, on the page.
  std::optional<XWindow> second;
  ASSERT_TRUE(wait_until([&] { return (second = main_window(s)) && second->viewable; }, 30s))
      << "no new copy's window after Restart";
  auto pid_prop = xprop(second->id, "_NET_WM_PID");
  if (auto eq = pid_prop.find("= "); eq != std::string::npos) s.app = std::stoi(pid_prop.substr(eq + 2));
  EXPECT_GT(s.app, 0) << pid_prop;
  EXPECT_NE(s.app, first);
  EXPECT_TRUE(contacts_since(s, restarted)) << "the new copy did not ask for the page";
  EXPECT_TRUE(wait_until([&] { return shows_status(*second, kSignedOutColour); }, 20s));
}

// A page stuck in an endless script: after a while the notice says so; Reload
// ends the stuck process and the page comes back.
TEST_F(E2E, AStuckPageIsOfferedAReload) {
  XWindow w = start_and_show();
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  double hung = wall_time();
  ASSERT_TRUE(click_page(w, kHangButton));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= hung && r.path == "/hang"; }, 15s));
  // The user clicks the frozen page, as one does; the engine then finds its
  // process does not answer.
  for (int i = 0; i < 3; ++i) {
    settle(1s);
    auto now = main_window(s);
    ASSERT_TRUE(now);
    click(now->x + kStatus.x + 8, now->y + kStatus.y + 300);
    key("Down");
  }
  ASSERT_TRUE(wait_until([&] { return notice_shown(s); }, 40s)) << "no notice over the stuck page\n" << app_log(s);
  EXPECT_NE(app_log(s).find("has not answered"), std::string::npos) << app_log(s);
  shot("not-responding");

  double reloaded = wall_time();
  key("Tab");
  settle(300ms);
  key("Return");  // Reload
  EXPECT_TRUE(contacts_since(s, reloaded, 20s)) << "Reload did not load the page again\n" << app_log(s);
  EXPECT_TRUE(wait_until([&] { return !notice_shown(s) && shows_status(w, kSignedOutColour); }, 20s));
}

// A stuck page is noticed whatever the user does: here one click on the
// frozen page and then nothing, no key at all.
TEST_F(E2E, AStuckPageIsNoticedWithoutAKeyPress) {
  XWindow w = start_and_show();
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  double hung = wall_time();
  ASSERT_TRUE(click_page(w, kHangButton));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= hung && r.path == "/hang"; }, 15s));
  settle(1s);
  auto now = main_window(s);
  ASSERT_TRUE(now);
  click(now->x + kStatus.x + 8, now->y + kStatus.y + 300);
  ASSERT_TRUE(wait_until([&] { return notice_shown(s); }, 40s)) << "no notice over the stuck page\n" << app_log(s);
  EXPECT_NE(app_log(s).find("has not answered"), std::string::npos) << app_log(s);
  auto screen = capture();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(bar_shown(*screen, *now)) << "no title bar over the stuck page";
}

// A page that waits on the user (an alert of its own) is not stuck: no
// notice comes over it however long the user takes.
TEST_F(E2E, APageWaitingOnItsAlertIsNotTakenForStuck) {
  XWindow w = start_and_show();
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  double asked = wall_time();
  ASSERT_TRUE(click_page(w, kAlertButton));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= asked && r.path == "/alert"; }, 15s));
  settle(18s);  // past the patience with a page that does not answer
  shot("alert");
  EXPECT_FALSE(notice_shown(s)) << app_log(s);
  EXPECT_EQ(app_log(s).find("has not answered"), std::string::npos) << app_log(s);
}

}  // namespace
}  // namespace e2e
