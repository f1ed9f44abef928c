#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "unit/support/tray_app.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck::tray;
using namespace std::chrono_literals;

namespace {

int count_calls(const std::string& prefix) {
  auto all = fake::calls();
  return static_cast<int>(
      std::count_if(all.begin(), all.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

void add_window(shell::App app, const std::string& label) {
  shell::WindowConfig w;
  w.label = label;
  w.visible = false;
  ASSERT_TRUE(shell::create_window(app, w));
}

struct Start {
  std::vector<std::string> args = {};
  bool start_minimised = false;
  bool always_on_top = false;
  bool show_on_start = true;
  bool window = true;
};

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { fake::reset(); }

  // A fresh world; each App built in it starts with a fresh window record.
  static void fresh() { fake::reset(); }
  static std::shared_ptr<MainWindowState> record(shell::App app) { return main_window_state(app); }

  static shell::App build(std::vector<std::string> args = {}) { return build_like_runner(std::move(args)); }

  // Set up with these settings and, unless told otherwise, a hidden main window.
  static shell::App start(const Start& s) {
    auto app = build(s.args);
    TrayShellOptions o;
    o.show_on_start = s.show_on_start;
    EXPECT_TRUE(set_up_tray_shell(app, o));
    auto state = shell::state<rolodeck::settings::SettingsState>(app);
    {
      std::lock_guard lock(state->settings_mutex);
      state->settings.start_minimised = s.start_minimised;
      state->settings.always_on_top = s.always_on_top;
    }
    if (s.window) add_window(app, "main");
    fake::clear_calls();
    return app;
  }

  TempDataHome home{"tray-window-test"};
  const fs::path& dir = home.dir;
};

// The window manager brings a window to the front with the focus when it is
// presented with the time of the user's event; it stays on top only when the
// settings say so, and a show never touches that.
TEST_F(WindowState, ShowRestoresRaisesAndFocusesOnce) {
  struct Case {
    bool set_up;
    bool always_on_top;
  };
  const std::vector<Case> cases = {{true, false}, {true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.set_up ? "set up" : "before set-up") + (c.always_on_top ? ", on top" : ""));
    fresh();
    auto app = c.set_up ? start({.always_on_top = c.always_on_top}) : build();
    if (!c.set_up) add_window(app, "main");
    auto main = shell::window_by_label(app, "main");
    ASSERT_TRUE(main);
    (void)shell::set_always_on_top(app, *main, c.always_on_top);
    (void)shell::minimize(app, *main);
    fake::clear_calls();

    show_main_window(app);
    EXPECT_EQ(fake::calls(), (std::vector<std::string>{"unminimize main", "show main", "raise_and_focus main"}));
    auto w = fake::window("main");
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(w->always_on_top, c.always_on_top);
    EXPECT_TRUE(record(app)->visible);
    EXPECT_TRUE(record(app)->shown_once);
  }
}

TEST_F(WindowState, ShowWithoutAWindowDoesNothing) {
  auto app = start({.window = false});
  show_main_window(app);
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_FALSE(record(app)->shown_once);
  EXPECT_EQ(fake::pending_timers(), 0) << "nothing waits for a window";
}

TEST_F(WindowState, MainWindowByLabelElseAnyWindow) {
  auto app = build();
  TrayShellOptions o;
  o.main_window_label = "primary";
  ASSERT_TRUE(set_up_tray_shell(app, o));
  EXPECT_FALSE(find_main_window(app));
  add_window(app, "other");
  add_window(app, "primary");
  EXPECT_EQ(shell::label(app, *find_main_window(app)), "primary");
  (void)shell::destroy(app, *shell::window_by_label(app, "primary"));
  EXPECT_EQ(shell::label(app, *find_main_window(app)), "other");
}

TEST_F(WindowState, HideAndRequestsFallBackToADirectCall) {
  auto app = start({});
  request_show_main_window(app);
  EXPECT_FALSE(fake::window("main")->visible);  // waits for the main thread
  fake::pump();
  EXPECT_TRUE(fake::window("main")->visible);
  request_hide_main_window(app);
  fake::pump();
  EXPECT_FALSE(fake::window("main")->visible);
  EXPECT_FALSE(record(app)->visible);

  fake::fail("run_on_main");
  request_show_main_window(app);
  EXPECT_TRUE(fake::window("main")->visible);
  EXPECT_TRUE(record(app)->visible);
  request_hide_main_window(app);
  EXPECT_FALSE(fake::window("main")->visible);
  EXPECT_FALSE(record(app)->visible);
}

// The start shows the window on the loop's next turn, unless it starts
// hidden; a page that loads never shows it. A hand-edited "alwaysOnTop" puts
// it on top once; without it nothing asks the window manager about it.
TEST_F(WindowState, StartDecidesWhetherToShow) {
  struct Case {
    Start start;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{.always_on_top = true}, true},
      {{.start_minimised = true}, false},
      {{.start_minimised = true, .always_on_top = true}, false},
      {{.args = {"--start-minimised"}}, false},
      {{.args = {"x", "--start-minimised", "y"}}, false},
      {{.args = {"--Start-Minimised"}}, true},
      {{.args = {"--start-minimised=1"}}, true},
      {{.args = {"--start-minimized"}}, true},
      {{.show_on_start = false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start.args) + (c.start.start_minimised ? " minimised" : "") +
                 (c.start.show_on_start ? "" : " no-show") + (c.start.always_on_top ? " on top" : ""));
    fresh();
    auto app = start(c.start);
    EXPECT_EQ(start_hidden(app), !c.shows && c.start.show_on_start);
    apply_window_state(app);
    EXPECT_EQ(fake::window("main")->always_on_top, c.start.always_on_top);
    EXPECT_EQ(count_calls("set_always_on_top"), c.start.always_on_top ? 1 : 0);
    EXPECT_FALSE(fake::window("main")->visible) << "shown inside the set-up";

    // Only the first call decides.
    apply_window_state(app);
    EXPECT_EQ(count_calls("set_always_on_top"), c.start.always_on_top ? 1 : 0);
    fake::advance(0ms);
    EXPECT_EQ(fake::window("main")->visible, c.shows);
    fake::fire_page_load("main", "https://www.icloud.com/contacts", shell::PageLoadEvent::Finished);
    fake::advance(2s);
    EXPECT_EQ(fake::window("main")->visible, c.shows);
    EXPECT_EQ(count_calls("show main"), c.shows ? 1 : 0);
    EXPECT_EQ(fake::pending_timers(), 0);
  }
}

// The start's show finds no window: it is tried again 150, 400 and 1200 ms
// after each try, until the window has been shown.
TEST_F(WindowState, RetriesShowAWindowThatWasNotReady) {
  struct Case {
    int window_at_ms;              // when the window comes
    std::optional<int> shown_at_ms;  // when the start shows it
  };
  const std::vector<Case> cases = {{1, 150},    {149, 150},   {150, 550},
                                     {549, 550},  {550, 1750},  {1749, 1750},
                                     {1750, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window_at_ms);
    fresh();
    auto app = start({.window = false});
    apply_window_state(app);
    fake::advance(std::chrono::milliseconds(c.window_at_ms));
    add_window(app, "main");
    auto visible = [] { return fake::window("main")->visible; };
    if (c.shown_at_ms) {
      fake::advance(std::chrono::milliseconds(*c.shown_at_ms - 1) - fake::clock_now());
      EXPECT_FALSE(visible());
      fake::advance(1ms);
      EXPECT_TRUE(visible());
    }
    fake::advance(3s);
    EXPECT_EQ(visible(), c.shown_at_ms.has_value());
    EXPECT_EQ(count_calls("show main"), c.shown_at_ms ? 1 : 0);
  }
}

// A tray click or a second launch before the start's show: shown once, and
// the start's show then does nothing.
TEST_F(WindowState, AShowBeforeTheStartsOwnShowsOnce) {
  auto app = start({});
  apply_window_state(app);
  fake::fire_second_launch();
  fake::pump();
  EXPECT_TRUE(fake::window("main")->visible);
  fake::advance(3s);
  EXPECT_EQ(count_calls("show main"), 1);
}

TEST_F(WindowState, SecondLaunchShowsTheWindowWhateverItsArguments) {
  start({.start_minimised = true});
  fake::fire_second_launch();
  fake::pump();
  EXPECT_TRUE(fake::window("main")->visible);
}

TEST_F(WindowState, CloseHidesUnlessQuittingAndFocusTracksVisibility) {
  auto app = start({});
  add_window(app, "other");
  on_tray_host_changed(app, true);
  show_main_window(app);
  fake::pump();

  EXPECT_TRUE(fake::fire_close_request("main"));
  fake::pump();
  auto w = fake::window("main");
  EXPECT_FALSE(w->destroyed);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(record(app)->visible);

  EXPECT_FALSE(fake::fire_close_request("other"));
  EXPECT_TRUE(fake::window("other")->destroyed);

  fake::fire_focus("main", true);
  EXPECT_TRUE(record(app)->visible);
  fake::fire_focus("main", false);
  EXPECT_FALSE(record(app)->visible);
  add_window(app, "third");
  fake::fire_focus("third", true);
  EXPECT_FALSE(record(app)->visible);

  set_quit_flag(app, true);
  EXPECT_FALSE(fake::fire_close_request("main"));
  fake::pump();
  EXPECT_TRUE(fake::window("main")->destroyed);
}

// Without a panel that shows the icon, every way of closing the window
// minimises it (a hidden window could never be brought back); with one it
// goes to the tray. The host's answer may come before or after the start.
TEST_F(WindowState, WithoutATrayHostCloseMinimises) {
  enum class Close { Request, Shortcut };
  struct Case {
    const char* name;
    std::vector<TrayHost> host;  // what the desktop told, in order
    bool hides;
  };
  const std::vector<Case> cases = {
      {"not told yet", {}, false},
      {"no host", {TrayHost::Absent}, false},
      {"host", {TrayHost::Present}, true},
      {"host went", {TrayHost::Present, TrayHost::Absent}, false},
      {"host came", {TrayHost::Absent, TrayHost::Present}, true},
  };
  for (const auto& c : cases) {
    for (Close how : {Close::Request, Close::Shortcut}) {
      SCOPED_TRACE(std::string(c.name) + (how == Close::Request ? " window manager" : " title bar"));
      fresh();
      auto app = start({});
      show_main_window(app);
      for (auto h : c.host) on_tray_host_changed(app, h == TrayHost::Present);
      fake::pump();
      if (how == Close::Request)
        EXPECT_TRUE(fake::fire_close_request("main"));
      else
        request_close_main_window(app);
      fake::pump();
      auto w = fake::window("main");
      EXPECT_FALSE(w->destroyed);
      EXPECT_EQ(w->visible, !c.hides);
      EXPECT_EQ(w->minimized, !c.hides);
    }
  }
}

TEST_F(WindowState, MinimisedStartWithoutATrayHostStartsInTheTaskBar) {
  struct Case {
    const char* name;
    Start start;
    std::optional<bool> host_before;  // told before the start is applied
    std::optional<bool> host_after;
    bool in_task_bar;
  };
  const std::vector<Case> cases = {
      {"no host, then start", {.start_minimised = true}, false, {}, true},
      {"start, then no host", {.args = {"--start-minimised"}}, {}, false, true},
      {"host", {.start_minimised = true}, true, {}, false},
      {"host, then it went", {.start_minimised = true}, true, false, true},
      {"not told", {.start_minimised = true}, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    auto app = start(c.start);
    if (c.host_before) on_tray_host_changed(app, *c.host_before);
    apply_window_state(app);
    if (c.host_after) on_tray_host_changed(app, *c.host_after);
    fake::pump();
    auto w = fake::window("main");
    EXPECT_EQ(w->visible, c.in_task_bar);
    EXPECT_EQ(w->minimized, c.in_task_bar);
    EXPECT_EQ(record(app)->in_tray, !c.in_task_bar);
  }

  // A window closed to the tray comes to the task bar when the panel goes.
  fresh();
  auto app = start({});
  on_tray_host_changed(app, true);
  show_main_window(app);
  EXPECT_TRUE(fake::fire_close_request("main"));
  fake::pump();
  ASSERT_FALSE(fake::window("main")->visible);
  on_tray_host_changed(app, false);
  EXPECT_TRUE(fake::window("main")->visible);
  EXPECT_TRUE(fake::window("main")->minimized);
}

}  // namespace

// While the window waits in the tray the icon keeps asking whether a panel
// still shows it (a panel can end without its watcher saying so); while the
// window is on screen or in the task bar it does not.
TEST_F(WindowState, TheTrayAsksAfterItsPanelOnlyWhileTheWindowWaitsThere) {
  auto app = start({});
  ASSERT_TRUE(create_tray_icon(app, std::nullopt));
  on_tray_host_changed(app, true);
  auto rechecking = [] { return fake::tray("main-tray")->rechecking; };
  show_main_window(app);
  EXPECT_FALSE(rechecking());
  EXPECT_TRUE(fake::fire_close_request("main"));
  fake::pump();
  ASSERT_FALSE(fake::window("main")->visible);
  EXPECT_TRUE(rechecking()) << "closed to the tray";
  show_main_window(app);
  EXPECT_FALSE(rechecking()) << "shown again";
  hide_main_window(app);
  EXPECT_TRUE(rechecking());
  on_tray_host_changed(app, false);  // the panel went: the window is in the task bar
  EXPECT_TRUE(fake::window("main")->minimized);
  EXPECT_FALSE(rechecking()) << "in the task bar";

  // A minimised start into a panel's tray asks as well.
  fresh();
  app = start({.start_minimised = true});
  ASSERT_TRUE(create_tray_icon(app, std::nullopt));
  on_tray_host_changed(app, true);
  apply_window_state(app);
  fake::pump();
  EXPECT_FALSE(fake::window("main")->visible);
  EXPECT_TRUE(rechecking());
  // No window maps to end the launcher's busy feedback: the program ends it.
  EXPECT_TRUE(fake::called("startup_complete"));
}
