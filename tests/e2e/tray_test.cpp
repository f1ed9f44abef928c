// The tray shell of the real program as a desktop sees it: the item on the
// StatusNotifierWatcher, its menu through dbusmenu, Activate, close to tray,
// Start Minimised with its log-on entry and settings.json, a second launch,
// and Quit.
#include <signal.h>

#include <fstream>

#include "fixture.hpp"

namespace e2e {
namespace {

// settings.json as the program writes it once the web app has loaded on its
// global host (which it then remembers); after a Quit it also holds where the
// window was, here the centred default. Under Wayland the program cannot know
// its window's place: the record holds the size and state alone.
std::string settings_file(bool start_minimised, bool after_quit = false) {
  std::string place = on_wayland() ? "\n" : ",\n    \"x\": 160,\n    \"y\": 200\n";
  return std::string("{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": ") +
         (start_minimised ? "true" : "false") + ",\n  \"icloudHost\": \"www.icloud.com\"" +
         (after_quit ? ",\n  \"windowState\": {\n    \"height\": 800,\n    \"maximized\": false,\n    \"width\": 1280" +
                           place + "  }"
                     : "") +
         "\n}";
}

fs::path autostart_entry(const Session& s) { return s.config_home / "autostart" / "app.rolodeck.Rolodeck.desktop"; }

// The Exec value of a desktop entry without its quotes: a lone program path
// with no arguments gives that path.
std::string exec_line(const std::string& entry) {
  auto at = entry.find("\nExec=");
  if (at == std::string::npos) return "";
  std::string value = entry.substr(at + 6, entry.find('\n', at + 1) - at - 6);
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return value;
  std::string out;
  for (std::size_t i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::optional<MenuEntry> wait_menu_entry(Session& s, const std::string& label, int toggle_state) {
  std::optional<MenuEntry> found;
  wait_until(
      [&] {
        auto menu = tray_menu(s);
        const MenuEntry* e = menu ? find_entry(*menu, label) : nullptr;
        if (e) found = *e;
        return e && e->toggle_state == toggle_state;
      },
      5s, 100ms);
  return found;
}

TEST_F(E2E, TrayItemRegistersWithItsMenu) {
  ASSERT_FALSE(start_and_show().id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item) << "no item registered with the StatusNotifierWatcher";
  auto props = read_item(s.desktop, *item);
  ASSERT_TRUE(props);
  EXPECT_EQ(props->id, "main-tray");
  EXPECT_EQ(props->tooltip_title, "Rolodeck");
  EXPECT_EQ(props->icon_width, 32);
  EXPECT_EQ(props->icon_height, 32);
  EXPECT_EQ(props->icon_bytes, 32u * 32u * 4u);
  // The panel draws the pixmap over its own ground: around the rounded tile
  // it must see through, in the tile's middle not at all.
  if (props->icon_argb.size() == 32u * 32u * 4u) {
    auto alpha = [&](int x, int y) { return props->icon_argb[(static_cast<std::size_t>(y) * 32 + x) * 4]; };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0) << x << "," << y;
    EXPECT_EQ(alpha(16, 16), 255);
  }

  auto menu = read_menu(s.desktop, *item, props->menu);
  ASSERT_TRUE(menu) << menu.error();
  EXPECT_EQ(menu_outline(*menu),
            (std::vector<std::string>{"Show Rolodeck", "---", "Start Minimised [ ]", "---", "Refresh", "Sign Out", "---",
                                      "Check for Updates", "Version 2.0.6 (disabled)", "Quit"}));

  // A fresh start writes the defaults; the web app's host joins them.
  EXPECT_TRUE(wait_until([&] { return read_file(s.app_data() / "settings.json") == settings_file(false); }, 10s))
      << read_file(s.app_data() / "settings.json");
}

// The item comes to a panel that starts after the program.
class E2ELatePanel : public E2E {
  SessionOptions options() const override { return {.watcher = false}; }
};

// Where no panel shows the icon, the window manager's close minimises the
// window to the task bar, from where the user brings it back.
void expect_close_minimises(Session& s, const XWindow& w) {
  alt_f4(w);
  EXPECT_TRUE(wait_until([&] { return iconic(w.id); }, 10s))
      << "Alt+F4 did not minimise the window: " << xprop(w.id, "WM_STATE");
  EXPECT_TRUE(alive(s.app));
}

// Once a panel shows the icon, the close goes to the tray again: the icon
// brings the window back and the close hides it.
void expect_close_hides_once_a_panel_shows_the_icon(Session& s) {
  auto item = wait_tray_item(s, 10s);
  ASSERT_TRUE(item) << "the item did not register with the watcher";
  ASSERT_TRUE(activate(s.desktop, *item, 10, 10));
  auto shown = wait_mapped(s, true);
  ASSERT_TRUE(shown) << "Activate did not bring the window back";
  ASSERT_TRUE(wait_until([&] { return !iconic(shown->id); }, 5s));
  alt_f4(*shown);
  EXPECT_TRUE(wait_mapped(s, false)) << "the close did not hide the window";
  EXPECT_FALSE(iconic(shown->id)) << "hidden, yet left in the task bar";
  EXPECT_TRUE(alive(s.app));
}

TEST_F(E2ELatePanel, TrayItemRegistersWithAWatcherThatAppearsLater) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this checks");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  expect_close_minimises(s, w);
  ASSERT_TRUE(own_watcher(s.desktop));
  expect_close_hides_once_a_panel_shows_the_icon(s);
}

// GNOME's own watcher with no tray extension: a watcher, but no host.
class E2EHostlessWatcher : public E2E {
  SessionOptions options() const override { return {.tray_host = false}; }
};

TEST_F(E2EHostlessWatcher, CloseMinimisesUntilAHostRegisters) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this checks");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  expect_close_minimises(s, w);
  register_tray_host(s.desktop);
  expect_close_hides_once_a_panel_shows_the_icon(s);
}

// The panel ends (a crash) while the window waits in its tray, and its
// watcher, a program of its own, lives on: the window comes back minimised,
// where the user finds it in the task bar. Some watchers tell the change of
// IsStatusNotifierHostRegistered, others say nothing and are asked again.
TEST_F(E2E, APanelThatEndsUnderItsWatcherGivesTheWindowBack) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this checks");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  for (bool tell : {true, false}) {
    SCOPED_TRACE(tell ? "the watcher tells" : "the watcher says nothing");
    // Close goes to the tray once the program knows a panel shows the icon.
    ASSERT_TRUE(wait_until([&] { return count(app_log(s), "a panel shows the icon") == (tell ? 1 : 2); }, 10s))
        << app_log(s);
    alt_f4(w);
    ASSERT_TRUE(wait_mapped(s, false)) << "Close did not hide the window to the tray";
    tray_host_gone(s.desktop, tell);
    ASSERT_TRUE(wait_until([&] { return iconic(w.id); }, 45s)) << "the window stayed in a tray that no panel shows";
    // A panel again; the user brings the window back from the task bar.
    register_tray_host(s.desktop);
    (void)run({"xdotool", "windowactivate", w.id});
    ASSERT_TRUE(wait_until([&] { return !iconic(w.id) && active_window() == w.id; }, 10s));
  }
}

