/*
 * Drives the tray shell against a fake desktop: set-up, the tray icon and its menu, clicks, launch
 * actions, hooks, start at log-on and what gets logged or told to the user. Tests built on start()
 * get an app that went through set-up, then a hidden main window, then the tray icon; others stop
 * earlier to see what happens without state. Events are fired at the fake, fake::pump() runs the
 * work posted to the main thread, and the results are read back from the fake's windows, tray and
 * call list. That fake and the data folder are shared state, so a test that wants a second app
 * resets the fake first.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "unit/support/tray_app.hpp"
#include "tray/logon.hpp"
#include "tray/notices.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck::tray;

namespace {

// The options the program passes.
TrayShellOptions program_options() {
  // The ids given here are bare; in the built menu they carry a prefix, so "refresh" comes out as
  // "extra:refresh".
  TrayShellOptions o;
  o.name = "Rolodeck";
  o.initial_settings = {{"opacity", 1.0}};
  o.extra_menu_items = {{"refresh", "Refresh"}, {"sign-out", "Sign Out"}};
  return o;
}

// Flattens a menu to one string per item so that a whole menu can be compared at once and a
// mismatch prints readably. A ticked check item gives "start-minimised | Start Minimised [x]", a
// greyed one ends in " (disabled)". Separators become "---" and lose their id and text.
std::vector<std::string> describe(const std::vector<shell::MenuItem>& menu) {
  std::vector<std::string> out;
  for (const auto& m : menu) {
    if (m.kind == shell::MenuItemKind::Separator) {
      out.push_back("---");
      continue;
    }
    std::string line = m.id + " | " + m.text;
    if (m.kind == shell::MenuItemKind::Check) line += m.checked ? " [x]" : " [ ]";
    if (!m.enabled) line += " (disabled)";
    out.push_back(line);
  }
  return out;
}

class Tray : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is global to the process, so a test must not inherit windows, failures or calls
    // from the one before.
    fake::reset();
  }
  void TearDown() override { fake::reset(); }

  // Must stay above dir, which binds to a member of it: members are initialised in the order they
  // are declared. Each test gets its own fixture object and so its own data home, which outlives
  // any fake::reset() inside the test.
  TempDataHome home{"tray-test"};
  const fs::path& dir = home.dir;

  static shell::App build(bool with_icon = true) { return build_like_runner({}, with_icon); }

  // Set up with a hidden main window and the tray icon.
  shell::App start(TrayShellOptions options = program_options()) {
    // The order matters: create_tray_icon fails on an app that has not been set up.
    auto app = build();
    auto st = set_up_tray_shell(app, std::move(options));
    EXPECT_TRUE(st) << st.error();
    shell::WindowConfig w;
    w.label = "main";
    w.visible = false;
    EXPECT_TRUE(shell::create_window(app, w));
    auto tray = create_tray_icon(app, "Rolodeck");
    EXPECT_TRUE(tray) << tray.error();
    // Drops the calls made by the start itself, so that a test's call checks cover only what it
    // does afterwards.
    fake::clear_calls();
    return app;
  }

  fs::path settings_path() const { return dir / "app.rolodeck.Rolodeck" / "settings.json"; }
  // settings.json once the settings writer is done, as at the program's end.
  nlohmann::json file() const {
    // An app without settings state has nothing to flush, and the file is then read as it lies. A
    // missing or malformed file makes the parse throw, which fails the test.
    if (auto state = shell::state<rolodeck::settings::SettingsState>(fake::app())) {
      EXPECT_TRUE(flush_settings(*state));
    }
    return nlohmann::json::parse(std::ifstream(settings_path()));
  }

};

TEST_F(Tray, SetUpLoadsSettingsFromTheDataFolderOrTheWorkingFolder) {
  auto app = build();
  EXPECT_FALSE(quit_flag(app));
  set_quit_flag(app, true);  // no state yet: nothing happens
  EXPECT_FALSE(quit_flag(app));

  ASSERT_TRUE(set_up_tray_shell(app, program_options()));
  auto state = shell::state<TrayShellState>(app);
  auto stored = shell::state<rolodeck::settings::SettingsState>(app);
  ASSERT_TRUE(state && stored);
  EXPECT_EQ(stored->settings_path, settings_path());
  EXPECT_TRUE(fs::exists(settings_path()));
  EXPECT_EQ(state->name, "Rolodeck");
  EXPECT_EQ(state->main_window_label, "main");
  EXPECT_FALSE(quit_flag(app));
  set_quit_flag(app, true);
  EXPECT_TRUE(quit_flag(app));

  // Without a data folder the working folder holds the file.
  fake::reset();
  app = build();
  fake::fail("app_data_dir");
  auto old_cwd = fs::current_path();
  fs::current_path(dir);
  TrayShellOptions o;
  o.settings_file_name = "prefs.json";
  auto st = set_up_tray_shell(app, o);
  // The working folder belongs to the whole process, so it is put back before the assertion; a
  // failed set-up would otherwise leave later tests running in this folder.
  fs::current_path(old_cwd);
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(fs::exists(dir / "prefs.json"));
}

TEST_F(Tray, SetUpFailsWhenTheSettingsCannotBeRead) {
  fs::create_directories(settings_path());  // a folder cannot be read as a file
  auto app = build();
  auto st = set_up_tray_shell(app, program_options());
  ASSERT_FALSE(st);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open.
  EXPECT_EQ(st.error().rfind("read: ", 0), 0u) << st.error();
  // A failed set-up leaves none of its three states behind, so the app looks the same as one that
  // was not set up.
  EXPECT_FALSE(shell::state<TrayShellState>(app));
  EXPECT_FALSE(shell::state<rolodeck::settings::SettingsState>(app));
  EXPECT_FALSE(shell::state<QuitFlag>(app));
}

TEST_F(Tray, MenuFollowsTheOptions) {
  // This program's options, starting minimised.
  auto app = start();
  {
    auto state = shell::state<rolodeck::settings::SettingsState>(app);
    // The setting is changed in memory only, under its mutex, and the block ends the lock before
    // the menu is built.
    std::lock_guard lock(state->settings_mutex);
    state->settings.start_minimised = true;
  }
  auto menu = build_tray_menu(app);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(*menu), (std::vector<std::string>{
                                 "show | Show Rolodeck",
                                 "---",
                                 "start-minimised | Start Minimised [x]",
                                 "---",
                                 "extra:refresh | Refresh",
                                 "extra:sign-out | Sign Out",
                                 "---",
                                 "check-updates | Check for Updates",
                                 "version | Version 2.0.6 (disabled)",
                                 "quit | Quit",
                             }));
  // The icon keeps the menu it was given until refresh_tray_menu replaces it, so a changed setting
  // alone does not move the tick.
  EXPECT_EQ(describe(fake::tray("main-tray")->menu)[2], "start-minimised | Start Minimised [ ]");
  ASSERT_TRUE(refresh_tray_menu(app));
  EXPECT_EQ(describe(fake::tray("main-tray")->menu), describe(*menu));

  // The shell's defaults: no extra items leave one separator. A hand-edited
  // "alwaysOnTop" shows no item of its own.
  fake::reset();
  fs::create_directories(settings_path().parent_path());
  // Replaces what the first half left in the same data home. The temporary stream closes at the
  // end of this statement, so the text is on disk before start() reads it.
  std::ofstream(settings_path()) << R"({"alwaysOnTop": true})";
  app = start(TrayShellOptions{});
  menu = build_tray_menu(app);
  ASSERT_TRUE(menu);
  EXPECT_EQ(describe(*menu), (std::vector<std::string>{
                                 "show | Show App",
                                 "---",
                                 "start-minimised | Start Minimised [ ]",
                                 "---",
                                 "check-updates | Check for Updates",
                                 "version | Version 2.0.6 (disabled)",
                                 "quit | Quit",
                             }));
}

TEST_F(Tray, TrayIconIsCreatedWithItsMenuAndTooltip) {
  auto app = start();
  auto tray = fake::tray("main-tray");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->config.tooltip, "Rolodeck");
  EXPECT_FALSE(tray->config.menu_on_left_click);
  EXPECT_EQ(tray->config.icon.width, 1);
  EXPECT_EQ(describe(tray->menu), describe(*build_tray_menu(app)));

  // Without a tooltip the name stands in.
  fake::reset();
  app = build();
  TrayShellOptions o;
  o.name = "Named";
  ASSERT_TRUE(set_up_tray_shell(app, o));
  ASSERT_TRUE(create_tray_icon(app, std::nullopt));
  EXPECT_EQ(fake::tray("main-tray")->config.tooltip, "Named");
}

TEST_F(Tray, TrayIconErrors) {
  auto app = build(/*with_icon=*/false);
  EXPECT_FALSE(create_tray_icon(app, "x"));  // before set-up
  ASSERT_TRUE(set_up_tray_shell(app, program_options()));
  // The same call as before set-up, which now gets as far as looking for the icon and names that
  // as the reason.
  auto st = create_tray_icon(app, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "default window icon");
  EXPECT_FALSE(fake::tray("main-tray"));

  fake::reset();
  app = build();
  ASSERT_TRUE(set_up_tray_shell(app, program_options()));
  // The desktop's own reason has to come back unchanged as the error.
  fake::fail("create_tray", "no bus");
  st = create_tray_icon(app, "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "no bus");
}

