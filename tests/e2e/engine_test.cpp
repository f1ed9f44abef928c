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

std::optional<std::uint32_t> centre(const Session& s) {
  auto w = main_window(s);
  auto screen = capture();
  if (!w || !screen) return std::nullopt;
  return screen->at(w->x + w->width / 2, w->y + w->height / 2);
}

bool notice_shown(const Session& s) {
  auto c = centre(s);
  return c && near_colour(*c, kNoticeColour, 4);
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

// No page process can start any more: the bar's Close still hides the window.
TEST_F(E2E, TheTitleBarStillClosesADeadPage) {
  XWindow w = start_and_show();
  ASSERT_TRUE(contacts_since(s, 0));
  ASSERT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s));
  BrokenWebEngine engine;
  ASSERT_TRUE(engine.broken) << engine.error;
  ASSERT_GT(kill_web_processes(s.app), 0);
  ASSERT_TRUE(wait_until([&] { return web_processes(s.app).empty(); }, 5s));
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
  {
    BrokenWebEngine engine;
    ASSERT_TRUE(engine.broken) << engine.error;
    ASSERT_GT(kill_web_processes(s.app), 0);
    ASSERT_TRUE(wait_until([&] { return notice_shown(s); }, 20s)) << "no notice over the dead page";
    EXPECT_EQ(count(app_log(s), "showing the notice"), 1) << app_log(s);
    EXPECT_NE(app_log(s).find("without hardware acceleration"), std::string::npos) << app_log(s);
    shot("notice");

    // Try Again has the focus: Enter, as a person would press it.
    key("Return");
    ASSERT_TRUE(wait_until([&] { return count(app_log(s), "showing the notice") == 2; }, 15s)) << app_log(s);
    ASSERT_TRUE(wait_until([&] { return notice_shown(s); }, 10s));
  }  // the engine works again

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
  settle(500ms);
  auto now = main_window(s);
  ASSERT_TRUE(now);
  click(now->x + kStatus.x + 8, now->y + kStatus.y + 300);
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

}  // namespace
}  // namespace e2e
