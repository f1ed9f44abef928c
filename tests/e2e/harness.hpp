// The test side of the end-to-end tests: it plays the desktop around the real
// program. A Session is one private desktop inside the sandbox (sandbox.sh):
// Xvfb, openbox, a D-Bus session bus on which the test owns the tray watcher
// and the notification server, the stand-in web app, and a fresh HOME. The
// helpers below read and drive that desktop; every wait is bounded.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "stand_in_pages.hpp"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;
using Status = std::expected<void, std::string>;

inline constexpr int kScreenWidth = 1600;
inline constexpr int kScreenHeight = 1200;
inline constexpr const char* kIdentifier = "app.rolodeck.Rolodeck";

// ---------------------------------------------------------------- processes

// Starts a process in a process group of its own, stdin from /dev/null, stdout
// and stderr appended to `output`. `fd3`, when given, becomes the child's fd 3.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        const fs::path& output, int fd3 = -1);
// The exit status once the process ends (128 + signal number when a signal
// ended it), or nothing when it still runs after `timeout`. Reaps the process.
std::optional<int> wait_exit(pid_t pid, milliseconds timeout);
// TERM, then KILL after `grace`; then KILL to whatever is left of its group.
void stop_process(pid_t pid, milliseconds grace = 5s);
bool alive(pid_t pid);

struct Output {
  int status = -1;
  std::string out;
};
// Runs a short command with the test's environment, bounded by `limit`.
Output run(const std::vector<std::string>& argv, std::chrono::seconds limit = 20s);

// Polls `done` until it holds or `timeout` passes, dispatching the test's D-Bus
// events in between. Gives whether it held.
bool wait_until(const std::function<bool()>& done, milliseconds timeout, milliseconds step = 50ms);

// Lets time pass while still answering the program on D-Bus.
inline void settle(milliseconds time) {
  wait_until([] { return false; }, time);
}

std::string read_file(const fs::path& path);
std::optional<fs::perms> file_mode(const fs::path& path);

// The web engine's page processes (WebKitWebProcess) that descend from `app`.
std::vector<pid_t> web_processes(pid_t app);
// Kills them all at once, as the out-of-memory killer or a driver fault
// would; gives how many there were.
int kill_web_processes(pid_t app);
// Kills every page process of `app` shortly after it appears, until `done`
// holds or `timeout` passes: an engine whose page processes do not last.
// (A page process that dies before it has told the engine its pid, such as
// a binary bound over the engine's that exits at once, is no stand-in: under
// the engine's bubblewrap sandbox the engine then aborts the whole program,
// "readPIDFromPeer: Unexpected short read from PID socket".) Gives whether
// `done` held.
bool kill_web_processes_until(pid_t app, const std::function<bool()>& done, milliseconds timeout);

// ---------------------------------------------------------------- windows, input and pictures
// Under X11 (Xvfb, openbox) or, with E2E_SESSION=wayland, under a headless
// sway (display_wayland.hpp): the same calls for both. A window's id is the X
// window's under X11 and "<pid>/<title>" under Wayland.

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

// ---------------------------------------------------------------- the desktop on D-Bus

struct Notification {
  std::string app_name, summary, body;
  std::string icon = {};           // app_icon
  std::string desktop_entry = {};  // the "desktop-entry" hint
  std::vector<std::string> actions = {};  // as sent: key, label, key, label, ...
  std::uint32_t id = 0;       // the server's id for it
};

// A dbusmenu entry with the properties a tray host reads.
struct MenuEntry {
  int id = 0;
  std::string type = "standard";  // or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string toggle_type;  // "", "checkmark" or "radio"
  int toggle_state = -1;
  std::vector<MenuEntry> children;
};

// A tray item as registered with the watcher.
struct TrayItem {
  std::string bus;   // unique or well-known name
  std::string path;  // object path
};

struct ItemProps {
  std::string id, title, status, category, menu;
  std::string tooltip_title, tooltip_body;
  int icon_width = 0, icon_height = 0;  // largest IconPixmap entry
  std::size_t icon_bytes = 0;
  std::vector<std::uint8_t> icon_argb;  // that entry's pixels: A, R, G, B each
};