// A real panel that nobody here wrote: waybar under sway, its tray being its
// own StatusNotifierWatcher and host. It draws the icon from the item's
// pixmap, calls Activate on a left click, and opens the dbusmenu menu itself
// on a right click.
class E2EWaybar : public E2E {
 protected:
  SessionOptions options() const override { return {.watcher = false}; }
  void TearDown() override {
    if (waybar > 0) stop_process(waybar, 3s);
    E2E::TearDown();
  }

  // waybar on the output's top edge, white, with only its tray, whose icons
  // are drawn at 32 pixels: the item's own size.
  Status start_waybar() {
    fs::path config = s.root / "waybar.json", style = s.root / "waybar.css";
    std::ofstream(config) << R"({"layer": "top", "position": "top", "height": 40, "modules-right": ["tray"],)"
                          << R"( "tray": {"icon-size": 32, "spacing": 8}})";
    std::ofstream(style) << "* { border: none; border-radius: 0; min-height: 0; }\n"
                            "window#waybar { background: #ffffff; }\n#tray { padding: 0 40px; }\n";
    auto pid = spawn({"waybar", "-c", config.string(), "-s", style.string()},
                     {"PATH=/usr/bin:/bin", "HOME=" + s.home.string(), "XDG_RUNTIME_DIR=" + s.runtime.string(),
                      "WAYLAND_DISPLAY=" + s.display, "DBUS_SESSION_BUS_ADDRESS=" + s.bus_address,
                      "NO_AT_BRIDGE=1"},
                     s.root / "waybar.log");
    if (!pid) return std::unexpected(pid.error());
    waybar = *pid;
    return {};
  }

