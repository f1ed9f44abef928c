// What a desktop program keeps between starts and takes from the keyboard:
// the window's place and size, the page zoom, and the shortcut keys.
#include <fstream>

#include <nlohmann/json.hpp>

#include "display_wayland.hpp"
#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;
using nlohmann::json;

constexpr int kBar = 28;

fs::path settings_file(const Session& s) { return s.app_data() / "settings.json"; }

std::optional<json> settings(const Session& s) {
  auto doc = json::parse(read_file(settings_file(s)), nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The main window once it is on screen at that rectangle (or that size
// alone), or nothing.
std::optional<XWindow> wait_window(const Session& s, std::optional<std::pair<int, int>> at, int width, int height) {
  std::optional<XWindow> w;
  auto there = [&] {
    return w && w->viewable && (!at || (w->x == at->first && w->y == at->second)) && w->width == width &&
           w->height == height;
  };
  wait_until([&] {
    w = main_window(s);
    return there();
  }, 10s);
  return there() ? w : std::nullopt;
}

std::optional<XWindow> wait_rect(const Session& s, int x, int y, int width, int height) {
  return wait_window(s, std::pair{x, y}, width, height);
}

std::optional<XWindow> wait_size(const Session& s, int width, int height) {
  return wait_window(s, std::nullopt, width, height);
}

// The main window at rest after a drag on its right edge that should have
// made it `width` wide, its place unchanged: up to `slack` wider under
// Wayland, and narrower than before in any case.
std::optional<XWindow> wait_resized(const Session& s, int x, int y, int width, int height, int slack) {
  return wait_at_rest(s, [&](const XWindow& w, const XWindow& before) {
    return w.viewable && w.x == x && w.y == y && w.height == height && w.width == before.width && w.width >= width &&
           w.width <= width + slack;
  }, 10s);
}

// The main window at rest after a drag on the bar that should have brought
// it to x, y: the same rectangle at two looks in a row, as the compositor may
// still be applying the hand's last steps. Under Wayland the compositor's move
// starts where the pointer is when the program asks for it, once the press
// has travelled past the drag threshold: the window then trails the hand by
// up to `trail` there.
std::optional<XWindow> wait_moved(const Session& s, int x, int y, int width, int height, int trail) {
  return wait_at_rest(s, [&](const XWindow& w, const XWindow& before) {
    return w.x == before.x && w.y == before.y && w.width == before.width && w.height == before.height &&
           w.viewable && std::abs(w.x - x) <= trail && std::abs(w.y - y) <= trail && w.width == width &&
           w.height == height;
  }, 10s);
}

std::string rect_text(const std::optional<XWindow>& w) {
  if (!w) return "no window";
  return std::to_string(w->x) + "," + std::to_string(w->y) + " " + std::to_string(w->width) + "x" +
         std::to_string(w->height);
}

bool quit_by_keys(Session& s) {
  key("ctrl+q");
  auto status = wait_exit(s.app, 15s);
  s.app = -1;
  return status == 0;
}

// Under Wayland the compositor places the window (sway centres it, as the
// program does under X11): the size comes back, the place is not the
// program's to read or restore.
TEST_F(E2E, TheWindowOpensWhereItWasMovedAndResizedTo) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  EXPECT_EQ(rect_text(w), "160,200 1280x800") << "the first start is centred";
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  drag(w.x + 300, w.y + kBar / 2, w.x + 300 - 100, w.y + kBar / 2 - 150);
  // GTK's drag threshold of 8 and the steps the hand makes before the
  // compositor takes over: more of them on a busy machine.
  auto moved = wait_moved(s, 60, 50, 1280, 800, on_wayland() ? 48 : 0);
  ASSERT_TRUE(moved) << rect_text(main_window(s));
  drag(moved->x + 1280 - 2, moved->y + 400, moved->x + 1280 - 2 - 200, moved->y + 400);  // the right edge
  // Under Wayland the compositor's resize, like its move, starts where the
  // pointer is when the program asks for it: the edge may stop short of the
  // hand by the steps before (seen: 1090 for 1080, and 1110 with a dozen
  // suites running beside it). Half the drag at least is the window's.
  auto resized = on_wayland() ? wait_resized(s, moved->x, moved->y, 1080, 800, 100)
                              : wait_rect(s, moved->x, moved->y, 1080, 800);
  ASSERT_TRUE(resized) << rect_text(main_window(s));
  shot("moved");

  ASSERT_TRUE(quit_by_keys(s)) << "Ctrl+Q did not end the program with status 0";
  auto saved = settings(s);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["windowState"],
            (on_wayland() ? json{{"width", resized->width}, {"height", 800}, {"maximized", false}}
                          : json::parse(R"({"x":60,"y":50,"width":1080,"height":800,"maximized":false})")))
      << saved->dump();

  ASSERT_TRUE(start_app(s));
  auto again = on_wayland() ? wait_size(s, resized->width, 800) : wait_rect(s, 60, 50, 1080, 800);
  EXPECT_TRUE(again) << "started again at " << rect_text(main_window(s));
  shot("restarted");
}

TEST_F(E2E, AMaximisedWindowStartsMaximisedAndARectangleOffEveryMonitorStartsCentred) {
  fs::create_directories(s.app_data());
  std::ofstream(settings_file(s)) << R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false,
    "windowState": {"x": 3000, "y": -2000, "width": 900, "height": 600, "maximized": false}})";
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  // Its own size, centred; under Wayland the compositor places it.
  EXPECT_TRUE(on_wayland() ? wait_size(s, 900, 600) : wait_rect(s, 350, 300, 900, 600)) << rect_text(main_window(s));
  SKIP_ON_WAYLAND("sway 1.7 never gives a Wayland window the maximised state (it has tiling and fullscreen, no maximise)");
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  // Maximised by a double click on the bar, then quit: the next start is maximised.
  double_click(w.x + 300, w.y + kBar / 2);
  ASSERT_TRUE(wait_rect(s, 0, 0, kScreenWidth, kScreenHeight)) << rect_text(main_window(s));
  settle(500ms);
  ASSERT_TRUE(quit_by_keys(s));
  auto saved = settings(s);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["windowState"], json::parse(R"({"x":350,"y":300,"width":900,"height":600,"maximized":true})"))
      << saved->dump();

  ASSERT_TRUE(start_app(s));
  EXPECT_TRUE(wait_rect(s, 0, 0, kScreenWidth, kScreenHeight)) << rect_text(main_window(s));
  // Unmaximised, it goes back to the remembered rectangle.
  auto big = main_window(s);
  ASSERT_TRUE(big);
  ASSERT_TRUE(wait_until([&] { return page_offset(*big).has_value(); }, 20s));
  double_click(300, kBar / 2);
  EXPECT_TRUE(wait_rect(s, 350, 300, 900, 600)) << rect_text(main_window(s));
}

