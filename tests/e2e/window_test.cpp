// Start-up and exit of the real program: its window, its web view on the web
// app, its profile folder, and the exit requests that end it with status 0.
#include <signal.h>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

bool shows_status(const XWindow& w, std::uint32_t colour) {
  auto offset = page_offset(w);
  auto screen = capture();
  return offset && screen && near_colour(screen->at(w.x + kStatus.x + 8, w.y + *offset + kStatus.cy()), colour);
}

int viewable_windows(const Session& s) {
  int n = 0;
  for (const auto& id : find_windows("^Rolodeck$", s.app))
    if (auto w = window_info(id); w && w->viewable) ++n;
  return n;
}

TEST_F(E2E, StartsWithAFramelessWindowOnTheWebApp) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());

  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(window_title(w.id), "Rolodeck");
  // The desktop matches the window to its desktop entry by its class.
  EXPECT_EQ(app_id(w.id), "app.rolodeck.Rolodeck");
  if (!on_wayland()) {
    EXPECT_EQ(xprop(w.id, "WM_CLASS"), "WM_CLASS(STRING) = \"app.rolodeck.Rolodeck\", \"app.rolodeck.Rolodeck\"");
  }
  EXPECT_NE(read_file(E2E_DESKTOP_FILE).find("\nStartupWMClass=app.rolodeck.Rolodeck\n"), std::string::npos);
  EXPECT_TRUE(undecorated(w.id)) << xprop(w.id, "_MOTIF_WM_HINTS") << "\n" << xprop(w.id, "_NET_FRAME_EXTENTS");
  EXPECT_EQ(viewable_windows(s), 1);
  EXPECT_TRUE(fs::is_directory(s.app_data() / "webview"));

  // The web app is asked for as desktop Safari on macOS, and drawn in the window.
  auto contacts = wait_request(s, [](const Request& r) { return r.host == "www.icloud.com" && r.path == "/contacts"; });
  ASSERT_TRUE(contacts) << "the stand-in saw no request for the contacts page";
  EXPECT_NE(contacts->user_agent.find("(Macintosh; Intel Mac OS X "), std::string::npos) << contacts->user_agent;
  EXPECT_NE(contacts->user_agent.find(" Safari/"), std::string::npos) << contacts->user_agent;
  EXPECT_EQ(contacts->user_agent.find("Linux"), std::string::npos) << contacts->user_agent;
  EXPECT_TRUE(wait_until([&] { return shows_status(w, kSignedOutColour); }, 20s))
      << "the contacts page is not drawn in the window";
  shot("contacts");
}

// SIGTERM, SIGINT and SIGHUP are exit requests: each ends the program with 0.
TEST_F(E2E, ExitRequestsFromSignalsEndWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    double started = wall_time();
    XWindow w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= started && r.path == "/contacts"; }));
    ASSERT_EQ(::kill(s.app, sig), 0);
    auto status = wait_exit(s.app, 15s);
    ASSERT_TRUE(status) << "still running 15 s after the signal";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(find_windows("^Rolodeck$").empty());
    s.app = -1;
  }
}

}  // namespace
}  // namespace e2e
