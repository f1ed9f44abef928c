// The main window's remembered place: which records count, the rule that
// restores a rectangle only where it fits on a monitor, and a quit and restart
// of the whole program over the in-memory backend.
#include <gtest/gtest.h>

#include <fstream>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "tray/window_state.hpp"
#include "unit/support/temp_data_home.hpp"

namespace fake = shell::fake;
using namespace rolodeck;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

TEST(WindowStateRecord, ReadsOnlyWholeSensibleRectangles) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {R"({"x": 10, "y": 20, "width": 900, "height": 700, "maximized": true})", true},
      {R"({"x": -1600, "y": 0, "width": 900, "height": 700})", true},  // a monitor left of the primary
      {R"({"x": 10, "y": 20, "width": 900, "height": 700, "maximized": "yes"})", false},
      {R"({"x": 10, "y": 20, "width": 900.5, "height": 700})", false},
      {R"({"x": "10", "y": 20, "width": 900, "height": 700})", false},
      {R"({"y": 20, "width": 900, "height": 700})", false},
      {R"({"width": 900, "height": 700, "maximized": false})", true},  // the size alone: a Wayland desktop's
      {R"({"x": null, "y": 20, "width": 900, "height": 700})", false},
      {R"({"x": 10, "y": 20, "width": 12, "height": 700})", false},      // too small to use
      {R"({"x": 10, "y": 20, "width": 900, "height": -700})", false},
      {R"({"x": 10, "y": 20, "width": 900, "height": 1e12})", false},
      {R"({"x": 99999999999, "y": 20, "width": 900, "height": 700})", false},
      {R"([10, 20, 900, 700])", false},
      {R"(null)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tray::read_window_state(json::parse(c.text)).has_value(), c.valid);
  }
  auto read = tray::read_window_state(json::parse(cases[0].text));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rect, (shell::Rect{10, 20, 900, 700}));
  EXPECT_TRUE(read->maximized);
}

TEST(WindowFitRule, RestoresOnlyWhereTheRectangleFitsOnAMonitor) {
  const std::vector<shell::Rect> two = {{0, 0, 1600, 1200}, {1600, 0, 1920, 1080}};
  struct Case {
    const char* what;
    std::optional<tray::RememberedPlace> remembered;
    std::vector<shell::Rect> monitors;
    shell::WindowPlacement expected;
  };
  const Case cases[] = {
      {"nothing remembered: default centred", std::nullopt, two, {{160, 200, 1280, 800}, true, false}},
      {"fits the first monitor", tray::RememberedPlace{{100, 50, 900, 700}, false}, two,
       {{100, 50, 900, 700}, true, false}},
      {"fits the second monitor", tray::RememberedPlace{{2000, 100, 1000, 800}, true}, two,
       {{2000, 100, 1000, 800}, true, true}},
      {"fills a monitor exactly", tray::RememberedPlace{{0, 0, 1600, 1200}, false}, two,
       {{0, 0, 1600, 1200}, true, false}},
      // A place that cannot be used: centred on the first monitor, at its own size.
      {"straddles two monitors", tray::RememberedPlace{{1200, 100, 900, 700}, false}, two,
       {{350, 250, 900, 700}, true, false}},
      {"off every monitor, maximised kept", tray::RememberedPlace{{5000, 5000, 900, 700}, true}, two,
       {{350, 250, 900, 700}, true, true}},
      {"its monitor was unplugged", tray::RememberedPlace{{2000, 100, 1000, 800}, false}, {{0, 0, 1600, 1200}},
       {{300, 200, 1000, 800}, true, false}},
      {"one pixel past the edge", tray::RememberedPlace{{701, 0, 900, 700}, false}, {{0, 0, 1600, 1200}},
       {{350, 250, 900, 700}, true, false}},
      {"off every monitor and larger than the first: shrunk to fit",
       tray::RememberedPlace{{5000, 5000, 2000, 900}, false}, {{100, 0, 1600, 1200}},
       {{100, 150, 1600, 900}, true, false}},
      {"default larger than a small monitor", std::nullopt, {{0, 0, 1024, 768}},
       {{0, 0, 1024, 768}, true, false}},
      {"small monitor not at the origin", std::nullopt, {{-800, 0, 800, 600}, {0, 0, 1600, 1200}},
       {{-800, 0, 800, 600}, true, false}},
      {"no monitors known: size only", tray::RememberedPlace{{5000, 5000, 900, 700}, false}, {},
       {{5000, 5000, 900, 700}, false, false}},
      {"no monitors, nothing remembered", std::nullopt, {}, {{0, 0, 1280, 800}, false, false}},
      {"the size alone: centred at that size", tray::RememberedPlace{{0, 0, 900, 700}, true, false}, two,
       {{350, 250, 900, 700}, true, true}},
      {"the size alone, wider than the monitor: shrunk to fit", tray::RememberedPlace{{0, 0, 1700, 700}, false, false},
       two, {{0, 250, 1600, 700}, true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = tray::starting_placement(c.remembered, c.monitors, 1280, 800);
    EXPECT_EQ(got.rect, c.expected.rect);
    EXPECT_EQ(got.positioned, c.expected.positioned);
    EXPECT_EQ(got.maximized, c.expected.maximized);
  }
}

struct WindowPlaceRestart : testing::Test {
  TempDataHome home{"window-place-test"};
  std::filesystem::path settings = home.dir / "app.rolodeck.Rolodeck" / "settings.json";

  void TearDown() override { fake::reset(); }

  // One start of the program, with a fresh desktop of one 1600 x 1200 monitor.
  void start() {
    fake::reset();
    fake::set_monitors({{0, 0, 1600, 1200}});
    auto ctx = app::build_context({});
    ASSERT_TRUE(ctx);
    ASSERT_EQ(app::run({"Rolodeck", "https://www.icloud.com/contacts"}, std::move(*ctx)), -1);
  }

  // settings.json once the settings writer is done, as at the program's end.
  json file() const {
    if (auto state = shell::state<settings::SettingsState>(fake::app())) {
      EXPECT_TRUE(settings::flush_settings(*state));
    }
    return json::parse(std::ifstream(settings));
  }

  void write(const json& doc) const { std::ofstream(settings) << doc.dump(2); }
};

TEST_F(WindowPlaceRestart, QuitRemembersTheRectangleAndTheNextStartRestoresIt) {
  start();
  EXPECT_TRUE(fake::called("set_placement main 160,200 1280x800")) << "the first start is centred";
  fake::move_window("main", {{100, 50, 900, 700}, true, false});
  fake::fire_shortcut("main", shell::Shortcut::Quit);
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, 5s));
  EXPECT_EQ(file()["windowState"], json::parse(R"({"x":100,"y":50,"width":900,"height":700,"maximized":false})"));

  start();
  EXPECT_TRUE(fake::called("set_placement main 100,50 900x700")) << testing::PrintToString(fake::calls());
  auto window = fake::window("main");
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->maximized);
}

