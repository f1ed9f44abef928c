// The window as a native program, end to end: the page's title bar instead of
// the web app's toolbar, its four buttons, moving and resizing the frameless
// window, pop-ups, the landing redirect and the remembered web host.
#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

constexpr int kBar = 28;         // the title bar's height
constexpr int kButtonWidth = 46;  // Refresh, Minimize, Maximize, Close from the left

// The middle of a title-bar button; 0 is Refresh ... 3 is Close.
std::pair<int, int> bar_button(const XWindow& w, int index) {
  return {w.x + w.width - (4 - index) * kButtonWidth + kButtonWidth / 2, w.y + kBar / 2};
}

// The bar takes one request in 250 ms, as a person presses no faster: a
// second press comes at least that long after the one before.
void paced_click(int x, int y) {
  static auto last = std::chrono::steady_clock::now() - 1s;
  auto since = std::chrono::steady_clock::now() - last;
  if (since < 300ms) settle(std::chrono::duration_cast<milliseconds>(300ms - since));
  click(x, y);
  last = std::chrono::steady_clock::now();
}

void click_bar_button(const XWindow& w, int index) {
  auto [x, y] = bar_button(w, index);
  paced_click(x, y);
}

// ICCCM state: "Normal", "Iconic", "Withdrawn" or "" when none is set.
std::string wm_state(const std::string& id) {
  std::string text = run({"xprop", "-id", id, "WM_STATE"}).out;
  auto at = text.find("window state: ");
  if (at == std::string::npos) return "";
  std::string state = text.substr(at + 14);
  return state.substr(0, state.find('\n'));
}

std::optional<XWindow> wait_geometry(const Session& s, int width, int height) {
  std::optional<XWindow> w;
  wait_until([&] { return (w = main_window(s)) && w->width == width && w->height == height; }, 10s, 100ms);
  return w && w->width == width && w->height == height ? w : std::nullopt;
}

// The main window at rest (the same place at two looks in a row) after a
// drag on the bar towards x, y, or nothing. Under Wayland the compositor's
// move starts where the pointer is when the program asks for it, past the
// drag threshold: the window trails the hand by that much.
std::optional<XWindow> wait_moved(const Session& s, int x, int y) {
  int trail = on_wayland() ? 24 : 0;  // GTK's drag threshold of 8 and a step of the hand's motion
  return wait_at_rest(s, [&](const XWindow& w, const XWindow& before) {
    return w.x == before.x && w.y == before.y && std::abs(w.x - x) <= trail && std::abs(w.y - y) <= trail;
  }, 5s);
}

bool is_contacts(const Request& r) { return r.host == "www.icloud.com" && r.path == "/contacts"; }

// A query value as the page's encodeURIComponent wrote it.
std::string url_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST_F(E2E, TitleBarTakesTheToolbarsPlace) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  std::optional<int> offset;
  ASSERT_TRUE(wait_until([&] { return (offset = page_offset(w)).has_value(); }, 20s));
  // The bar's glyphs may come a frame after the bar itself: the picture
  // looked at is the first with all of them.
  auto glyph_pixels = [&](const auto& screen, std::uint32_t bar, int i) {
    auto [cx, cy] = bar_button(w, i);
    int differing = 0;
    for (int y = cy - 8; y <= cy + 8; ++y)
      for (int x = cx - 8; x <= cx + 8; ++x) differing += !near_colour(screen.at(x, y), bar, 40);
    return differing;
  };
  decltype(capture()) screen;
  wait_until([&] {
    screen = capture();
    if (!screen) return false;
    std::uint32_t bar = screen->at(w.x + w.width / 2, w.y + kBar / 2);
    for (int i = 0; i < 4; ++i)
      if (glyph_pixels(*screen, bar, i) <= 3) return false;
    return true;
  }, 5s);
  ASSERT_TRUE(screen);
  shot("title-bar");

  // No pixel of the web app's toolbar anywhere across the window's top.
  for (int y = w.y; y < w.y + *offset + kToolbar.h; y += 2)
    for (int x = w.x; x < w.x + w.width; x += 4)
      ASSERT_FALSE(near_colour(screen->at(x, y), kToolbarColour)) << "toolbar colour at " << x - w.x << "," << y - w.y;
  // The bar is drawn over the top 28 pixels, with a glyph in each button.
  std::uint32_t bar = screen->at(w.x + w.width / 2, w.y + kBar / 2);
  EXPECT_FALSE(near_colour(bar, kContactsBackground)) << "no title bar drawn";
  for (int i = 0; i < 4; ++i) EXPECT_GT(glyph_pixels(*screen, bar, i), 3) << "no glyph in title-bar button " << i;
}

