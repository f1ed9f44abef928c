// What the program does when the web engine fails the main window: the crash
// count's decisions, and the notices, reloads and restart they lead to.
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/fake/fake.hpp"
#include "tray/tray_shell.hpp"
#include "unit/support/temp_data_home.hpp"
#include "unit/support/tray_app.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/engine_health.hpp"
#include "webhost/main_window.hpp"

namespace {

using namespace rolodeck;
using webhost::CrashStep;
using std::chrono::seconds;
namespace fake = shell::fake;

// Runs after_crash over fixed times, with no window and no real waiting. The steps escalate with
// the crashes still inside the minute: the first two reload, the third turns acceleration off, and
// the next one stops. Turning acceleration off does not clear the count: in {0, 10, 20, 25} the
// crash at 25 is the fourth and gets ShowStopped, not a new first Reload.
TEST(CrashHistory, DecidesFromTheCrashesOfTheLastMinute) {
  struct Case {
    const char* name;
    std::vector<int> crash_seconds;  // when each crash came, from the first
    bool acceleration_already_off;
    std::vector<CrashStep> steps;    // what each called for
  };
  constexpr auto R = CrashStep::Reload, A = CrashStep::ReloadWithoutAcceleration, S = CrashStep::ShowStopped;
  // The limit is strict: with {0, 30, 60} the crash at 0 no longer counts at 60, so two remain and
  // the step is Reload, while at 59 it still counts as one of three. In the last row the burst at
  // 200 starts a new count, but its third crash stops because acceleration went off at 2 and stays
  // off.
  const Case cases[] = {
      {"one crash now and then", {0, 70, 140, 210}, false, {R, R, R, R}},
      {"three in a minute, then a fourth", {0, 10, 20, 25}, false, {R, R, A, S}},
      {"three quick ones that cannot start", {0, 0, 0, 0, 0}, false, {R, R, A, S, S}},
      {"the oldest ages out at exactly a minute", {0, 30, 60}, false, {R, R, R}},
      {"just inside the minute", {0, 30, 59}, false, {R, R, A}},
      {"acceleration off once only; a later burst stops", {0, 1, 2, 200, 201, 202}, false, {R, R, A, R, R, S}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // after_crash keeps its memory in this object, so each case needs its own.
    webhost::CrashHistory history;
    history.acceleration_off = c.acceleration_already_off;
    // Starting an hour past the clock's epoch keeps every crash away from a default time_point,
    // and looking back a minute never goes below zero.
    auto start = webhost::HealthClock::time_point{} + std::chrono::hours(1);
    std::vector<CrashStep> steps;
    for (int at : c.crash_seconds) steps.push_back(webhost::after_crash(history, start + seconds(at)));
    EXPECT_EQ(steps, c.steps);
  }
}

// Holds a program with its tray shell and main window over the fake backend. The tests fire engine
// events at the window and read what became of it from the fake's record.
class EngineHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    // The restart test expects this argument back in the command line it starts.
    app = build_like_runner({"--minimized"});
    ASSERT_TRUE(tray::set_up_tray_shell(app, {}));
    ASSERT_TRUE(shell::create_window(app, webhost::window_config(app, "Rolodeck", home)));
    home->set("https://www.icloud.com/contacts");
    // Short enough to wait out in a test; the 200 ms wait for a page that recovers is four times
    // as long.
    webhost::set_hang_patience(app, std::chrono::milliseconds(50));
  }

  // Returns a copy, so each call shows the window as it is then; a kept copy would not change with
  // later events.
  fake::WindowRecord main() { return *fake::window("main"); }
  // Reloads happen only as the main loop is pumped. The count runs from the window's creation and
  // n is a minimum, so a test that forbids further reloads has to compare the exact number.
  bool reloads_reach(int n) {
    return fake::pump_until([&] { return main().reloads >= n; }, seconds(5));
  }
  // Does not pump. A notice is up when this returns, while reloads still wait for the main loop.
  void crash(int times) {
    for (int i = 0; i < times; ++i) fake::fire_page_process_ended("main", shell::PageProcessEnd::Crashed);
  }

  TempDataHome data{"engine-health"};
  shell::App app;
  webhost::SharedHomeUrl home = std::make_shared<webhost::HomeUrl>();
};

TEST_F(EngineHealth, ACrashReloadsAndRepeatedCrashesEndInTheNotice) {
  crash(1);
  ASSERT_TRUE(reloads_reach(1));
  EXPECT_TRUE(main().hardware_acceleration);
  // These are the second and third crashes of the minute: reload 2 is a plain one and reload 3
  // comes with acceleration off.
  crash(2);
  ASSERT_TRUE(reloads_reach(3));
  EXPECT_FALSE(main().hardware_acceleration);
  EXPECT_FALSE(main().notice);
  crash(1);
  ASSERT_TRUE(main().notice);
  EXPECT_EQ(main().notice->first, "Try Again");
  EXPECT_EQ(main().notice->second, "Restart Rolodeck");
  // Gives a reload queued by mistake the chance to run before the count is checked.
  fake::pump();
  EXPECT_EQ(main().reloads, 3) << "no reload behind the notice";

  // Try Again loads the page again; a crash right after brings the notice back.
  ASSERT_TRUE(fake::choose_notice("main", 0));
  ASSERT_TRUE(reloads_reach(4));
  // One crash is enough, because Try Again does not forget the earlier ones.
  crash(1);
  EXPECT_TRUE(main().notice);
}