TEST_F(Tray, LeftReleaseAndDoubleClickShowTheWindow) {
  using K = shell::TrayEventKind;
  using B = shell::MouseButton;
  struct Case {
    shell::TrayEvent event;
    bool shows;
  };
  // Button and kind alone do not decide: the two left clicks differ only in the third value, and
  // just the one with true shows the window.
  const std::vector<Case> cases = {
      {{K::Click, B::Left, true}, true},     {{K::DoubleClick, B::Left, true}, true},
      {{K::Click, B::Left, false}, false},   {{K::Click, B::Right, true}, false},
      {{K::Click, B::Middle, true}, false},  {{K::DoubleClick, B::Right, true}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Each case needs its own hidden window, as one shown by an earlier case would still be
    // visible.
    auto app = start();
    fake::fire_tray_event("main-tray", cases[i].event);
    fake::pump();
    EXPECT_EQ(fake::window("main")->visible, cases[i].shows);
    (void)app;
    fake::reset();
  }
}

TEST_F(Tray, StartMinimisedToggleWritesRegistersAndShows) {
  // A hand-edited "alwaysOnTop" and a key of another version ride along.
  fs::create_directories(settings_path().parent_path());
  std::ofstream(settings_path()) << R"({"alwaysOnTop": true, "later": [1]})";
  start();

  // The first choice turns the setting on: file, log-on entry and tick follow, while the hidden
  // window stays hidden. The second turns it off and also shows the window.
  fake::fire_menu("main-tray", "start-minimised");
  fake::pump();
  EXPECT_TRUE(file()["startMinimised"].get<bool>());
  EXPECT_EQ(fake::autostart(), true);
  EXPECT_FALSE(fake::window("main")->visible);
  // Index 2 is the start-minimised item, after "show" and the first separator. The tray is fetched
  // again because the menu has been rebuilt.
  EXPECT_TRUE(fake::tray("main-tray")->menu[2].checked);

  fake::fire_menu("main-tray", "start-minimised");
  fake::pump();
  auto saved = file();
  EXPECT_FALSE(saved["startMinimised"].get<bool>());
  // Saving rewrites the file, yet a key the menu does not offer and one the program does not know
  // must both survive it.
  EXPECT_TRUE(saved["alwaysOnTop"].get<bool>());
  EXPECT_EQ(saved["later"], nlohmann::json::array({1}));
  EXPECT_EQ(fake::autostart(), false);
  EXPECT_TRUE(fake::window("main")->visible);
  EXPECT_FALSE(fake::tray("main-tray")->menu[2].checked);
}

// The hooks as a test sees them: each call's name and action, in order.
struct HookLog {
  std::vector<std::string> calls;
  void attach(shell::App app) {
    // The hooks hold a pointer to this log, so it must stay alive and in place for as long as menu
    // items or launch actions can fire.
    change_tray_hooks(app, [this](TrayHooks& hooks) {
      hooks.check_updates = [this] { calls.push_back("check-updates"); };
      // Any action other than Refresh is recorded as "sign-out".
      hooks.action = [this](TrayAction a) { calls.push_back(a == TrayAction::Refresh ? "refresh" : "sign-out"); };
    });
  }
};

TEST_F(Tray, OtherMenuItemsCallTheirHooksOrMoveTheWindow) {
  auto app = start(TrayShellOptions{});
  HookLog log;
  log.attach(app);
  // Matching is by exact case, and repeated prefixes are dropped: "extra:extra:extra:sign-out"
  // still signs out, while "extra:" and "extra:a:extra:" name no action and call nothing.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"extra:refresh", {"refresh"}},
      {"extra:extra:extra:sign-out", {"sign-out"}},
      {"extra:", {}},
      {"extra:a:extra:", {}},
      {"extra:Refresh", {}},
      {"check-updates", {"check-updates"}},
      {"version", {}},
      {"nonsense", {}},
      {"Extra:refresh", {}},
      {"always-on-top", {}},  // no such item: the setting stays as the file has it
      {"hide", {}},
  };
  for (const auto& [id, calls] : cases) {
    log.calls.clear();
    // Called directly instead of through the fake's tray, so ids that no menu contains can be
    // tried as well.
    handle_menu_item(app, id);
    EXPECT_EQ(log.calls, calls) << id;
  }
  // Nothing above posts work to the main thread or touches the window.
  fake::pump();
  EXPECT_TRUE(fake::message_boxes().empty());
  EXPECT_FALSE(fake::called("run_on_main"));
  EXPECT_FALSE(fake::called("set_always_on_top"));
  EXPECT_FALSE(fake::window("main")->visible);

  handle_menu_item(app, "show");
  fake::pump();
  EXPECT_TRUE(fake::window("main")->visible);
}