TEST_F(E2E, TitleBarFollowsTheDesktopsDarkScheme) {
  ASSERT_TRUE(own_appearance_portal(s.desktop, 1));  // the desktop prefers dark
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  auto screen = capture();
  ASSERT_TRUE(screen);
  shot("title-bar-dark");
  std::uint32_t bar = screen->at(w.x + w.width / 2, w.y + kBar / 2);
  EXPECT_TRUE(near_colour(bar, 0x121212)) << "bar colour " << std::hex << bar;
}

// The bar's tooltips and the names a screen reader reads out are in the
// desktop's language, as the page sees them: German under a German desktop,
// English under Dutch, which has no translation.
TEST_F(E2E, TitleBarSpeaksTheDesktopsLanguage) {
  // What the page can see of the bar: its label, and none of its buttons
  // (their tooltips and labels, in the same texts, are in its closed shadow
  // root; the page-script tests read them there).
  using Texts = std::vector<std::vector<std::string>>;  // ["bar", label], [action, tooltip, label], ...
  const std::vector<std::pair<std::string, Texts>> cases = {
      {"de_DE.UTF-8", {{"bar", "Fenster"}}},
      {"nl_NL.UTF-8", {{"bar", "Window"}}},
  };
  for (const auto& [lang, want] : cases) {
    SCOPED_TRACE(lang);
    s.program_env_extra = {"LANG=" + lang};
    double started = wall_time();
    ASSERT_FALSE(start_and_show().id.empty());
    auto report = wait_request(s, [&](const Request& r) { return r.time >= started && r.path == "/bar-texts"; });
    ASSERT_TRUE(report) << "the contacts page saw no title bar";
    std::string query = report->query;
    auto texts = nlohmann::json::parse(url_decoded(query.substr(query.find('=') + 1)), nullptr, false);
    EXPECT_EQ(texts, nlohmann::json(want)) << query;

    auto quit = quit_from_tray_menu(s);
    ASSERT_TRUE(quit) << quit.error();
  }
}

TEST_F(E2E, TitleBarButtonsDoWhatTheySay) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  // Refresh loads the home page again.
  double refreshed = wall_time();
  click_bar_button(w, 0);
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= refreshed && is_contacts(r); }, 10s))
      << "Refresh did not load the home page";

  // sway 1.7 never gives a Wayland window the maximised or the minimised
  // state (it has neither), so those two buttons are seen under X11 only.
  std::optional<XWindow> shown = w;
  if (!on_wayland()) {
    // Maximize toggles.
    click_bar_button(w, 2);
    auto big = wait_geometry(s, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(big) << "Maximize did not fill the screen";
    ASSERT_TRUE(wait_until([&] { return page_offset(*big).has_value(); }, 10s));
    click_bar_button(*big, 2);
    auto back = wait_geometry(s, 1280, 800);
    ASSERT_TRUE(back) << "the second Maximize did not restore the window";

    // Minimize iconifies; the tray brings it back.
    ASSERT_TRUE(wait_until([&] { return page_offset(*back).has_value(); }, 10s));
    click_bar_button(*back, 1);
    EXPECT_TRUE(wait_until([&] { return wm_state(w.id) == "Iconic"; }, 5s)) << "not minimised: " << wm_state(w.id);
    ASSERT_TRUE(activate(s.desktop, *item, 0, 0));
    shown = wait_mapped(s, true);
    ASSERT_TRUE(shown) << "Activate did not restore the minimised window";
  }

  // Close hides to the tray: no longer on screen, not iconic, still running.
  ASSERT_TRUE(wait_until([&] { return page_offset(*shown).has_value(); }, 10s));
  click_bar_button(*shown, 3);
  EXPECT_TRUE(wait_mapped(s, false)) << "Close did not hide the window";
  EXPECT_NE(wm_state(w.id), "Iconic");
  EXPECT_TRUE(alive(s.app));
  EXPECT_EQ(s.desktop.items.size(), 1u);
}