// A hand-edited record that cannot be used starts centred at the default
// size, one off every monitor centred at its own size; every other setting in
// the file stays as it was.
TEST_F(WindowPlaceRestart, AnUnusableRecordStartsCentredAndKeepsTheFile) {
  struct Case {
    const char* record;
    const char* placed;
  };
  for (const Case c : {Case{R"({"x": 4000, "y": 4000, "width": 900, "height": 700, "maximized": false})",
                            "set_placement main 350,250 900x700"},
                       Case{R"({"x": 100, "y": 50, "width": "wide", "height": 700})", "set_placement main 160,200 1280x800"},
                       Case{R"("left")", "set_placement main 160,200 1280x800"}}) {
    SCOPED_TRACE(c.record);
    std::filesystem::create_directories(settings.parent_path());
    write({{"opacity", 1.0}, {"alwaysOnTop", true}, {"startMinimised", false}, {"windowState", json::parse(c.record)}});
    start();
    EXPECT_TRUE(fake::called(c.placed)) << testing::PrintToString(fake::calls());
    EXPECT_EQ(file()["alwaysOnTop"], true);
  }
}

// Closing to the tray remembers the place too: the session may end while the
// window is hidden, without a Quit.
TEST_F(WindowPlaceRestart, HidingToTheTrayRemembersAMaximisedWindow) {
  start();
  fake::advance(0ms);  // the start shows the window on the loop's next turn
  ASSERT_TRUE(fake::window("main") && fake::window("main")->visible);
  fake::move_window("main", {{300, 200, 1000, 750}, true, true});
  fake::fire_tray_host("main-tray", true);  // a panel shows the icon
  fake::fire_shortcut("main", shell::Shortcut::Close);
  ASSERT_TRUE(fake::pump_until([] { return fake::window("main") && !fake::window("main")->visible; }, 5s));
  EXPECT_EQ(file()["windowState"], json::parse(R"({"x":300,"y":200,"width":1000,"height":750,"maximized":true})"));
  start();
  EXPECT_TRUE(fake::called("set_placement main 300,200 1000x750 maximized")) << testing::PrintToString(fake::calls());
}

// Where the desktop tells no program where its window is (Wayland), only the
// size and the maximised state are the window's: the record keeps the place
// an earlier session could read, or has none.
TEST_F(WindowPlaceRestart, AnUnplacedWindowKeepsItsSizeAndTheLastKnownPlace) {
  start();
  fake::move_window("main", {{0, 0, 900, 700}, false, false});
  fake::fire_shortcut("main", shell::Shortcut::Quit);
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, 5s));
  EXPECT_EQ(file()["windowState"], json::parse(R"({"width":900,"height":700,"maximized":false})"));
  start();
  EXPECT_TRUE(fake::called("set_placement main 350,250 900x700")) << testing::PrintToString(fake::calls());

  write({{"opacity", 1.0}, {"alwaysOnTop", false}, {"startMinimised", false},
         {"windowState", json::parse(R"({"x":100,"y":50,"width":900,"height":700,"maximized":false})")}});
  start();
  fake::move_window("main", {{0, 0, 1000, 750}, false, true});
  fake::fire_shortcut("main", shell::Shortcut::Quit);
  ASSERT_TRUE(fake::pump_until([] { return fake::exit_code().has_value(); }, 5s));
  EXPECT_EQ(file()["windowState"], json::parse(R"({"x":100,"y":50,"width":1000,"height":750,"maximized":true})"));
}

}  // namespace