// The engine lost the sign-in with its page process: it is put back from the
// saved file before the page loads again.
TEST_F(EngineHealth, ASignInTheEngineLostIsPutBackBeforeTheReload) {
  shell::LiveCookie token;
  token.name = "X-APPLE-WEBAUTH-TOKEN";
  token.value = "v=2:t=abc";
  token.domain = ".icloud.com";
  token.path = "/";
  token.expires = 4102444800;
  token.secure = true;
  fake::set_cookies({token});
  auto view = shell::webview(app, *shell::window_by_label(app, "main"));
  fake::run_as_worker([&] { ASSERT_TRUE(cookies::save_cookies(app, view)); });
  // Empties the engine's jar after the save, so the token found below can only have come from the
  // file.
  fake::set_cookies({});

  crash(1);
  // The jar is read as soon as the reload is counted, so a restore that came later would not be
  // seen.
  ASSERT_TRUE(reloads_reach(1));
  auto jar = fake::cookies();
  EXPECT_TRUE(std::ranges::any_of(jar, [](const auto& c) { return c.name == "X-APPLE-WEBAUTH-TOKEN"; }));
}

TEST_F(EngineHealth, AProcessEndedOnPurposeIsNoCrash) {
  // Five is more than the four crashes that bring the notice, so these ends would show if they
  // were counted.
  for (int i = 0; i < 5; ++i) fake::fire_page_process_ended("main", shell::PageProcessEnd::ByProgram);
  fake::pump();
  EXPECT_EQ(main().reloads, 0);
  EXPECT_FALSE(main().notice);
  EXPECT_TRUE(main().hardware_acceleration);
}

TEST_F(EngineHealth, RestartStartsTheSameCommandLineAfterThisCopyAndQuits) {
  crash(4);
  ASSERT_TRUE(fake::choose_notice("main", 1));
  auto later = fake::spawned_after_exit();
  ASSERT_EQ(later.size(), 1u);
  // The program comes first and its one argument second.
  ASSERT_EQ(later[0].size(), 2u);
  EXPECT_EQ(later[0][1], "--minimized");
  EXPECT_TRUE(fake::spawned().empty()) << "nothing may start while this copy still runs";
  // The flag is set within the choice itself; the exit code comes only once the main loop has run.
  EXPECT_TRUE(tray::quit_flag(app));
  EXPECT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, seconds(10)));
  EXPECT_EQ(fake::exit_code(), 0);
}

TEST_F(EngineHealth, RestartThatCannotStartKeepsThisCopyAndTheNotice) {
  fake::fail("spawn_after_exit", "no shell");
  crash(4);
  // The choice itself is still accepted; only the start behind it fails, so the user can choose
  // again.
  ASSERT_TRUE(fake::choose_notice("main", 1));
  EXPECT_FALSE(tray::quit_flag(app));
  EXPECT_TRUE(main().notice);
}

TEST_F(EngineHealth, AStuckPageGetsTheNoticeOnlyWhileItStaysStuck) {
  // Answers again before the patience runs out: no notice.
  fake::fire_page_responsive("main", false);
  fake::fire_page_responsive("main", true);
  // The condition is never true, so this pumps for the whole 200 ms. A wait that the answer had
  // not cancelled would put the notice up in that time.
  fake::pump_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(main().notice);

  fake::fire_page_responsive("main", false);
  ASSERT_TRUE(fake::pump_until([&] { return main().notice.has_value(); }, seconds(5)));
  EXPECT_EQ(main().notice->first, "Wait");
  // Wait: asked again after another while.
  ASSERT_TRUE(fake::choose_notice("main", 0));
  ASSERT_TRUE(fake::pump_until([&] { return main().notice.has_value(); }, seconds(5)));
  // Reload: the stuck process goes, the page loads again.
  ASSERT_TRUE(fake::choose_notice("main", 1));
  // The process is ended within the choice, before any pumping; the reload follows from the main
  // loop.
  EXPECT_EQ(main().ended_processes, 1);
  EXPECT_TRUE(reloads_reach(1));

  // The page answers again by itself: the notice goes.
  fake::fire_page_responsive("main", false);
  ASSERT_TRUE(fake::pump_until([&] { return main().notice.has_value(); }, seconds(5)));
  fake::fire_page_responsive("main", true);
  EXPECT_FALSE(main().notice);
}

TEST_F(EngineHealth, TheBarButtonsOfADeadPage) {
  ASSERT_TRUE(tray::create_tray_icon(app, std::nullopt));
  fake::fire_tray_host("main-tray", true);  // a panel shows the icon: Close hides to it
  fake::fire_bar_button("main", shell::BarButton::Minimize);
  EXPECT_TRUE(fake::pump_until([&] { return main().minimized; }, seconds(5)));
  fake::fire_bar_button("main", shell::BarButton::Maximize);
  EXPECT_TRUE(fake::pump_until([&] { return main().maximized; }, seconds(5)));
  // Makes sure the window is visible first, so that its vanishing below is the work of Close.
  ASSERT_TRUE(shell::show(app, *shell::window_by_label(app, "main")));
  fake::fire_bar_button("main", shell::BarButton::Close);
  EXPECT_TRUE(fake::pump_until([&] { return !main().visible; }, seconds(5)));
  // Refresh on a stuck page ends its process first.
  fake::fire_page_responsive("main", false);
  fake::fire_bar_button("main", shell::BarButton::Refresh);
  EXPECT_EQ(main().ended_processes, 1);
  EXPECT_TRUE(reloads_reach(1));
}

}  // namespace