// The status strip is 50 CSS pixels high from y = 60 of the page, which
// starts below the 28-pixel bar: at 100 % the window's row 200 is below the
// strip, at 200 % (bar and strip twice as large) inside it.
bool zoomed_in(const XWindow& w) {
  auto screen = capture();
  if (!screen) return false;
  auto c = screen->at(w.x + 200, w.y + 200);
  return near_colour(c, kSignedOutColour) || near_colour(c, kSignedInColour);
}

std::optional<double> saved_zoom(const Session& s) {
  auto doc = settings(s);
  if (!doc || !doc->contains("zoom") || !(*doc)["zoom"].is_number()) return std::nullopt;
  return (*doc)["zoom"].get<double>();
}

TEST_F(E2E, KeysAndTheWheelZoomThePageAndTheZoomIsRemembered) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  click(w.x + 1100, w.y + 760);  // the page's empty background: the focus is in the window
  ASSERT_FALSE(zoomed_in(w));

  for (int i = 0; i < 5; ++i) key("ctrl+plus");  // 110, 125, 150, 175, 200 %
  EXPECT_TRUE(wait_until([&] { return saved_zoom(s) == 2.0; }, 5s)) << saved_zoom(s).value_or(-1);
  EXPECT_TRUE(wait_until([&] { return zoomed_in(w); }, 5s)) << "the page is not drawn larger";
  shot("zoom-200");

  key("ctrl+0");
  EXPECT_TRUE(wait_until([&] { return saved_zoom(s) == 1.0; }, 5s));
  EXPECT_TRUE(wait_until([&] { return !zoomed_in(w); }, 5s));

  // Ctrl+wheel: a notch up zooms in a step, a notch down out.
  ctrl_wheel(w.x + 1100, w.y + 760, 2);
  EXPECT_TRUE(wait_until([&] { return saved_zoom(s) == 1.25; }, 5s)) << saved_zoom(s).value_or(-1);
  key("ctrl+minus");
  EXPECT_TRUE(wait_until([&] { return saved_zoom(s) == 1.1; }, 5s)) << saved_zoom(s).value_or(-1);
  for (int i = 0; i < 4; ++i) key("ctrl+plus");  // 125, 150, 175, 200 %
  ASSERT_TRUE(wait_until([&] { return saved_zoom(s) == 2.0; }, 5s)) << saved_zoom(s).value_or(-1);

  ASSERT_TRUE(quit_by_keys(s));
  ASSERT_TRUE(start_app(s));
  auto again = wait_mapped(s, true, 30s);
  ASSERT_TRUE(again);
  EXPECT_TRUE(wait_until([&] { return zoomed_in(*again); }, 20s)) << "the zoom is not remembered";
  shot("zoom-restarted");
}

