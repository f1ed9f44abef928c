/*
 * Keeps the main window's rectangle and maximised state in the settings' extra values and works
 * out from them where the window opens next time. On the way in, the stored JSON is checked field
 * by field, then matched against the connected monitors before it is applied. On the way out, the
 * window's present placement becomes JSON, passes the same check, and is queued for saving if it
 * differs from what is stored.
 */
#include "tray/window_place.hpp"

#include <cstdio>
#include <algorithm>

#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"

namespace rolodeck::tray {

namespace {

constexpr int max_coordinate = 100000;  // beyond any desktop of monitors

// Gives nothing for a missing key, a value that is not an integer (1.5) or one outside low to
// high, both ends allowed: a width of 400 passes, 399 does not. The caller cannot tell these cases
// apart.
std::optional<int> whole_number(const nlohmann::json& object, const char* key, int low, int high) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto v = it->get<std::int64_t>();
  if (v < low || v > high) return std::nullopt;
  return static_cast<int>(v);
}

// Edges may touch: on a monitor 1920 wide at x 0, a window 400 wide fits at x 1520 but not at
// 1521.
bool inside(const shell::Rect& r, const shell::Rect& m) {
  return r.x >= m.x && r.y >= m.y && r.x + r.width <= m.x + m.width && r.y + r.height <= m.y + m.height;
}

}  // namespace

std::optional<RememberedPlace> read_window_state(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  auto x = whole_number(value, "x", -max_coordinate, max_coordinate);
  auto y = whole_number(value, "y", -max_coordinate, max_coordinate);
  auto width = whole_number(value, "width", min_window_width, max_coordinate);
  auto height = whole_number(value, "height", min_window_height, max_coordinate);
  if (!width || !height) return std::nullopt;
  // A place is both coordinates or neither; a present one must be valid.
  bool has_x = value.contains("x"), has_y = value.contains("y");
  // has_x and has_y are needed because an empty x may mean absent, which is allowed, or present
  // but refused, which spoils the whole record.
  if (has_x != has_y || (has_x && (!x || !y))) return std::nullopt;
  bool maximized = false;
  if (auto it = value.find("maximized"); it != value.end()) {
    if (!it->is_boolean()) return std::nullopt;
    maximized = it->get<bool>();
  }
  return RememberedPlace{{x.value_or(0), y.value_or(0), *width, *height}, maximized, has_x};
}

nlohmann::json window_state_json(const shell::WindowPlacement& place, const std::optional<RememberedPlace>& earlier) {
  nlohmann::json out = {{"width", place.rect.width}, {"height", place.rect.height}, {"maximized", place.maximized}};
  if (place.positioned) {
    out["x"] = place.rect.x;
    out["y"] = place.rect.y;
  } else if (earlier && earlier->positioned) {
    out["x"] = earlier->rect.x;
    out["y"] = earlier->rect.y;
  }
  return out;
}

shell::WindowPlacement starting_placement(const std::optional<RememberedPlace>& remembered,
                                          const std::vector<shell::Rect>& monitors, int default_width,
                                          int default_height) {
  bool maximized = remembered && remembered->maximized;
  if (monitors.empty()) {
    shell::Rect size{0, 0, default_width, default_height};
    if (remembered) size = remembered->rect;
    return {size, false, maximized};
  }
  if (remembered && remembered->positioned &&
      std::any_of(monitors.begin(), monitors.end(), [&](const shell::Rect& m) { return inside(remembered->rect, m); }))
    return {remembered->rect, true, maximized};
  // The place cannot be used (off the monitors, or none remembered): centred
  // on the first monitor, at the remembered size when there is one, shrunk
  // only as far as the monitor needs.
  const auto& m = monitors.front();
  // A 1200 by 800 window on a 1920 by 1080 monitor at 0,0 opens at 360,140. On a 1024 by 768 one
  // it shrinks to 1024 by 768 at 0,0. Adding m.x and m.y keeps it on a monitor that does not start
  // at the origin.
  int width = std::min(remembered ? remembered->rect.width : default_width, m.width);
  int height = std::min(remembered ? remembered->rect.height : default_height, m.height);
  return {{m.x + (m.width - width) / 2, m.y + (m.height - height) / 2, width, height}, true, maximized};
}

void restore_window_place(shell::App app, shell::Window window, int default_width, int default_height) {
  std::optional<RememberedPlace> remembered;
  if (auto state = shell::state<settings::SettingsState>(app)) {
    std::lock_guard lock(state->settings_mutex);
    if (auto it = state->settings.extra.find(window_state_key); it != state->settings.extra.end())
      remembered = read_window_state(it->second);
  }
  auto place = starting_placement(remembered, shell::monitors(app), default_width, default_height);
  if (auto st = shell::set_placement(app, window, place); !st)
    std::fprintf(stderr, "[tray] the window's place: %s\n", st.error().c_str());
}

void remember_window_place(shell::App app) {
  auto state = shell::state<settings::SettingsState>(app);
  auto window = find_main_window(app);
  if (!state || !window) return;
  auto place = shell::placement(app, *window);
  if (!place) return;
  // Held from reading the earlier record to queueing the save, so no other holder of the lock can
  // change the record in between.
  std::lock_guard lock(state->settings_mutex);
  std::optional<RememberedPlace> earlier;
  if (auto it = state->settings.extra.find(window_state_key); it != state->settings.extra.end())
    earlier = read_window_state(it->second);
  auto fresh = window_state_json(*place, earlier);
  // What the reader would refuse next time is not stored: a window 350 wide leaves the earlier
  // record as it was.
  if (!read_window_state(fresh)) return;  // nothing worth keeping
  auto& slot = state->settings.extra[window_state_key];
  // An unchanged place queues no write.
  if (slot == fresh) return;
  slot = std::move(fresh);
  queue_settings_save(*state);
}

}  // namespace rolodeck::tray
