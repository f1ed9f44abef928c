// Where the main window opens: the rectangle and maximised state it had when
// the program last ended or hid it ("windowState" in settings.json), restored
// only where it still fits on a connected monitor.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/window.hpp"

namespace rolodeck::tray {

inline constexpr const char* window_state_key = "windowState";
// A remembered window smaller than this is a broken value, not a choice.
inline constexpr int min_window_width = 400;
inline constexpr int min_window_height = 300;

// `positioned` false: a record of the size alone (x and y left out), as a
// desktop that tells no program where its window is (Wayland) leaves it.
struct RememberedPlace {
  shell::Rect rect;
  bool maximized = false;
  bool positioned = true;
};

// The record as settings.json keeps it; nothing for a value that is not one
// (wrong types, fractions, a size below the minimum or beyond any screen, an
// x without a y).
std::optional<RememberedPlace> read_window_state(const nlohmann::json& value);
// The record of a placement. An unpositioned one has no place of its own: it
// keeps the x and y of `earlier` (the record it replaces) when that has them,
// and is written without them otherwise.
nlohmann::json window_state_json(const shell::WindowPlacement& place,
                                 const std::optional<RememberedPlace>& earlier = std::nullopt);

// The placement to open at: the remembered rectangle when it lies wholly on
// one monitor; otherwise centred on the first monitor at the remembered size
// (or the default one), shrunk only to fit that monitor. With no monitors
// known the desktop places it.
shell::WindowPlacement starting_placement(const std::optional<RememberedPlace>& remembered,
                                          const std::vector<shell::Rect>& monitors, int default_width,
                                          int default_height);

// Applies the remembered placement to the main window (at set-up, before it shows).
void restore_window_place(shell::App app, shell::Window window, int default_width, int default_height);
// Writes where the main window is now into settings.json.
void remember_window_place(shell::App app);

}  // namespace rolodeck::tray