struct Desktop {
  GDBusConnection* bus = nullptr;
  // StatusNotifierWatcher: current items and every event ("registered <item>",
  // "unregistered <item>"), where <item> is "<bus><path>".
  std::vector<TrayItem> items;
  std::vector<std::string> events;
  std::map<std::string, guint> name_watches;  // item bus name -> watch id
  std::vector<Notification> notifications;
  guint watcher_owner = 0, watcher_object = 0;
  guint notify_owner = 0, notify_object = 0;
  bool watcher_owned = false, notify_owned = false;
  // org.freedesktop.FileManager1: the URIs of each ShowItems call, and the
  // startup id (the permission to take the focus) it came with.
  std::vector<std::vector<std::string>> shown_items;
  std::vector<std::string> shown_items_startup_ids;
  guint files_owner = 0, files_object = 0;
  bool files_owned = false;
  // Whether a host (a panel) is registered with the watcher; GNOME's watcher
  // without its tray extension has none.
  bool tray_host = true;
  // The desktop portal's appearance setting: 0 no preference, 1 dark, 2 light.
  guint32 colour_scheme = 0;
  guint portal_owner = 0, portal_object = 0;
  bool portal_owned = false;
};

Status connect_desktop(Desktop& d, const std::string& address);
// Takes org.kde.StatusNotifierWatcher / org.freedesktop.Notifications on the bus.
Status own_watcher(Desktop& d);
Status own_notifications(Desktop& d);
// Takes org.freedesktop.FileManager1, as a file manager does, answering ShowItems.
Status own_file_manager(Desktop& d);
// The user clicks the notification ("default") or one of its actions: the
// server's ActivationToken ("e2e-activation-<id>", the desktop's permission
// for what the click opens to take the focus), ActionInvoked, then
// NotificationClosed, as servers send them.
void invoke_action(Desktop& d, const Notification& n, const std::string& key);
// Takes org.freedesktop.portal.Desktop, answering only the colour scheme.
Status own_appearance_portal(Desktop& d, guint32 colour_scheme);
void disconnect_desktop(Desktop& d);
// A panel registers with the watcher as its host (StatusNotifierHostRegistered).
void register_tray_host(Desktop& d);
// The panel ends while its watcher lives on: IsStatusNotifierHostRegistered
// turns false. With `tell`, the watcher says so in a PropertiesChanged of
// that property; without, it says nothing, as some watchers do.
void tray_host_gone(Desktop& d, bool tell);

std::optional<ItemProps> read_item(Desktop& d, const TrayItem& item);
Status activate(Desktop& d, const TrayItem& item, int x, int y);
// The root of the item's menu (GetLayout of id 0, whole tree).
std::expected<MenuEntry, std::string> read_menu(Desktop& d, const TrayItem& item, const std::string& menu_path);
Status click_menu(Desktop& d, const TrayItem& item, const std::string& menu_path, int id);
// The first entry with the label, depth first; nullptr when there is none.
const MenuEntry* find_entry(const MenuEntry& root, const std::string& label);
// The menu's top level as a tray panel would draw it, one text an entry:
// "---" for a separator, " [x]" / " [ ]" after a check item, " (disabled)".
std::vector<std::string> menu_outline(const MenuEntry& root);

// ---------------------------------------------------------------- the stand-in web app

struct Request {
  double time = 0;
  std::string method, host, path, query, cookie, user_agent;
};
std::vector<Request> read_requests(const fs::path& log);
// Seconds since the Unix epoch, as the request log writes them.
double wall_time();
bool has_cookie(const Request& r, std::string_view name);

// ---------------------------------------------------------------- a session

struct SessionOptions {
  bool watcher = true;        // own the tray watcher from the start
  bool tray_host = true;      // the watcher has a host (a panel that draws items)
  bool notifications = true;  // own the notification server from the start
  // The contacts page's last script arrives this late (the page above it is
  // parsed and painted long before), and the page asks for /dom-ready once
  // its DOMContentLoaded has fired.
  milliseconds slow_script{0};
};

struct Session {
  fs::path root, home, data_home, config_home, cache_home, runtime, downloads, releases;
  std::string display, bus_address;
  pid_t xvfb = -1, openbox = -1, dbus = -1, stand_in = -1;
  pid_t sway = -1, wayvnc = -1;  // a Wayland session's compositor and its pointer
  fs::path wayland_runtime;      // the compositor user's runtime folder
  Desktop desktop;
  pid_t app = -1;  // the copy started last by start_app
  std::vector<std::string> program_env_extra;  // added to the program's environment ("GDK_SCALE=2")
  std::vector<std::string> stand_in_args;      // added to the stand-in's command line
  int launches = 0;