// A launch that carries an action (the desktop entry's actions) does what
// the tray menu's item of that name does.
TEST_F(Tray, LaunchActionsDoWhatTheirMenuItemsDo) {
  auto app = start(TrayShellOptions{});
  HookLog log;
  log.attach(app);
  // Launch actions have their own names: "check-for-updates" stands for the menu's
  // "check-updates", and "refresh" calls nothing here although the menu id "extra:refresh" does.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"sign-out", {"sign-out"}},
      {"check-for-updates", {"check-updates"}},
      {"refresh", {}},
      {"", {}},
  };
  for (const auto& [action, calls] : cases) {
    log.calls.clear();
    fake::fire_launch_action(action);
    EXPECT_EQ(log.calls, calls) << action;
  }
  // Shows that none of the actions above ended the program, so the exit code below comes from
  // "quit".
  EXPECT_FALSE(fake::exit_code());
  fake::fire_launch_action("quit");
  EXPECT_TRUE(quit_flag(app));
  // The quit flag is set at once but the exit comes later through the loop, so the test pumps
  // until there is a code, for two seconds at most.
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, std::chrono::seconds(2)));
  EXPECT_EQ(fake::exit_code(), 0);
}

TEST_F(Tray, TogglesWithoutStateDoNothing) {
  auto app = build();
  handle_menu_item(app, "start-minimised");
  handle_menu_item(app, "check-updates");
  // The hook receives a callback it has to call when it is done; without state, setting one has no
  // effect on the shell either.
  set_before_quit_hook(app, [](auto done) { done(); });
  EXPECT_EQ(fake::calls(), std::vector<std::string>{});
  EXPECT_FALSE(build_tray_menu(app));
}

