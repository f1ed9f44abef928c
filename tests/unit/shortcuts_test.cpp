// The main window's shortcut keys, the zoom steps they walk and the zoom kept
// in settings.json, and the spelling dictionaries picked from the locale.
#include <gtest/gtest.h>

#include <fstream>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"
#include "unit/support/temp_data_home.hpp"
#include "webhost/shortcuts.hpp"
#include "webhost/spelling.hpp"

namespace fake = shell::fake;
using namespace rolodeck;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(ZoomSteps, StepFromAnyLevelAndStopAtTheEnds) {
  struct Case {
    double from;
    int direction;
    double to;
  };
  // A step goes to the nearest level in the given direction, whether or not the start is a level
  // itself: 1.05 goes up to 1.1 and down to 1.0. At 0.5 and 3.0 an outward step changes nothing,
  // and a start beyond an end is brought back to it, as 9.0 to 3.0.
  const Case cases[] = {
      {1.0, +1, 1.1}, {1.0, -1, 0.9},  {1.1, -1, 1.0},  {0.5, -1, 0.5}, {3.0, +1, 3.0},
      {2.5, +1, 3.0}, {0.67, -1, 0.5}, {1.05, +1, 1.1}, {1.05, -1, 1.0},  // between steps
      {0.1, +1, 0.5}, {9.0, -1, 3.0},                                    // outside the range
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.direction);
    EXPECT_DOUBLE_EQ(webhost::next_zoom(c.from, c.direction), c.to);
  }
}

TEST(ZoomSteps, RemembersOnlyALevelWithinTheRange) {
  struct Case {
    const char* text;
    std::optional<double> level;
  };
  // A number in range is moved to a level, as 1.24 to 1.25. Outside the range it is refused, not
  // clamped: 3.5 gives nothing, although next_zoom would bring such a value back to 3.0. A quoted
  // number is refused for its type.
  const Case cases[] = {{"1.25", 1.25}, {"1.24", 1.25}, {"0.5", 0.5},         {"3", 3.0},
                        {"0.3", {}},    {"3.5", {}},    {"\"1.25\"", {}},     {"null", {}},
                        {"-1", {}},     {"[1.5]", {}},  {"1e308", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = webhost::read_zoom(json::parse(c.text));
    ASSERT_EQ(got.has_value(), c.level.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.level);
    }
  }
}

// Runs the whole program on the fake shell. The data folder belongs to the fixture, so a second
// start() in one test finds the settings.json the first one left.
struct Shortcuts : testing::Test {
  TempDataHome home{"shortcuts-test"};
  std::filesystem::path settings = home.dir / "app.rolodeck.Rolodeck" / "settings.json";

  void TearDown() override { fake::reset(); }

  // Each call begins from a reset shell, and run returns -1 while the program is still up, so the
  // test can go on firing events. A failed ASSERT leaves only this helper, not the test that
  // called it.
  void start() {
    fake::reset();
    auto ctx = app::build_context({});
    ASSERT_TRUE(ctx);
    ASSERT_EQ(app::run({"Rolodeck", "https://www.icloud.com/contacts"}, std::move(*ctx)), -1);
  }

  // settings.json once the settings writer is done, as at the program's end.
  json file() const {
    // Flushing first matters because changes are written in the background; without it the file
    // could still hold the older value. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    if (auto state = shell::state<settings::SettingsState>(fake::app())) {
      EXPECT_TRUE(settings::flush_settings(*state));
    }
    return json::parse(std::ifstream(settings));
  }
  // Needs a started program, since the window pointer is used unchecked.
  static double zoom() { return fake::window("main")->zoom; }
};

TEST_F(Shortcuts, ZoomStepsAreAppliedSavedAndRestoredAtTheNextStart) {
  start();
  EXPECT_DOUBLE_EQ(zoom(), 1.0);
  fake::fire_shortcut("main", shell::Shortcut::ZoomIn);
  fake::fire_shortcut("main", shell::Shortcut::ZoomIn);
  EXPECT_DOUBLE_EQ(zoom(), 1.25);
  EXPECT_DOUBLE_EQ(file()["zoom"].get<double>(), 1.25);
  // More steps than there are levels left, so the zoom must stop at 3.0 instead of growing or
  // wrapping round.
  for (int i = 0; i < 20; ++i) fake::fire_shortcut("main", shell::Shortcut::ZoomIn);
  EXPECT_DOUBLE_EQ(zoom(), 3.0);
  EXPECT_DOUBLE_EQ(file()["zoom"].get<double>(), 3.0);

  // The shell is reset here, so a zoom of 3.0 can only come from the file. Reset then gives 1.0,
  // and one step out gives 0.9.
  start();
  EXPECT_DOUBLE_EQ(zoom(), 3.0) << "the zoom is remembered";
  fake::fire_shortcut("main", shell::Shortcut::ZoomReset);
  fake::fire_shortcut("main", shell::Shortcut::ZoomOut);
  EXPECT_DOUBLE_EQ(zoom(), 0.9);
  EXPECT_DOUBLE_EQ(file()["zoom"].get<double>(), 0.9);
  EXPECT_EQ(file()["opacity"], 1.0) << "the other settings stay";
}

