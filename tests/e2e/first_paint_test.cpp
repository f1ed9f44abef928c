// The web app never moves under the pointer: from the first frame in which it
// is painted, it is laid out below the title bar, even while its last script
// is still on the way (a slow start: the web view paints the parsed page long
// before DOMContentLoaded). Frames are read straight from the X server, the
// window's top 120 rows at a time, until a second after DOMContentLoaded.
#include <algorithm>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

constexpr int kBar = 28;
constexpr int kRows = 120;

bool is_page(std::uint32_t c) {
  for (auto colour : {kContactsBackground, kToolbarColour, kSignedOutColour, kSignedInColour})
    if (near_colour(c, colour)) return true;
  return false;
}

// Columns that cross the page's background, its toolbar and its status strip.
constexpr int kColumns[] = {10, kStatus.x + 8, 600};

bool page_painted(const Area& f) {
  for (int x : kColumns)
    for (int y = 0; y < f.height; ++y)
      if (is_page(f.at(x, y))) return true;
  return false;
}

// What is wrong with a frame that shows the page, or "".
std::string misplaced(const Area& f) {
  for (int x : kColumns)
    for (int y = 0; y < kBar; ++y)
      if (is_page(f.at(x, y)))
        return "the page shows at row " + std::to_string(y) + ", column " + std::to_string(x) + ", under the bar";
  int x = kStatus.x + 8;
  for (int y = 0; y < f.height; ++y) {
    auto c = f.at(x, y);
    if (near_colour(c, kSignedOutColour) || near_colour(c, kSignedInColour))
      return y == kBar + kStatus.y ? "" : "the status strip starts at row " + std::to_string(y);
  }
  return "";
}

struct FirstPaint : E2E {
  SessionOptions options() const override {
    SessionOptions o;
    o.slow_script = 3s;
    return o;
  }
};

TEST_F(FirstPaint, TheWebAppIsBelowTheBarInEveryFrameFromItsFirst) {
  ASSERT_TRUE(start_app(s));
  auto w = wait_mapped(s, true, 30s);
  ASSERT_TRUE(w) << "the window never showed";

  auto is_ready = [](const Request& r) { return r.path == "/dom-ready"; };
  int painted = 0, bad = 0;
  std::vector<double> painted_at;
  std::string first_fault;
  std::optional<double> ready_at;
  double deadline = wall_time() + 40;
  for (int n = 0; wall_time() < deadline; ++n) {
    double now = wall_time();
    if (n % 50 == 49) w = window_info(w->id).value_or(*w);  // it may have been moved
    auto frame = grab_area(w->x, w->y, std::min(w->width, kScreenWidth - w->x), std::min(kRows, w->height));
    if (!frame || !page_painted(*frame)) continue;
    if (painted == 0) save_ppm(*frame, shot_path("first-frame").replace_extension(".ppm"));
    ++painted;
    if (!ready_at)
      if (auto r = wait_request(s, is_ready, 0ms)) ready_at = r->time;
    painted_at.push_back(now);
    if (auto fault = misplaced(*frame); !fault.empty()) {
      if (bad++ == 0) {
        first_fault = fault;
        save_ppm(*frame, shot_path("misplaced").replace_extension(".ppm"));
      }
    }
    if (ready_at && now > *ready_at + 1.0) break;
  }
  ASSERT_TRUE(ready_at) << "the page never reached DOMContentLoaded";
  auto painted_before_ready = std::count_if(painted_at.begin(), painted_at.end(), [&](double t) { return t < *ready_at; });
  // The slow script holds DOMContentLoaded back for 3 s: the page must have
  // been on screen before it, or this test saw nothing of what it checks.
  ASSERT_GT(painted_before_ready, 0) << "no frame of the page before DOMContentLoaded";
  EXPECT_EQ(bad, 0) << bad << " of " << painted << " frames showed the page out of place; the first: " << first_fault;
  std::printf("[first paint] %d frames of the page, %d before DOMContentLoaded, %d out of place\n", painted,
              static_cast<int>(painted_before_ready), bad);
}

}  // namespace
}  // namespace e2e