TEST_F(Tray, StartAtLogonFollowsTheSetting) {
  auto app = start();
  auto state = shell::state<rolodeck::settings::SettingsState>(app);
  // Goes on, off and on again, so that both directions of the change are covered.
  for (bool on : {true, false, true}) {
    {
      std::lock_guard lock(state->settings_mutex);
      state->settings.start_minimised = on;
    }
    sync_start_at_logon(app);
    EXPECT_EQ(fake::autostart(), on);
  }
  // The loop ends with start at log-on enabled; the reset clears that, so a leftover value cannot
  // hide what the last call does.
  fake::reset();
  sync_start_at_logon(fake::make_app());  // before set-up: nothing
  EXPECT_FALSE(fake::autostart());
}

}  // namespace

namespace {

// What the desktop refused, where it matters, is in the log with its reason.
TEST_F(Tray, RefusalsOfTheDesktopAreLogged) {
  struct Case {
    const char* op;
    std::function<void(shell::App)> act;
    std::string line;
  };
  const Case cases[] = {
      {"autostart_enable", [](shell::App) { fake::fire_menu("main-tray", "start-minimised"); },
       "[tray] start at log-on not set: refused\n"},
      // Neither a notification nor a box: the text itself is kept in the log.
      {"message_box",
       [](shell::App app) {
         // The notification is refused here and the box through the case's op, which leaves the
         // log as the only place for the text.
         fake::fail("notify", "no server");
         tell_user(app, "Something to know");
         fake::pump();
       },
       "[tray] cannot tell the user (refused): Something to know\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    fake::reset();
    auto app = start();
    // Set only after start(), so that the refusal hits the action under test and not the set-up.
    fake::fail(c.op, "refused");
    testing::internal::CaptureStderr();
    c.act(app);
    auto log = testing::internal::GetCapturedStderr();
    // Looks for the line anywhere in the output, since other messages may be logged around it.
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

}  // namespace

namespace {

// A failed save is told once per run, whatever the later ones say; a new
// run tells again.
TEST_F(Tray, AFailedSaveIsToldOncePerRun) {
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    fake::reset();
    // A reset with a new app counts as a new run, so the second pass must be told again.
    auto app = start();
    tell_unsaved(app, "write settings.json: No space left on device");
    tell_unsaved(app, "write settings.json: Read-only file system");
    auto told = fake::notifications();
    // The second error has a different text and is still held back. The count is asserted first
    // because the next line reads told[0].
    ASSERT_EQ(told.size(), 1u);
    // The system's "No space left on device" reaches the user in plain words.
    EXPECT_NE(told[0].body.find("the disk is full"), std::string::npos) << told[0].body;
  }
}

}  // namespace