  // Where the bar draws the icon: the box of the tile's blue in its strip.
  std::optional<XWindow> icon_on_bar() {
    auto strip = grab_area(0, 0, kScreenWidth, 40);
    if (!strip) return std::nullopt;
    int left = kScreenWidth, right = -1, top = 40, bottom = -1;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < kScreenWidth; ++x) {
        std::uint32_t c = strip->at(x, y);
        int r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff;
        if (b < 150 || r > 120 || b - r < 100 || g > b) continue;  // the tile's blue, top to bottom
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
    if (right < 0) return std::nullopt;
    return XWindow{"icon", true, left, top, right - left + 1, bottom - top + 1};
  }

  // Where the menu that waybar opened under the icon shows its last entry:
  // the lowest line of text in the light box that hangs below the bar (its
  // separators are thin lines across it).
  std::optional<std::pair<int, int>> last_menu_entry(const XWindow& icon) {
    int right = std::min(kScreenWidth, icon.x + icon.width + 40), left = std::max(0, right - 300);
    auto area = grab_area(left, 0, right - left, 500);
    if (!area) return std::nullopt;
    auto light = [](std::uint32_t c) { return (c >> 16) > 0xd0 && ((c >> 8) & 0xff) > 0xd0 && (c & 0xff) > 0xd0; };
    // The menu hangs from the pointer on the icon; its texts end well left of that.
    int column = icon.x + 2 - left, bottom = 40;
    for (int y = 41, dark_run = 0; y < area->height && dark_run < 3; ++y) {
      dark_run = light(area->at(column, y)) ? 0 : dark_run + 1;
      if (dark_run == 0) bottom = y;
    }
    if (bottom < 80) return std::nullopt;  // no menu below the bar
    // The box's sides, on its last row, below the text.
    int box_left = column, box_right = column;
    while (box_left > 0 && light(area->at(box_left - 1, bottom))) --box_left;
    while (box_right + 1 < area->width && light(area->at(box_right + 1, bottom))) ++box_right;
    for (int y = bottom; y > 40; --y)
      for (int x = box_left; x <= box_right; ++x) {
        std::uint32_t c = area->at(x, y);
        if ((c >> 16) < 0x70 && ((c >> 8) & 0xff) < 0x70 && (c & 0xff) < 0x70) return std::pair{left + x + 12, y - 5};
      }
    return std::nullopt;
  }

  pid_t waybar = -1;
};

TEST_F(E2EWaybar, WaybarShowsTheIconAndItsMenuWorks) {
  if (!on_wayland()) GTEST_SKIP() << "waybar is a panel of Wayland compositors; the Wayland run has it";
  ASSERT_TRUE(start_waybar());
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return app_log(s).find("a panel shows the icon") != std::string::npos; }, 20s))
      << "the program did not find waybar's tray\n" << read_file(s.root / "waybar.log");
  std::optional<XWindow> icon;
  ASSERT_TRUE(wait_until([&] { return (icon = icon_on_bar()) && icon->width >= 24; }, 15s))
      << "waybar draws no icon";
  shot("waybar");
  // Around the rounded tile the panel's own white shows through.
  auto corner = grab_area(icon->x, icon->y, 2, 2);
  ASSERT_TRUE(corner);
  EXPECT_TRUE(near_colour(corner->at(0, 0), 0xffffff, 30)) << "the icon's corner is " << std::hex << corner->at(0, 0);

  // Close to the tray; a left click on the icon brings the window back.
  alt_f4(w);
  ASSERT_TRUE(wait_mapped(s, false)) << "Close did not hide the window to waybar's tray";
  click(icon->x + icon->width / 2, icon->y + icon->height / 2);
  ASSERT_TRUE(wait_mapped(s, true)) << "a click on waybar's icon did not bring the window back";

  // The menu, as waybar draws it from dbusmenu: its last entry is Quit.
  settle(300ms);
  click(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
  std::optional<std::pair<int, int>> quit;
  ASSERT_TRUE(wait_until([&] { return (quit = last_menu_entry(*icon)).has_value(); }, 5s)) << "waybar opened no menu";
  shot("waybar-menu");
  settle(300ms);
  click(quit->first, quit->second);
  auto status = wait_exit(s.app, 15s);
  ASSERT_TRUE(status) << "Quit from waybar's menu did not end the program";
  EXPECT_EQ(*status, 0);
  s.app = -1;
}

