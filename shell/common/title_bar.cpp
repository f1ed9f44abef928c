// Where the page's title bar has its buttons, the same in every backend.
#include <algorithm>

#include "shell/web_view.hpp"

namespace shell {

std::optional<BarButton> bar_button_at(const TitleBar& bar, double view_width, double zoom, double x, double y) {
  if (bar.height <= 0 || bar.buttons_width <= 0) return std::nullopt;
  // The bar's CSS pixels grow with the page zoom.
  double height = bar.height * zoom, buttons_width = bar.buttons_width * zoom;
  double from_right = view_width - x;
  if (y < 0 || y >= height || from_right <= 0 || from_right > buttons_width) return std::nullopt;
  constexpr BarButton right_to_left[] = {BarButton::Close, BarButton::Maximize, BarButton::Minimize,
                                         BarButton::Refresh};
  auto index = static_cast<int>(from_right * 4 / buttons_width);
  return right_to_left[std::min(index, 3)];
}

}  // namespace shell
