// Where the title bar's buttons are for the host: the press the program
// acts on for the page's bar must lie on them, whatever the page drew.
#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace {

using shell::BarButton;

TEST(TitleBar, ButtonsAreTheRightHandEndOfTheTopStrip) {
  const shell::TitleBar bar{28, 184};
  struct Case {
    double zoom, x, y;
    std::optional<BarButton> button;
  };
  const Case cases[] = {
      {1.0, 1279, 0, BarButton::Close},
      {1.0, 1234.5, 27.9, BarButton::Close},
      {1.0, 1233, 14, BarButton::Maximize},
      {1.0, 1150, 14, BarButton::Minimize},
      {1.0, 1096.5, 14, BarButton::Refresh},
      {1.0, 1095, 14, std::nullopt},   // the drag area left of the buttons
      {1.0, 1279, 28, std::nullopt},   // just under the bar
      {1.0, 1279, 400, std::nullopt},  // the page, where a restyled Close could reach
      {1.0, 640, 400, std::nullopt},
      {1.0, 1280, 14, std::nullopt},   // past the right edge
      {1.0, 1279, -1, std::nullopt},
      // Zoomed, the bar grows with the page.
      {1.5, 1279, 41, BarButton::Close},
      {1.5, 1279, 42, std::nullopt},
      {1.5, 1280 - 276, 14, BarButton::Refresh},
      {0.5, 1279, 14, std::nullopt},
      {0.5, 1279, 13.9, BarButton::Close},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " at " << c.x << "," << c.y);
    EXPECT_EQ(shell::bar_button_at(bar, 1280, c.zoom, c.x, c.y), c.button);
  }
  // No bar, no buttons.
  EXPECT_EQ(shell::bar_button_at({0, 184}, 1280, 1.0, 1279, 10), std::nullopt);
  EXPECT_EQ(shell::bar_button_at({28, 0}, 1280, 1.0, 1279, 10), std::nullopt);
}

}  // namespace