// No watcher at all (stock GNOME on Debian and Fedora).
class E2ENoTray : public E2E {
  SessionOptions options() const override { return {.watcher = false}; }
};

TEST_F(E2ENoTray, CloseMinimisesToTheTaskBar) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this checks");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  expect_close_minimises(s, w);
  // Ctrl+W, the title bar's close shortcut, too, once the window is back.
  ASSERT_EQ(run({"xdotool", "windowactivate", "--sync", w.id}).status, 0);
  ASSERT_TRUE(wait_until([&] { return !iconic(w.id) && active_window() == w.id; }, 10s));
  ASSERT_TRUE(press_keys({keycode_of("Control_L"), keycode_of("w")}));
  EXPECT_TRUE(wait_until([&] { return iconic(w.id); }, 10s)) << "Ctrl+W did not minimise the window";
}

TEST_F(E2ENoTray, MinimisedStartStartsInTheTaskBar) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this checks");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool setting;
  };
  for (const Case& c : {Case{"switch", {"--start-minimised"}, false}, Case{"setting", {}, true}}) {
    SCOPED_TRACE(c.name);
    fs::create_directories(s.app_data());
    std::ofstream(s.app_data() / "settings.json") << settings_file(c.setting);
    ASSERT_TRUE(start_app(s, c.args));
    ASSERT_TRUE(wait_main_window(s));
    // The window as it is now: GTK's leader window carries the title as well.
    std::string state;
    EXPECT_TRUE(wait_until(
        [&] {
          auto w = main_window(s);
          state = w ? xprop(w->id, "WM_STATE") : "no window";
          return w && iconic(w->id);
        },
        15s))
        << "not minimised to the task bar: " << state;
    ASSERT_EQ(::kill(s.app, SIGTERM), 0);
    ASSERT_EQ(wait_exit(s.app, 15s), 0);
    s.app = -1;
  }
}

// Started at log-on to the task bar, then launched from the desktop's menu:
// the running copy's window comes up drawn, its page on screen, not an empty
// frame.
TEST_F(E2ENoTray, AMinimisedStartComesBackDrawnAtTheNextLaunch) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, which this starts from");
  ASSERT_TRUE(start_app(s, {"--start-minimised"}));
  ASSERT_TRUE(wait_main_window(s));
  // The window as it is now: GTK's leader window carries the title as well.
  auto minimised = [&] {
    auto w = main_window(s);
    return w && iconic(w->id);
  };
  ASSERT_TRUE(wait_until(minimised, 15s)) << "not minimised to the task bar";
  // The web app loads behind the minimised window, as it does after a log-on.
  ASSERT_TRUE(wait_request(s, [](const Request& r) { return r.path == "/contacts"; }));
  auto second = launch(s);
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, 15s), 0);
  ASSERT_TRUE(wait_until([&] { return !minimised(); }, 10s)) << "the window stayed minimised";
  EXPECT_TRUE(wait_until([&] {
    auto w = main_window(s);
    return w && page_offset(*w).has_value();
  }, 15s))
      << "the window came up without its page drawn; screenshot: "
      << screenshot(shot_path("shown"));
}