TEST_F(E2E, CtrlWHidesToTheTrayAndF5ReloadsAndTypingStaysWithThePage) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  // Typing in the page's field, Ctrl+A included, is the page's.
  ASSERT_TRUE(click_page(w, kNoteField));
  type_text("hello");
  key("ctrl+a");
  type_text("qwr");
  EXPECT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/note" && r.query == "text=qwr"; }, 10s))
      << "the field did not get the keys";

  double before = wall_time();
  key("F5");
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= before && r.path == "/contacts"; }, 15s))
      << "F5 did not reload";
  before = wall_time();
  key("ctrl+r");
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= before && r.path == "/contacts"; }, 15s))
      << "Ctrl+R did not reload";

  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  key("ctrl+w");
  EXPECT_TRUE(wait_mapped(s, false)) << "Ctrl+W did not hide the window";
  EXPECT_TRUE(alive(s.app));
}

// The physical keys of the shortcuts, as the US keyboard the session starts
// with has them; read before a layout switch, which may leave them no Latin
// keysym.
struct ShortcutKeys {
  unsigned ctrl = keycode_of("Control_L"), r = keycode_of("r"), minus = keycode_of("minus"), w = keycode_of("w"),
           q = keycode_of("q");
};

// Ctrl+R reloads, Ctrl+minus zooms out, Ctrl+W hides the window to the tray
// and, once a second launch has brought it back, Ctrl+Q ends the program. The
// keys are pressed on the physical keys, the group left as it is.
void expect_shortcut_keys_work(Session& s, const XWindow& w, const ShortcutKeys& keys) {
  click(w.x + 1100, w.y + 760);  // the page's empty background: the focus is in the window

  double before = wall_time();
  ASSERT_TRUE(press_keys({keys.ctrl, keys.r}));
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= before && r.path == "/contacts"; }, 15s))
      << "Ctrl+R did not reload";
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));

  ASSERT_TRUE(press_keys({keys.ctrl, keys.minus}));
  EXPECT_TRUE(wait_until([&] { return saved_zoom(s) == 0.9; }, 5s)) << saved_zoom(s).value_or(-1);

  ASSERT_TRUE(press_keys({keys.ctrl, keys.w}));
  EXPECT_TRUE(wait_mapped(s, false)) << "Ctrl+W did not hide the window";
  ASSERT_TRUE(alive(s.app));

  // A second launch brings the window back; Ctrl+Q then ends the program.
  pid_t first = s.app;
  auto second = start_app(s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(wait_exit(*second, 20s), 0);
  s.app = first;
  auto shown = wait_mapped(s, true, 15s);
  ASSERT_TRUE(shown);
  click(shown->x + 1100, shown->y + 760);
  ASSERT_TRUE(press_keys({keys.ctrl, keys.q}));
  EXPECT_EQ(wait_exit(s.app, 15s), 0) << "Ctrl+Q did not end the program";
  s.app = -1;
}

// Under a Russian layout beside a Latin one, the shortcut keys are the keys
// that carry them in the Latin layout, as in every GTK program: a user with
// the Russian group active presses Ctrl and the key of "w" (which types "ц"
// there). Under X11 the Russian group is switched to after the US one; the
// Wayland session's keyboard types in its first layout, so there the Russian
// one comes first and the Latin one after it.
TEST_F(E2E, TheShortcutKeysWorkUnderANonLatinLayout) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  ShortcutKeys keys;
  auto typed = on_wayland() ? switch_keyboard("ru,us", 0, "w") : switch_keyboard("us,ru", 1, "w");
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_EQ(*typed, "Cyrillic_tse") << "the Russian group is not the active one";
  expect_shortcut_keys_work(s, w, keys);
}