TEST_F(E2E, TheFramelessWindowMovesAndResizesByHand) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  // A drag on the bar's empty part moves the window.
  drag(w.x + 300, w.y + kBar / 2, w.x + 300 - 120, w.y + kBar / 2 - 90);
  auto moved = wait_moved(s, w.x - 120, w.y - 90);
  auto now = main_window(s);
  ASSERT_TRUE(moved) << "from " << w.x << "," << w.y << " to " << (now ? now->x : -1) << "," << (now ? now->y : -1);

  // A double click on it maximises and restores (sway 1.7 never gives a
  // Wayland window the maximised state: X11 only).
  std::optional<XWindow> back = moved;
  if (!on_wayland()) {
    double_click(moved->x + 300, moved->y + kBar / 2);
    auto big = wait_geometry(s, kScreenWidth, kScreenHeight);
    ASSERT_TRUE(big) << "double click did not maximise";
    // A pause first, as a person makes: a press within the double-click time of
    // the last one counts as a triple click.
    settle(800ms);
    double_click(big->x + 300, big->y + kBar / 2);
    back = wait_geometry(s, 1280, 800);
    ASSERT_TRUE(back) << "double click did not restore";
  }

  // The right edge resizes. Read at rest: under Wayland the compositor's
  // resize starts where the pointer is when the program asks for it, so the
  // edge may stop short of the hand by the steps before, up to 24 pixels, as
  // in the window-place tests (seen: 1371 for 1382 with other suites beside).
  drag(back->x + back->width - 2, back->y + 400, back->x + back->width + 100, back->y + 400);
  int short_by = on_wayland() ? 24 : 6;
  auto wider = wait_at_rest(s, [&](const XWindow& now, const XWindow& before) {
    return now.width == before.width && now.width >= 1382 - short_by && now.width <= 1382 + 6;
  }, 10s);
  auto last = main_window(s);
  EXPECT_TRUE(wider) << "width " << (last ? last->width : -1);
  EXPECT_EQ(wider ? wider->height : 0, 800);
}

TEST_F(E2E, AWindowHiddenToTheTrayComesBackWhereItWas) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  drag(w.x + 300, w.y + kBar / 2, w.x + 300 - 150, w.y + kBar / 2 - 100);
  auto moved = wait_moved(s, w.x - 150, w.y - 100);
  ASSERT_TRUE(moved);

  // Under Wayland the compositor places a window shown again: there only its
  // size is the program's to keep.
  click_bar_button(*moved, 3);  // Close: to the tray
  ASSERT_TRUE(wait_mapped(s, false));
  ASSERT_TRUE(activate(s.desktop, *item, 0, 0));
  ASSERT_TRUE(wait_mapped(s, true));
  std::optional<XWindow> back;
  EXPECT_TRUE(wait_until(
      [&] {
        return (back = main_window(s)) && back->width == moved->width && back->height == moved->height &&
               (on_wayland() || (back->x == moved->x && back->y == moved->y));
      },
      5s))
      << "hidden at " << moved->x << "," << moved->y << ", back at " << (back ? back->x : -1) << ","
      << (back ? back->y : -1);
  EXPECT_EQ(back ? back->width : 0, 1280);
  EXPECT_EQ(back ? back->height : 0, 800);
}