// The menu offers no Always on Top; a settings file edited by hand to say
// "alwaysOnTop": true still keeps the window above the others, and one that
// says false leaves the window manager's stacking alone.
TEST_F(E2E, AHandEditedAlwaysOnTopKeepsTheWindowAbove) {
  SKIP_ON_WAYLAND("a Wayland program cannot ask to be kept above, and sway shows no such state");
  for (bool on_top : {true, false}) {
    SCOPED_TRACE(on_top ? "on top" : "not on top");
    std::string text = settings_file(false);
    const std::string off = "\"alwaysOnTop\": false";
    if (on_top) text.replace(text.find(off), off.size(), "\"alwaysOnTop\": true");
    fs::create_directories(s.app_data());
    std::ofstream(s.app_data() / "settings.json") << text;
    XWindow w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    auto above = [&] { return xprop(w.id, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos; };
    if (on_top) {
      EXPECT_TRUE(wait_until(above, 10s)) << xprop(w.id, "_NET_WM_STATE");
    } else {
      // Shown, in front and with the focus, the start is over: nothing more comes.
      ASSERT_TRUE(wait_until([&] { return active_window() == w.id; }, 10s));
      EXPECT_FALSE(above()) << xprop(w.id, "_NET_WM_STATE");
    }
    ASSERT_EQ(::kill(s.app, SIGTERM), 0);
    ASSERT_EQ(wait_exit(s.app, 15s), 0);
    s.app = -1;
  }
}

// The window manager's stacking order from the bottom, as decimal window ids.
std::vector<std::string> stacking() {
  // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400012, 0x600003"
  std::string text = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}).out;
  std::vector<std::string> ids;
  for (auto at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2))
    ids.push_back(std::to_string(std::stoul(text.substr(at), nullptr, 16)));
  return ids;
}

// Left behind another program's window that has the focus, the window comes
// back above it with the focus from the tray icon's click.
TEST_F(E2E, TheTrayIconBringsTheWindowAboveTheFocusedOne) {
  SKIP_ON_WAYLAND("the other program is an X11 client, and sway tells no stacking order");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_until([&] { return active_window() == w.id; }, 10s));

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  auto other = spawn({"xmessage", "-geometry", "1600x1200+0+0", "another program"}, env, s.root / "xmessage.log");
  ASSERT_TRUE(other) << other.error();
  auto on_top = [&](const std::string& id) {
    auto order = stacking();
    return !order.empty() && order.back() == id;
  };
  std::string covering;
  ASSERT_TRUE(wait_until(
      [&] {
        covering = active_window();
        return !covering.empty() && covering != w.id && on_top(covering);
      },
      10s))
      << "the other window did not take the front";
  shot("behind");

  ASSERT_TRUE(activate(s.desktop, *item, 10, 10));
  EXPECT_TRUE(wait_until([&] { return active_window() == w.id && on_top(w.id); }, 10s))
      << "active " << active_window() << ", stacking " << testing::PrintToString(stacking());
  shot("in-front");
  stop_process(*other);
}

// The launch of that startup id has been told over ("remove:").
bool feedback_ended(StartupFeedback& feedback, const std::string& id) {
  for (const auto& m : feedback.messages())
    if (m.starts_with("remove:") && m.find(id) != std::string::npos) return true;
  return false;
}

// Launched again from the desktop's menu or dock after Close minimised it:
// the launcher hands the new copy a startup id, which the running copy takes
// to come back to the front (a compositor such as GNOME's focuses a window
// only with it) and to end the launch's busy feedback. A launcher does both
// only for an entry that says StartupNotify=true.
TEST_F(E2ENoTray, SecondLaunchFromTheDesktopEntryComesBackInFront) {
  SKIP_ON_WAYLAND("sway keeps no minimised state, and this hears X11's launch feedback");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_until([&] { return active_window() == w.id; }, 10s));
  alt_f4(w);
  ASSERT_TRUE(wait_until([&] { return iconic(w.id); }, 10s)) << "Close did not minimise the window";

  StartupFeedback feedback;
  const bool notify = desktop_entry_value("StartupNotify") == "true";
  EXPECT_TRUE(notify) << "the desktop entry does not ask for startup notification";
  const std::string id = "e2e-second-launch_TIME" + std::to_string(feedback.server_time());
  if (notify) s.program_env_extra.push_back("DESKTOP_STARTUP_ID=" + id);
  auto second = launch(s);
  if (notify) s.program_env_extra.pop_back();
  ASSERT_TRUE(second);
  EXPECT_EQ(wait_exit(*second, 15s), 0);
  EXPECT_TRUE(wait_until([&] { return !iconic(w.id) && active_window() == w.id; }, 10s))
      << "the running copy's window stayed minimised or behind: " << xprop(w.id, "WM_STATE");
  EXPECT_TRUE(wait_until([&] { return feedback_ended(feedback, id); }, 10s))
      << "the launch's busy feedback was never ended";
}

