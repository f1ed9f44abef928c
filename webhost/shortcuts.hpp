// What the main window's shortcut keys do, and the page zoom they step through
// ("zoom" in settings.json, remembered across starts).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/web_view.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

inline constexpr const char* zoom_key = "zoom";

// The zoom levels the keys and the wheel step through, 50 % to 300 %.
const std::vector<double>& zoom_steps();
// The step after `level` upwards (direction > 0) or downwards; the ends stay.
// A level between steps moves to the next step in that direction.
double next_zoom(double level, int direction);
// The remembered zoom: a number within the steps' range, snapped to the
// nearest step; nothing for any other value.
std::optional<double> read_zoom(const nlohmann::json& value);

// Sets the main window's zoom from settings.json (at set-up).
void restore_zoom(shell::App app, shell::WebView view);
void on_shortcut(shell::App app, const SharedHomeUrl& home, shell::Shortcut shortcut);

}  // namespace rolodeck::webhost