// Pop-ups from window.open (WebKitGTK reports them through the web view's
// "create" signal): about:blank does nothing, another site goes to the
// desktop's browser, the account provider loads in the main window.
TEST_F(E2E, PopUpsGoToTheMainWindowOrTheBrowser) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  // about:blank: nothing happens.
  double clicked = wall_time();
  ASSERT_TRUE(click_page(w, kPopupBlank));
  settle(2s);
  EXPECT_TRUE(opened_urls(s).empty());
  // (The page's own reports, of the press and of the bar, and the program's
  // update check, which follows the web app's first page, are the only requests.)
  EXPECT_FALSE(wait_request(s, [&](const Request& r) {
    return r.time >= clicked && r.path != "/press" && r.path != "/bar-texts" && r.host != "releases.rolodeck.app";
  }, 100ms));

  // Another site: the desktop's browser gets it; the web view does not load it.
  ASSERT_TRUE(click_page(w, kPopupOtherSite));
  EXPECT_TRUE(wait_until([&] { return !opened_urls(s).empty(); }, 10s)) << "no address reached the browser";
  EXPECT_EQ(opened_urls(s), std::vector<std::string>{"https://www.example.org/"});
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.host == "www.example.org"; }, 100ms));

  // The account provider: loads in the main window, no second window.
  ASSERT_TRUE(click_page(w, kPopupProvider));
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.host == "idmsa.apple.com" && r.path == "/popup"; }, 10s))
      << "the account provider's page was not loaded";
  EXPECT_TRUE(wait_until(
      [&] {
        auto screen = capture();
        return screen && near_colour(screen->at(w.x + w.width / 2, w.y + w.height / 2), kProviderBackground);
      },
      10s))
      << "the main window does not show the account provider's page";
  int windows = 0;
  for (const auto& id : find_windows(".", s.app))
    if (auto info = window_info(id); info && info->viewable) ++windows;
  EXPECT_EQ(windows, 1) << "a second window was opened";
  EXPECT_EQ(opened_urls(s).size(), 1u);
  shot("provider");
}

// The window shows the web app's own sites only. A clicked link to another
// site that targets the whole window goes to the browser, and no request
// leaves for that site.
TEST_F(E2E, ClickedLinkToAnotherSiteForTheWholeWindowGoesToTheBrowser) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  ASSERT_TRUE(click_page(w, kTopLink));
  EXPECT_TRUE(wait_until([&] { return !opened_urls(s).empty(); }, 10s)) << "the link did not reach the browser";
  EXPECT_EQ(opened_urls(s), std::vector<std::string>{"https://www.example.org/top"});
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.host == "www.example.org"; }, 100ms))
      << "a request reached the other site";
  // The page is still there to click.
  ASSERT_TRUE(click_page(w, kTouchCookie));
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/touch"; }, 10s));
}

// A page's script that sends the top document to another site with no click
// changes nothing: no request leaves for that site, and the window keeps the
// contacts page.
TEST_F(E2E, PageScriptCannotTakeTheWindowToAnotherSite) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  ASSERT_TRUE(click_page(w, kGoWander));
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/wander-tried"; }, 15s))
      << "the page's script did not run";
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.host == "www.example.org"; }, 3s))
      << "a request reached the other site";
  EXPECT_TRUE(opened_urls(s).empty()) << "something unclicked reached the browser";
  auto screen = capture();
  ASSERT_TRUE(screen);
  std::uint32_t pixel = screen->at(w.x + 700, w.y + 700);
  EXPECT_TRUE(near_colour(pixel, kContactsBackground)) << "the window left the contacts page: " << std::hex << pixel;
}

// A pop-up that a page's script opens with no click is not loaded, even on the
// sign-in host.
TEST_F(E2E, UnclickedPopUpIsNotLoadedEvenOnTheSignInHost) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  ASSERT_TRUE(click_page(w, kGoUnclickedPopup));
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/popup-tried"; }, 15s))
      << "the page's script did not run";
  EXPECT_FALSE(wait_request(s, [](const Request& r) { return r.path == "/unclicked"; }, 3s))
      << "the unclicked pop-up was loaded";
  EXPECT_TRUE(opened_urls(s).empty());
  auto screen = capture();
  ASSERT_TRUE(screen);
  std::uint32_t pixel = screen->at(w.x + 700, w.y + 700);
  EXPECT_TRUE(near_colour(pixel, kContactsBackground)) << "the window left the contacts page: " << std::hex << pixel;
}