// Started from the desktop's menu to go straight to the tray (Start
// Minimised): no window maps, yet the launch's busy feedback ends.
TEST_F(E2E, AStartToTheTrayEndsTheLaunchFeedback) {
  SKIP_ON_WAYLAND("this hears X11's launch feedback");
  StartupFeedback feedback;
  const std::string id = "e2e-hidden-start_TIME" + std::to_string(feedback.server_time());
  s.program_env_extra.push_back("DESKTOP_STARTUP_ID=" + id);
  ASSERT_TRUE(start_app(s, {"--start-minimised"}));
  s.program_env_extra.pop_back();
  ASSERT_TRUE(wait_tray_item(s));
  EXPECT_TRUE(wait_until([&] { return feedback_ended(feedback, id); }, 10s))
      << "the launch's busy feedback was never ended";
  auto w = main_window(s);
  EXPECT_TRUE(!w || !w->viewable) << "the window was shown at a start to the tray";
}

// The desktop entry's actions, as a right click on the dock's entry runs
// them: a launch that hands the action to the running copy and ends.
TEST_F(E2ENoTray, DesktopActionsActOnTheRunningCopy) {
  SKIP_ON_WAYLAND("the saved settings hold the window's place, which a Wayland program cannot read");
  auto actions = desktop_actions();
  ASSERT_EQ(actions.size(), 3u) << "the desktop entry's actions are not sign-out, check-for-updates and quit";
  ASSERT_FALSE(start_and_show().id.empty());
  auto is_feed = [](const Request& r) { return r.host == "releases.rolodeck.app" && r.path == "/latest.json"; };
  ASSERT_TRUE(wait_request(s, is_feed)) << "no check at start";
  ASSERT_TRUE(wait_until([&] { return read_file(s.app_data() / "settings.json") == settings_file(false); }, 10s));

  auto run_action = [&](const std::string& name) {
    auto pid = launch(s, actions[name]);
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(wait_exit(*pid, 15s), 0) << "the launch with the " << name << " action did not end with 0";
  };
  double asked = wall_time();
  run_action("check-for-updates");
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= asked && is_feed(r); }, 15s))
      << "the running copy did not check for updates";

  run_action("quit");
  auto status = wait_exit(s.app, 15s);
  ASSERT_TRUE(status) << "the running copy did not quit";
  EXPECT_EQ(*status, 0);
  s.app = -1;
  EXPECT_EQ(read_file(s.app_data() / "settings.json"), settings_file(false, true));
}

TEST_F(E2E, ClosedWindowStaysInTheTrayAndComesBack) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);

  alt_f4(w);
  ASSERT_TRUE(wait_mapped(s, false)) << "Alt+F4 did not hide the window";
  EXPECT_TRUE(alive(s.app));
  EXPECT_EQ(s.desktop.items.size(), 1u);

  // A left click on the icon shows it again, in front, with the focus.
  ASSERT_TRUE(activate(s.desktop, *item, 10, 10));
  auto shown = wait_mapped(s, true);
  ASSERT_TRUE(shown) << "Activate did not show the window";
  EXPECT_TRUE(wait_until([&] { return active_window() == shown->id; }, 5s)) << "not the active window";

  // The window manager's close (a panel's, or a frame's close button) hides it
  // too; the menu's Show Rolodeck brings it back.
  ASSERT_TRUE(close_window(shown->id));
  ASSERT_TRUE(wait_mapped(s, false)) << "the window manager's close did not hide the window";
  EXPECT_TRUE(alive(s.app));
  ASSERT_TRUE(choose(s, "Show Rolodeck"));
  EXPECT_TRUE(wait_mapped(s, true)) << "Show Rolodeck did not show the window";
}