TEST_F(Shortcuts, AHandEditedZoomIsIgnored) {
  std::filesystem::create_directories(settings.parent_path());
  // The zoom is a string, which read_zoom refuses, so the start must not set a zoom at all. The
  // first step then counts from 1.0, and 1.1 replaces the string in the file.
  std::ofstream(settings) << R"({"opacity": 1.0, "alwaysOnTop": false, "startMinimised": false, "zoom": "big"})";
  start();
  EXPECT_FALSE(fake::called("set_zoom"));
  EXPECT_DOUBLE_EQ(zoom(), 1.0);
  fake::fire_shortcut("main", shell::Shortcut::ZoomIn);
  EXPECT_DOUBLE_EQ(file()["zoom"].get<double>(), 1.1);
}

TEST_F(Shortcuts, KeysReloadCloseToTheTrayPrintAndQuit) {
  start();
  fake::advance(0ms);  // the start shows the window on the loop's next turn
  ASSERT_TRUE(fake::window("main")->visible);
  // Forgets the navigation made at the start, so the one awaited below must come from Reload.
  fake::clear_calls();
  fake::fire_shortcut("main", shell::Shortcut::Reload);
  EXPECT_TRUE(fake::pump_until([] { return fake::called("navigate main https://www.icloud.com/contacts"); }, 5s))
      << testing::PrintToString(fake::calls());

  fake::fire_shortcut("main", shell::Shortcut::Print);
  EXPECT_EQ(fake::window("main")->prints, 1);

  fake::fire_tray_host("main-tray", true);  // a panel shows the icon
  fake::fire_shortcut("main", shell::Shortcut::Close);
  // The window hides on a later turn of the loop, so the test pumps until it does, for at most
  // five seconds.
  EXPECT_TRUE(fake::pump_until([] { return !fake::window("main")->visible; }, 5s));
  EXPECT_FALSE(fake::exit_code()) << "Close hides; the program keeps running";

  fake::fire_shortcut("main", shell::Shortcut::Quit);
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, 5s));
  EXPECT_EQ(*fake::exit_code(), 0);
  EXPECT_TRUE(fake::window("main")->destroyed);
}

TEST_F(Shortcuts, OpenLinkInBrowserHandsTheAddressToTheDesktop) {
  start();
  fake::fire_open_link_in_browser("main", "https://example.org/page");
  EXPECT_EQ(fake::opened_urls(), std::vector<std::string>{"https://example.org/page"});
}

TEST(Spelling, DictionariesFollowTheLocale) {
  // Order matters, because a language without its own region takes the first entry of that
  // language: "de" gives de_AT and "en" gives en_GB.
  const std::vector<std::string> installed = {"de_AT", "de_DE", "en_GB", "en_US", "fr_FR"};
  struct Case {
    const char* language;
    const char* lc_all;
    const char* lang;
    std::vector<std::string> expected;
  };
  // The language list comes first, in its own order, and the locale is added after it, as in the
  // row giving fr_FR, en_GB, de_DE. A set lc_all hides lang. Encoding and @ suffixes are dropped,
  // empty list entries are skipped, and en_US is used when nothing matches. A bare "en" adds
  // nothing once en_US is chosen.
  const Case cases[] = {
      {"", "", "de_DE.UTF-8", {"de_DE"}},
      {"", "", "de_CH.UTF-8", {"de_AT"}},  // no Swiss dictionary: the first German one
      {"fr:en_GB", "", "de_DE.UTF-8", {"fr_FR", "en_GB", "de_DE"}},
      {"", "en_GB.UTF-8", "de_DE.UTF-8", {"en_GB"}},
      {"", "", "C.UTF-8", {"en_US"}},
      {"", "", "", {"en_US"}},
      {"ja_JP", "", "ja_JP.UTF-8", {"en_US"}},
      {"en_US:en", "", "en_US.UTF-8", {"en_US"}},  // not en_GB as well
      {"de:en", "", "", {"de_AT", "en_GB"}},
      {"::", "", "fr_FR@euro", {"fr_FR"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << "|" << c.lc_all << "|" << c.lang);
    EXPECT_EQ(webhost::spelling_languages(c.language, c.lc_all, c.lang, installed), c.expected);
  }
  // The en_US fallback also has to be installed, so an empty list gives an empty result.
  EXPECT_TRUE(webhost::spelling_languages("", "", "de_DE.UTF-8", {}).empty()) << "no dictionaries: no checking";
}

}  // namespace