// The web app's bare root page goes back to the contacts page, but only when
// signed in.
TEST_F(E2E, RootPageReturnsToContactsWhenSignedIn) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  double signed_out_click = wall_time();
  ASSERT_TRUE(click_page(w, kGoRoot));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= signed_out_click && r.path == "/"; }));
  EXPECT_FALSE(wait_request(
      s, [&](const Request& r) { return r.time >= signed_out_click && is_contacts(r); }, 3s))
      << "a signed-out root page was sent to the contacts page";

  // Back home through the tray's Refresh, sign in, and try again.
  ASSERT_TRUE(wait_tray_item(s));
  ASSERT_TRUE(choose(s, "Refresh"));
  ASSERT_TRUE(click_page(w, kSignInButton));
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return is_contacts(r) && has_cookie(r, kAuthCookie); }));
  double signed_in_click = wall_time();
  ASSERT_TRUE(click_page(w, kGoRoot));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= signed_in_click && r.path == "/"; }));
  EXPECT_TRUE(wait_request(
      s, [&](const Request& r) { return r.time >= signed_in_click && is_contacts(r); }, 10s))
      << "the signed-in root page did not return to the contacts page";
}

TEST_F(E2E, MainlandHostIsRememberedForTheNextStart) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  ASSERT_TRUE(click_page(w, kGoMainland));
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.host == "www.icloud.com.cn" && r.path == "/contacts"; }));
  auto settings = [&] { return read_file(s.app_data() / "settings.json"); };
  EXPECT_TRUE(wait_until([&] { return settings().find("\"icloudHost\": \"www.icloud.com.cn\"") != std::string::npos; }, 10s))
      << settings();

  ASSERT_TRUE(choose(s, "Quit"));
  ASSERT_EQ(wait_exit(s.app, 15s), 0);
  double restarted = wall_time();
  ASSERT_TRUE(start_app(s));
  auto first = wait_request(s, [&](const Request& r) { return r.time >= restarted && r.path == "/contacts"; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->host, "www.icloud.com.cn");
}

// A frame of another site inside a web app page goes for the top with a
// blob: page of its own: from the user's click inside it (blob:https://
// www.example.org/...), then sandboxed with allow-top-navigation and no click
// (blob:null/...). The window keeps the web app's page.
TEST_F(E2E, AnotherSitesFrameCannotPutItsBlobPageAtTheTop) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto shown_or_still_here = [](const std::string& how) {
    return [how](const Request& r) {
      return r.path == "/blob-shown" || (r.path == "/still-here" && r.query == "after=" + how);
    };
  };
  auto blob_shown = [&] {
    std::string shown;
    for (const auto& r : read_requests(s.request_log()))
      if (r.path == "/blob-shown") shown += r.query + " ";
    return shown;
  };
  // The frame is on screen: its page's colour where the page puts it.
  auto frame_shown = [&] {
    auto offset = page_offset(w);
    auto screen = capture();
    return offset && screen &&
           near_colour(screen->at(w.x + kBlobFrame.cx(), w.y + *offset + kBlobFrame.cy()), kOtherSiteBackground);
  };
  ASSERT_TRUE(click_page(w, kGoBlobFrames));
  ASSERT_TRUE(wait_until(frame_shown, 20s)) << "no frame on screen";
  ASSERT_TRUE(click_page(w, kBlobFrame));
  ASSERT_TRUE(wait_request(s, shown_or_still_here("clicked"), 20s)) << "presses the page saw:\n" << presses(s);
  ASSERT_EQ(blob_shown(), "") << "the frame's blob: page was shown at the top";

  ASSERT_TRUE(click_page(w, kBlobFramesNext));
  ASSERT_TRUE(wait_request(s, shown_or_still_here("sandboxed"), 20s)) << "the sandboxed frame never tried";
  EXPECT_EQ(blob_shown(), "") << "the sandboxed frame's blob: page was shown at the top";
}