TEST_F(E2E, StartMinimisedHidesTheNextStartAndRegistersAtLogOn) {
  ASSERT_FALSE(start_and_show().id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  auto settings = [&] { return read_file(s.app_data() / "settings.json"); };
  ASSERT_TRUE(wait_until([&] { return settings() == settings_file(false); }, 10s)) << settings();
  ASSERT_TRUE(choose(s, "Start Minimised"));
  EXPECT_TRUE(wait_menu_entry(s, "Start Minimised", 1)) << "the check mark did not follow";
  EXPECT_TRUE(wait_until([&] { return fs::exists(autostart_entry(s)); }, 5s)) << "no autostart entry";
  // The file is written off the window's thread, a moment after the change.
  EXPECT_TRUE(wait_until([&] { return settings() == settings_file(true); }, 5s)) << settings();
  std::string entry = read_file(autostart_entry(s));
  EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
  EXPECT_EQ(exec_line(entry), fs::canonical(program_path()).string()) << entry;

  // The next start shows only the tray icon.
  ASSERT_TRUE(choose(s, "Quit"));
  ASSERT_EQ(wait_exit(s.app, 15s), 0);
  s.desktop.events.clear();
  ASSERT_TRUE(start_app(s));
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.path == "/contacts"; }));
  settle(4s);  // past the start's show retries
  auto w = main_window(s);
  EXPECT_TRUE(!w || !w->viewable) << "the window was shown at a minimised start";

  // Unticking it removes the entry and brings the window up at once.
  ASSERT_TRUE(choose(s, "Start Minimised"));
  EXPECT_TRUE(wait_mapped(s, true)) << "the window did not come up";
  EXPECT_TRUE(wait_until([&] { return !fs::exists(autostart_entry(s)); }, 5s)) << "the autostart entry stayed";
  // Written off the window's thread, a moment after the change.
  EXPECT_TRUE(wait_until([&] { return settings() == settings_file(false, true); }, 5s)) << settings();
}

TEST_F(E2E, StartMinimisedSwitchStartsInTheTray) {
  ASSERT_TRUE(start_app(s, {"--start-minimised"}));
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.path == "/contacts"; }));
  settle(4s);
  auto w = main_window(s);
  EXPECT_TRUE(!w || !w->viewable) << "the window was shown despite --start-minimised";
  EXPECT_TRUE(wait_until([&] { return read_file(s.app_data() / "settings.json") == settings_file(false); }, 5s))
      << "the switch is not a setting: " << read_file(s.app_data() / "settings.json");
  ASSERT_TRUE(activate(s.desktop, *item, 0, 0));
  EXPECT_TRUE(wait_mapped(s, true)) << "Activate did not show the window";
}

TEST_F(E2E, SecondLaunchShowsTheRunningCopy) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  ASSERT_TRUE(close_window(w.id));
  ASSERT_TRUE(wait_mapped(s, false));

  auto second = launch(s);
  ASSERT_TRUE(second);
  auto status = wait_exit(*second, 15s);
  ASSERT_TRUE(status) << "the second copy stayed";
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(alive(s.app));
  EXPECT_TRUE(wait_mapped(s, true)) << "the running copy's window did not come back";
  EXPECT_EQ(s.desktop.items.size(), 1u);
}

// The hand-over comes before the display is opened: a launch that has none
// (a terminal of the same session) still brings the running copy's window up.
TEST_F(E2E, SecondLaunchHandsOverBeforeOpeningTheDisplay) {
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  ASSERT_TRUE(close_window(w.id));
  ASSERT_TRUE(wait_mapped(s, false));

  auto env = program_env(s);
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DISPLAY=") || e.starts_with("WAYLAND_DISPLAY="); });
  auto second = spawn({program_path().string()}, env, s.app_log(++s.launches));
  ASSERT_TRUE(second) << second.error();
  auto status = wait_exit(*second, 15s);
  ASSERT_TRUE(status) << "the second copy stayed";
  EXPECT_EQ(*status, 0) << read_file(s.app_log(s.launches));
  EXPECT_TRUE(wait_mapped(s, true)) << "the running copy's window did not come back";
}

