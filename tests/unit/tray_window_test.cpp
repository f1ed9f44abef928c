#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "unit/support/tray_app.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck::tray;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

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
  double opacity = 1.0;
  bool show_on_start = true;
  bool window = true;
};

class WindowState : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  void TearDown() override { fake::reset(); }

  // A fresh world and fresh process-wide flags.
  static void fresh() {
    fake::reset();
    window_visible = false;
    window_shown_once = false;
    startup_applied = false;
    tray_host = TrayHost::Unknown;
    window_in_tray = false;
  }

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
      state->settings.opacity = s.opacity;
    }
    if (s.window) add_window(app, "main");
    fake::clear_calls();
    return app;
  }

  TempDataHome home{"tray-window-test"};
  const fs::path& dir = home.dir;
};

TEST_F(WindowState, ShowRestoresRaisesAndLiftsAboveTheForegroundWindow) {
  struct Case {
    bool set_up;
    bool always_on_top;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {true, false,
       {"unminimize main", "show main", "raise_and_focus main", "set_always_on_top main on", "raise_and_focus main",
        "set_always_on_top main off", "set_always_on_top main off", "set_opacity main 0.5"}},
      {true, true,
       {"unminimize main", "show main", "raise_and_focus main", "raise_and_focus main", "set_opacity main 0.5"}},
      // Before set-up: not on top, and the opacity is left alone.
      {false, false,
       {"unminimize main", "show main", "raise_and_focus main", "set_always_on_top main on", "raise_and_focus main",
        "set_always_on_top main off", "set_always_on_top main off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.calls));
    fresh();
    auto app = c.set_up ? start({.always_on_top = c.always_on_top, .opacity = 0.5}) : build();
    if (!c.set_up) add_window(app, "main");
    auto main = shell::window_by_label(app, "main");
    ASSERT_TRUE(main);
    (void)shell::set_always_on_top(app, *main, c.always_on_top);
    (void)shell::minimize(app, *main);
    fake::clear_calls();

    show_main_window(app);
    EXPECT_EQ(fake::calls(), c.calls);
    auto w = fake::window("main");
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->minimized);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(w->always_on_top, c.always_on_top);
    EXPECT_TRUE(window_visible);
    EXPECT_TRUE(window_shown_once);
  }
}

TEST_F(WindowState, ShowWaitsBrieflyForTheWindow) {
  auto app = start({.window = false});
  auto begin = Clock::now();
  show_main_window(app);  // no window at all: gives up after about 50 ms
  auto waited = Clock::now() - begin;
  EXPECT_GE(waited, 45ms);
  EXPECT_LT(waited, 500ms);
  EXPECT_TRUE(fake::calls().empty());
  EXPECT_FALSE(window_shown_once);

  std::thread late([app] {
    std::this_thread::sleep_for(20ms);
    add_window(app, "main");
  });
  show_main_window(app);
  late.join();
  EXPECT_TRUE(fake::window("main")->visible);
  EXPECT_TRUE(window_shown_once);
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
  EXPECT_FALSE(window_visible);

  fake::fail("run_on_main");
  request_show_main_window(app);
  EXPECT_TRUE(fake::window("main")->visible);
  EXPECT_TRUE(window_visible);
  request_hide_main_window(app);
  EXPECT_FALSE(fake::window("main")->visible);
  EXPECT_FALSE(window_visible);
}

TEST_F(WindowState, OpacityFallsBackToThePageStyle) {
  struct Case {
    double value;
    bool native_fails;
    std::optional<double> native;
    std::string script;
  };
  const std::string clear = "document.documentElement.style.opacity = '';";
  const std::vector<Case> cases = {
      {0.5, false, 0.5, ""},  // the page has no opacity of the program's to take back
      {1.7, false, 1.0, ""},
      {-2.0, false, 0.0, ""},
      {0.5, true, std::nullopt, "document.documentElement.style.opacity = '0.5';"},
      {1.0, true, std::nullopt, "document.documentElement.style.opacity = '1';"},
      {0.35, true, std::nullopt, "document.documentElement.style.opacity = '0.35';"},
      {1.7, true, std::nullopt, "document.documentElement.style.opacity = '1';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script + " " + std::to_string(c.value));
    fresh();
    auto app = start({});
    if (c.native_fails) fake::fail("set_opacity");
    set_opacity(app, c.value);
    auto w = fake::window("main");
    EXPECT_EQ(w->opacity, c.native);
    EXPECT_EQ(w->evals, c.script.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.script});
  }
  {
    // Once the page drew itself translucent, the window's own opacity takes over from it.
    fresh();
    auto app = start({});
    fake::fail("set_opacity");
    set_opacity(app, 0.5);
    fake::clear_failure("set_opacity");
    set_opacity(app, 0.8);
    set_opacity(app, 0.9);
    EXPECT_EQ(fake::window("main")->evals,
              (std::vector<std::string>{"document.documentElement.style.opacity = '0.5';", clear}));
    EXPECT_EQ(fake::window("main")->opacity, 0.9);
  }
  fresh();
  auto app = build();
  set_opacity(app, 0.5);  // no window: nothing happens
  EXPECT_TRUE(fake::calls().empty());
}

TEST_F(WindowState, StartDecidesWhetherToShow) {
  struct Case {
    Start start;
    bool shows;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{.always_on_top = true, .opacity = 0.5}, true},
      {{.start_minimised = true}, false},
      {{.args = {"--start-minimised"}}, false},
      {{.args = {"x", "--start-minimised", "y"}}, false},
      {{.args = {"--Start-Minimised"}}, true},
      {{.args = {"--start-minimised=1"}}, true},
      {{.args = {"--start-minimized"}}, true},
      {{.show_on_start = false}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.start.args) + (c.start.start_minimised ? " minimised" : "") +
                 (c.start.show_on_start ? "" : " no-show"));
    fresh();
    auto app = start(c.start);
    EXPECT_EQ(start_hidden(app), !c.shows && c.start.show_on_start);
    apply_window_state(app);
    auto w = fake::window("main");
    EXPECT_EQ(w->always_on_top, c.start.always_on_top);
    EXPECT_EQ(w->opacity, c.start.opacity);
    EXPECT_EQ(count_calls("run_on_main"), c.shows ? 1 : 0);

    // Only the first call decides.
    apply_window_state(app);
    EXPECT_EQ(count_calls("run_on_main"), c.shows ? 1 : 0);
    fake::pump();
    EXPECT_EQ(fake::window("main")->visible, c.shows);
    // Let the retry thread see the shown window and end before the next case.
    if (c.shows) std::this_thread::sleep_for(200ms);
  }
}