// A page's script sends the window to the web app's page over plain http:
// it is loaded over https (the stand-in serves https only).
TEST_F(E2E, PlainHttpOfTheWebAppLoadsOverHttps) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kGoPlainHttp));
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/contacts" && r.query == "plain=1"; }, 20s))
      << "the page over http was not loaded over https";
}

// A page restyles the title bar (Close invisible and as large as the page)
// and gives Close the focus: the user's next Space and a click on the page
// stay the page's, and the bar's own Close still works.
TEST_F(E2E, APageCannotRestyleOrFocusTheTitleBar) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kGoRestyle));
  auto restyled = wait_request(s, [](const Request& r) { return r.path == "/restyled"; }, 20s);
  ASSERT_TRUE(restyled) << "the page never found the bar";
  EXPECT_EQ(restyled->query, "close=none") << "the page found the bar's Close";
  auto hidden = [&] {
    auto now = main_window(s);
    return !now || !now->viewable;
  };
  auto requested = [&](const std::function<bool(const Request&)>& match) {
    auto all = read_requests(s.request_log());
    return std::any_of(all.begin(), all.end(), match);
  };

  key("space");
  ASSERT_TRUE(wait_until([&] {
    return hidden() || requested([](const Request& r) { return r.path == "/key" && r.query == "key=%20"; });
  }, 10s)) << "Space reached neither the page nor the bar";
  ASSERT_FALSE(hidden()) << "Space on the page's focus hid the window";

  double pressed = wall_time();
  ASSERT_TRUE(click_page(w, kStatus));
  ASSERT_TRUE(wait_until([&] {
    return hidden() || requested([&](const Request& r) {
             return r.time >= pressed && r.path == "/press" && r.query.find("target=%23status") != std::string::npos;
           });
  }, 10s))
      << "the click reached neither the page nor the bar:\n" << presses(s);
  ASSERT_FALSE(hidden()) << "a click on the page hid the window";

  auto shown = main_window(s);
  ASSERT_TRUE(shown);
  click_bar_button(*shown, 3);
  EXPECT_TRUE(wait_mapped(s, false)) << "the bar's own Close did not hide the window";
}

// The page scales itself fourfold from its top right corner, the title bar
// with it, so that its Close reaches far below the bar's 28 pixels: a press
// there is not taken for Close; one inside the 28 pixels still is.
TEST_F(E2E, APressBelowTheBarsStripIsNeverTheBarsClose) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(click_page(w, kGoScale));
  auto scaled = wait_request(s, [](const Request& r) { return r.path == "/scaled"; }, 20s);
  ASSERT_TRUE(scaled) << "the page did not scale itself";
  int bottom = std::stoi(scaled->query.substr(scaled->query.find('=') + 1));
  ASSERT_GT(bottom, 3 * kBar) << "the bar did not grow with the page";
  auto hidden = [&] {
    auto now = main_window(s);
    return !now || !now->viewable;
  };
  // Where the grown Close is drawn: the right-most quarter of the buttons,
  // at three times the bar's own height.
  double grown = bottom / static_cast<double>(kBar);
  double pressed = wall_time();
  paced_click(w.x + w.width - static_cast<int>(grown * kButtonWidth / 2), w.y + 3 * kBar);
  ASSERT_TRUE(wait_until([&] {
    if (hidden()) return true;
    for (const auto& r : read_requests(s.request_log()))
      if (r.time >= pressed && r.path == "/press") return true;
    return false;
  }, 10s)) << "the press reached neither the page nor the bar";
  ASSERT_FALSE(hidden()) << "a press below the bar's strip hid the window";

  click_bar_button(w, 3);
  EXPECT_TRUE(wait_mapped(s, false)) << "Close pressed inside the bar's strip did not hide the window";
}

}  // namespace
}  // namespace e2e
