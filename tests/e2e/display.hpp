// Windows, input and pictures of the test desktop (display.cpp), under X11
// (Xvfb, openbox) or, with E2E_SESSION=wayland, under a headless sway
// (display_wayland.hpp): the same calls for both. A window's id is the X
// window's under X11 and "<pid>/<title>" under Wayland.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "harness/common.hpp"

namespace e2e {

inline constexpr int kScreenWidth = 1600;
inline constexpr int kScreenHeight = 1200;

struct XWindow {
  std::string id;
  bool viewable = false;  // mapped and on screen
  int x = 0, y = 0, width = 0, height = 0;  // client area, root coordinates
};

// Top-level windows whose title matches the regular expression, of the process
// when `pid` is given.
std::vector<std::string> find_windows(const std::string& title_regex, pid_t pid = -1);
std::optional<XWindow> window_info(const std::string& id);
std::string xprop(const std::string& id, const std::string& property);
std::string window_title(const std::string& id);
// The class the desktop matches to a desktop entry: WM_CLASS's class under
// X11, the app id under Wayland.
std::string app_id(const std::string& id);
// Minimised: the window manager keeps it iconic (WM_STATE), in the task bar.
bool iconic(const std::string& id);
// No frame: _MOTIF_WM_HINTS asks for no decorations and the window manager
// drew none (_NET_FRAME_EXTENTS all zero).
bool undecorated(const std::string& id);
// The window with the input focus, or "".
std::string focused_window();
// The window manager's active window (_NET_ACTIVE_WINDOW), in xdotool's decimal form, or "".
std::string active_window();

// Asks the window manager to close the window (_NET_CLOSE_WINDOW, what a
// panel's or the frame's close does); the WM sends it WM_DELETE_WINDOW.
bool close_window(const std::string& id);

void click(int x, int y, int button = 1);
void double_click(int x, int y);
void drag(int from_x, int from_y, int to_x, int to_y);
void key(const std::string& keys);  // xdotool key syntax, to the focused window
// Types text as a person would, `delay_ms` between the keys.
void type_text(const std::string& text, int delay_ms = 80);
// Turns the wheel `notches` notches with Ctrl held, at a place: up (positive) or down.
void ctrl_wheel(int x, int y, int notches);
// The session is a Wayland one (E2E_SESSION=wayland: headless sway), not X11.
bool on_wayland();
// A chord pressed on the physical keys with these keycodes, held and let go
// at a person's pace: the modifiers first, then the last key down and up, then
// the modifiers up. Unlike key(), which looks for a key of the active group, it
// leaves the keyboard group as it is: Control and the key of "w" under a
// Russian group is Ctrl and the key that types "ц" there.
Status press_keys(const std::vector<unsigned>& keycodes);
// The keycode of a key that carries the keysym in the current keymap (any
// group); 0 when none does.
unsigned keycode_of(const std::string& keysym);
// Sets the keyboard to these layouts ("us,ru") and locks group `group`
// (0 = the first) as a layout switcher would; gives the keysym that the key of
// `probe` (a keysym of the keymap before the switch) now types, for the test to
// see that the switch holds. Under Wayland the keyboard is wayvnc's, started
// again with these layouts, and only the first can be the active one (group 0).
std::expected<std::string, std::string> switch_keyboard(const std::string& layouts, int group,
                                                        const std::string& probe);
// Alt+F4 to the window, held as a person would: openbox misses the chord when
// its keys come within a few milliseconds of the window taking the focus.
void alt_f4(const XWindow& w);

// The desktop's launch feedback under X11: the startup-notification messages
// (_NET_STARTUP_INFO) that launchers and programs broadcast on the root
// window, heard as a panel's busy cursor hears them, from construction on.
class StartupFeedback {
 public:
  StartupFeedback();
  ~StartupFeedback();
  StartupFeedback(const StartupFeedback&) = delete;
  StartupFeedback& operator=(const StartupFeedback&) = delete;
  // Every whole message heard so far ("remove: ID=...").
  std::vector<std::string> messages();
  // The X server's clock now, as a launcher puts it in a startup id (_TIME).
  std::uint32_t server_time();

 private:
  void read_pending();
  void* display_ = nullptr;
  unsigned long window_ = 0;
  std::string partial_;
  std::vector<std::string> heard_;
};

struct Screen {
  std::vector<std::uint8_t> rgb;  // kScreenWidth x kScreenHeight, 3 bytes a pixel
  std::uint32_t at(int x, int y) const;  // 0xRRGGBB
};
std::optional<Screen> capture();
bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance = 10);

// A part of the screen read straight from the X server, without a helper
// process: quick enough to see the frames of a page as it loads.
struct Area {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
  std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};
std::optional<Area> grab_area(int x, int y, int width, int height);
// Saves it as a binary PPM.
void save_ppm(const Area& a, const fs::path& file);
// Saves the whole screen as a PNG; gives the file or "" on failure.
fs::path screenshot(const fs::path& file);

// Between the session (harness/session.cpp) and the helpers above: what a
// session's start and end tell them.
// A new session's display is up: connections to an earlier one are stale.
void display_session_started();
// The session is over: the windows it saw are forgotten.
void display_session_ended();

}  // namespace e2e