TEST_F(E2E, QuitEndsWithStatusZeroAndTakesTheIconAway) {
  ASSERT_FALSE(start_and_show().id.empty());
  auto item = wait_tray_item(s);
  ASSERT_TRUE(item);
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.path == "/contacts"; }));
  auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(choose(s, "Quit"));
  auto status = wait_exit(s.app, 15s);
  ASSERT_TRUE(status) << "still running 15 s after Quit";
  EXPECT_EQ(*status, 0);
  // The before-quit hook has 5 s; the rest is the window and the loop.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 7s);
  s.app = -1;
  EXPECT_TRUE(wait_until([&] { return s.desktop.items.empty(); }, 5s)) << "the tray item stayed registered";
  EXPECT_EQ(s.desktop.events.back(), "unregistered " + item->bus + item->path);
  EXPECT_TRUE(find_windows("^Rolodeck$").empty());
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A settings file that cannot be read stops the start, and the user, who may
// have started the program from the desktop's menu, is told why in a dialog
// that names the file; the process ends once it is closed.
TEST_F(E2E, UnreadableSettingsAreExplainedInADialogBeforeTheProgramEnds) {
  auto settings = s.app_data() / "settings.json";
  const std::string text = "{\"icloudHost\": \"\xff\"}";
  fs::create_directories(settings.parent_path());
  std::ofstream(settings, std::ios::binary) << text;
  auto pid = launch(s);
  ASSERT_TRUE(pid) << pid.error();

  std::vector<XWindow> shown;  // the program's windows on screen
  auto on_screen = [&] {
    shown.clear();
    for (const auto& id : find_windows("^Rolodeck$", *pid))
      if (auto info = window_info(id); info && info->viewable) shown.push_back(*info);
    return !shown.empty();
  };
  ASSERT_TRUE(wait_until(on_screen, 30s)) << "no dialog";
  EXPECT_EQ(shown.size(), 1u) << "more than the dialog is on screen";
  EXPECT_TRUE(alive(*pid)) << "the program ended before the user read the reason";
  shot("dialog");

  // OK spans the dialog's foot.
  const XWindow& box = shown.front();
  click(box.x + box.width / 2, box.y + box.height - 12);
  auto status = wait_exit(*pid, 10s);
  ASSERT_TRUE(status) << "the program did not end after the dialog";
  EXPECT_EQ(*status, 101);
  EXPECT_EQ(read_file(settings), text);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// The tray menu speaks the desktop's language: German, Canadian French (which
// falls back to French) and Simplified Chinese are translated; Dutch is not,
// and gets the English menu. Quit is chosen by its translated name.
TEST_F(E2E, TrayMenuFollowsTheLocale) {
  struct Case {
    std::string lang;
    std::vector<std::string> outline;
    std::string quit;
  };
  const std::vector<Case> cases = {
      {"de_DE.UTF-8",
       {"Rolodeck anzeigen", "---", "Minimiert starten [ ]", "---", "Aktualisieren", "Abmelden", "---",
        "Nach Aktualisierungen suchen", "Version 2.0.6 (disabled)", "Beenden"},
       "Beenden"},
      {"fr_CA.UTF-8",
       {"Afficher Rolodeck", "---", "Démarrer réduit [ ]", "---", "Actualiser", "Se déconnecter", "---",
        "Rechercher des mises à jour", "Version 2.0.6 (disabled)", "Quitter"},
       "Quitter"},
      {"zh_CN.UTF-8",
       {"显示 Rolodeck", "---", "启动时最小化 [ ]", "---", "刷新", "退出登录", "---", "检查更新",
        "版本 2.0.6 (disabled)", "退出"},
       "退出"},
      {"nl_NL.UTF-8",
       {"Show Rolodeck", "---", "Start Minimised [ ]", "---", "Refresh", "Sign Out", "---", "Check for Updates",
        "Version 2.0.6 (disabled)", "Quit"},
       "Quit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    s.program_env_extra = {"LANG=" + c.lang};
    ASSERT_FALSE(start_and_show().id.empty());
    auto item = wait_tray_item(s);
    ASSERT_TRUE(item) << "no item registered with the StatusNotifierWatcher";
    auto props = read_item(s.desktop, *item);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->tooltip_title, "Rolodeck");
    auto menu = read_menu(s.desktop, *item, props->menu);
    ASSERT_TRUE(menu) << menu.error();
    EXPECT_EQ(menu_outline(*menu), c.outline);

    ASSERT_TRUE(choose(s, c.quit)) << "no menu entry " << c.quit;
    auto status = wait_exit(s.app, 15s);
    ASSERT_TRUE(status) << "still running 15 s after " << c.quit;
    s.app = -1;
    ASSERT_TRUE(wait_until([&] { return s.desktop.items.empty(); }, 5s)) << "the tray item stayed registered";
  }
}

}  // namespace
}  // namespace e2e