  fs::path app_data() const { return data_home / kIdentifier; }
  fs::path request_log() const { return root / "requests.jsonl"; }
  // Addresses handed to the desktop's default browser (one a line).
  fs::path browser_log() const { return root / "browser.log"; }
  // The activation token each of those launches carried ("" for none), one a line.
  fs::path browser_tokens() const { return root / "browser-tokens.log"; }
  fs::path app_log(int n) const { return root / ("rolodeck-" + std::to_string(n) + ".log"); }
};

Status start_session(Session& s, const SessionOptions& options = {});
// Takes the stand-in web app away (as if the network were down) and back.
void stop_stand_in(Session& s);
Status start_stand_in(Session& s);
void stop_session(Session& s, bool keep_files = false);

// The program under test (build/rolodeck).
fs::path program_path();
// The program's environment: nothing of the caller's, only the session's.
std::vector<std::string> program_env(const Session& s);
// Starts a copy of the program; its output goes to s.app_log(n), n counting from 1.
std::expected<pid_t, std::string> launch(Session& s, const std::vector<std::string>& args = {});
// launch() and remember it as s.app.
std::expected<pid_t, std::string> start_app(Session& s, const std::vector<std::string>& args = {});
std::string app_log(const Session& s);  // the output of the copy started last
// The arguments of each action of the program's desktop entry (its
// "[Desktop Action <name>]" groups), by name, from the Exec line after the
// command's name ("rolodeck", which launch() replaces with the program under test).
std::map<std::string, std::vector<std::string>> desktop_actions();
// A key of the desktop entry's main group ("StartupNotify"), or "".
std::string desktop_entry_value(const std::string& key);

// The program's main window: of its top-level windows titled "Rolodeck" the
// largest (GTK's client leader window carries the title too, at 10 x 10).
std::optional<XWindow> main_window(const Session& s);
// The program's main window once it exists (mapped or not).
std::optional<XWindow> wait_main_window(const Session& s, milliseconds timeout = 30s);
// Waits until the main window is viewable (or, with false, not viewable).
std::optional<XWindow> wait_mapped(const Session& s, bool mapped, milliseconds timeout = 15s);
// The main window once two looks in a row pass `at_rest(now, before)`: a
// window manager or compositor may still be applying a move or a resize.
// Nothing when they do not within the timeout.
std::optional<XWindow> wait_at_rest(const Session& s,
                                    const std::function<bool(const XWindow& now, const XWindow& before)>& at_rest,
                                    milliseconds timeout);
// The program's tray item once registered with the watcher.
std::optional<TrayItem> wait_tray_item(Session& s, milliseconds timeout = 30s);
// The menu of the tray item registered last.
std::expected<MenuEntry, std::string> tray_menu(Session& s);
// Clicks the tray menu entry with that label, as a panel does.
Status choose(Session& s, const std::string& label);
// Chooses Quit, the tray menu's last entry in whichever language, and waits
// for the program to end and its tray item to go.
Status quit_from_tray_menu(Session& s);
// The first request matching `match` that reached the stand-in.
std::optional<Request> wait_request(const Session& s, const std::function<bool(const Request&)>& match,
                                    milliseconds timeout = 30s);
// Addresses the desktop's default browser was asked to open, in order.
std::vector<std::string> opened_urls(const Session& s);
// How far the contacts page is drawn below the window's top edge: the program
// may draw its own bar over the page or push the page down. Found from the
// stand-in's status strip; nothing when the contacts page is not on screen.
std::optional<int> page_offset(const XWindow& w);
// Clicks the middle of a box of the contacts page in the main window, once
// the page is on screen (waiting up to `timeout`), aimed at where the page is
// drawn at that moment. Gives false when it is not on screen.
bool click_page(const XWindow& w, const page::Box& b, milliseconds timeout = 15s);
// The title bar is drawn at the window's top (dark or light scheme).
bool bar_shown(const Screen& screen, const XWindow& w);
// Every press the contacts page saw (the stand-in's /press requests), one a
// line: "x,y on <target>", in page coordinates; for failure messages.
std::string presses(const Session& s);

}  // namespace e2e