TEST_F(WindowState, RetriesShowAWindowThatWasNotReady) {
  auto begin = Clock::now();
  auto app = start({.window = false});
  apply_window_state(app);
  fake::pump();  // the first show finds nothing
  EXPECT_FALSE(window_shown_once);
  add_window(app, "main");
  ASSERT_TRUE(fake::pump_until([] { return fake::window("main")->visible; }, 2s));
  auto shown_after = Clock::now() - begin;
  EXPECT_GE(shown_after, 150ms);
  EXPECT_LT(shown_after, 1750ms);

  // Once shown, the retries stop.
  std::this_thread::sleep_until(begin + 1900ms);
  fake::pump();
  EXPECT_EQ(count_calls("run_on_main"), 2);
}

TEST_F(WindowState, PageLoadShowsTheMainWindowOnce) {
  using E = shell::PageLoadEvent;
  struct Case {
    std::string label;
    E event;
    Start start;
    bool shown_before;
    bool shows;
  };
  const std::vector<Case> cases = {
      {"main", E::Finished, {}, false, true},
      {"main", E::Started, {}, false, false},
      {"other", E::Finished, {}, false, false},
      {"main", E::Finished, {}, true, false},
      {"main", E::Finished, {.start_minimised = true}, false, false},
      {"main", E::Finished, {.args = {"--start-minimised"}}, false, false},
      {"main", E::Finished, {.show_on_start = false}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label + (c.event == E::Finished ? " finished" : " started") + (c.shown_before ? " shown" : ""));
    fresh();
    auto app = start(c.start);
    add_window(app, "other");
    window_shown_once = c.shown_before;
    fake::fire_page_load(c.label, "https://www.icloud.com/contacts", c.event);
    fake::pump();
    EXPECT_EQ(fake::window("main")->visible, c.shows);
    EXPECT_FALSE(fake::window("other")->visible);
  }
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
  EXPECT_FALSE(window_visible);

  EXPECT_FALSE(fake::fire_close_request("other"));
  EXPECT_TRUE(fake::window("other")->destroyed);

  fake::fire_focus("main", true);
  EXPECT_TRUE(window_visible);
  fake::fire_focus("main", false);
  EXPECT_FALSE(window_visible);
  add_window(app, "third");
  fake::fire_focus("third", true);
  EXPECT_FALSE(window_visible);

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
    EXPECT_EQ(window_in_tray, !c.in_task_bar);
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