// With the Russian layout alone no group of the keymap types a Latin letter:
// the shortcuts are read by the key's place, the key of "w" on a US keyboard
// being Ctrl+W, as in the browsers.
TEST_F(E2E, TheShortcutKeysWorkByTheirPlaceWithNoLatinLayout) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
  ShortcutKeys keys;
  auto typed = switch_keyboard("ru", 0, "w");
  ASSERT_TRUE(typed) << typed.error();
  ASSERT_EQ(*typed, "Cyrillic_tse") << "the Russian layout is not the one in use";
  ASSERT_EQ(keycode_of("w"), 0u) << "some group of the keymap still types w";
  expect_shortcut_keys_work(s, w, keys);
}

// At a desktop scale of 2 the screen of 1600 x 1200 device pixels is 800 x 600
// of the toolkit's: the default size does not fit and the window fills it. The
// bar is 56 device pixels high (28 CSS pixels); a drag in it moves the window,
// the left edge resizes it and a double click on the bar maximises it. The
// scale is GDK_SCALE under X11, the output's under Wayland.
TEST_F(E2E, AtScaleTwoTheBarMovesAndMaximisesTheWindow) {
  if (on_wayland()) ASSERT_TRUE(wl::command("output HEADLESS-1 scale 2"));
  else s.program_env_extra = {"GDK_SCALE=2"};
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  EXPECT_EQ(rect_text(w), "0,0 1600x1200");
  // The status strip, CSS rows 88..138 below the top, is device rows 176..276.
  std::uint32_t seen = 0;
  ASSERT_TRUE(wait_until([&] {
    auto screen = capture();
    if (screen) seen = screen->at(w.x + 1400, w.y + 220);  // right of the strip's text
    return screen && near_colour(seen, kSignedOutColour);
  }, 60s, 500ms)) << "the page is not drawn at twice the size: " << rect_text(w) << " colour " << std::hex << seen;
  shot("scale-2");

  // Device rows 28..55 belong to the bar only at scale 2. A device pixel is
  // half a toolkit pixel: the move may round by one. Under Wayland the window
  // trails the hand by the drag threshold (8 toolkit pixels) and a step.
  drag(w.x + 600, w.y + 45, w.x + 600 + 200, w.y + 45 + 150);
  auto moved = wait_moved(s, w.x + 200, w.y + 150, w.width, w.height, on_wayland() ? 48 : 2);
  ASSERT_TRUE(moved) << rect_text(main_window(s));

  // The left edge, 6 toolkit pixels = 12 device pixels wide, resizes; the
  // right edge stays. Read at rest: under Wayland, as at scale 1, the
  // compositor's resize starts where the pointer is when the program asks for
  // it and may end short of the hand by the steps before, up to 24 toolkit
  // pixels (48 device pixels here); sway 1.7 may move the right edge by as
  // much (seen: 180,134 1600x1200 to 380,134 1410x1200, and 1420x1200 on a
  // slower run).
  int slack = on_wayland() ? 48 : 2;
  drag(moved->x + 4, moved->y + 600, moved->x + 4 + 200, moved->y + 600);
  auto narrower = wait_at_rest(s, [&](const XWindow& w, const XWindow& before) {
    return w.x == before.x && w.width == before.width && w.height == moved->height &&
           std::abs(w.x - (moved->x + 200)) <= slack && w.width <= moved->width - 200 + slack &&
           w.width >= moved->width - 200 - 2;
  }, 10s);
  EXPECT_TRUE(narrower) << "from " << rect_text(moved) << " to " << rect_text(main_window(s));
  // sway 1.7 never gives a Wayland window the maximised state.
  if (on_wayland()) return;
  settle(800ms);
  double_click(moved->x + 300, moved->y + 45);
  EXPECT_TRUE(wait_rect(s, 0, 0, kScreenWidth, kScreenHeight)) << "double click did not maximise: "
                                                                  << rect_text(main_window(s));
}

}  // namespace
}  // namespace e2e
