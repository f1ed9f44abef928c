// Windows, input and pictures of the end-to-end desktop, under X11 (Xvfb,
// openbox, xdotool, XTest) or, with E2E_SESSION=wayland, a headless sway
// (display_wayland.cpp). Everything here depends on the display server; the
// rest of the harness (processes, the desktop on D-Bus, the stand-in, the
// session) is in harness/.
#include "display.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; Status here is the harness's result type

#include "display_wayland.hpp"
#include "harness.hpp"

namespace e2e {

namespace {

// Strips white space from both ends; text that is all blank comes back empty. The cast matters
// because std::isspace is undefined for a negative char, which a non-ASCII byte in a window title
// can be.
std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

}  // namespace

// ---------------------------------------------------------------- Wayland windows

namespace {

// On Wayland a window is named by its process and title ("<pid>/<title>"):
// the compositor's own id changes each time GTK maps the window again, and a
// hidden window is not in the compositor's tree at all. The last place seen
// is kept so that a hidden window still reads as "there, not viewable", as an
// unmapped X window does.
std::map<std::string, XWindow>& seen_windows() {
  // Filled by wayland_window() at each sighting and emptied by display_session_ended(), so places
  // from one session do not carry into the next.
  static std::map<std::string, XWindow> seen;
  return seen;
}

std::string wayland_id(const wl::View& v) { return std::to_string(v.pid) + "/" + v.title; }

// Looks only at what the compositor shows now, so a hidden window gives nullopt. Two windows of
// one process with the same title share an id, and the first one listed is taken.
std::optional<wl::View> wayland_view(const std::string& id) {
  for (auto& v : wl::views())
    if (wayland_id(v) == id) return v;
  return std::nullopt;
}

// A window in the tree is recorded afresh and returned. One that has left the tree comes back from
// the record with its last place and viewable false; an id never recorded gives nullopt.
std::optional<XWindow> wayland_window(const std::string& id) {
  if (auto v = wayland_view(id)) {
    XWindow w{id, v->visible, v->x, v->y, v->width, v->height};
    seen_windows()[id] = w;
    return w;
  }
  auto known = seen_windows().find(id);
  if (known == seen_windows().end()) return std::nullopt;
  XWindow w = known->second;
  w.viewable = false;
  return w;
}

// Lists the windows in the tree first, then the remembered ones. A hidden window is found only if
// wayland_window() saw it while it was in the tree, since nothing else fills the record. A pid of
// zero or less matches any process.
std::vector<std::string> wayland_windows(const std::string& title_regex, pid_t pid) {
  std::regex title(title_regex);
  std::vector<std::string> ids;
  auto wanted = [&](pid_t p, const std::string& t) { return (pid <= 0 || p == pid) && std::regex_search(t, title); };
  for (auto& v : wl::views())
    if (wanted(v.pid, v.title)) ids.push_back(wayland_id(v));
  // Hidden windows of a process that still runs.
  for (const auto& [id, w] : seen_windows()) {
    // The first slash is the separator, because a pid has none while a title may: "412/a/b" splits
    // into pid 412 and title "a/b".
    auto slash = id.find('/');
    pid_t p = static_cast<pid_t>(std::atoi(id.substr(0, slash).c_str()));
    // Signal 0 delivers nothing and only tests that the process exists, so windows of a program
    // that has ended drop out. The search through ids keeps a window that is still in the tree
    // from being listed twice.
    if (std::find(ids.begin(), ids.end(), id) == ids.end() && wanted(p, id.substr(slash + 1)) && ::kill(p, 0) == 0)
      ids.push_back(id);
  }
  return ids;
}

std::string wayland_focused() {
  for (auto& v : wl::views())
    if (v.focused) return wayland_id(v);
  return "";
}

}  // namespace

bool on_wayland() { return wl::active(); }

// ---------------------------------------------------------------- X11

std::vector<std::string> find_windows(const std::string& title_regex, pid_t pid) {
  if (wl::active()) return wayland_windows(title_regex, pid);
  // With --all a window must match both the pid and the name; xdotool's default is to accept
  // either one.
  std::vector<std::string> argv{"xdotool", "search", "--all"};
  if (pid > 0) argv.insert(argv.end(), {"--pid", std::to_string(pid)});
  argv.insert(argv.end(), {"--name", title_regex});
  std::istringstream in(run(argv).out);
  std::vector<std::string> ids;
  for (std::string line; std::getline(in, line);)
    if (!trim(line).empty()) ids.push_back(trim(line));
  return ids;
}

// The id is the decimal one find_windows() gives under X11, or "<pid>/<title>" under Wayland.
// nullopt means the window is gone or was never seen; an unmapped X window is still reported, with
// viewable false.
std::optional<XWindow> window_info(const std::string& id) {
  if (wl::active()) return wayland_window(id);
  Output o = run({"xwininfo", "-id", id});
  if (o.status != 0) return std::nullopt;
  XWindow w;
  w.id = id;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    line = trim(line);
    // Gives the number after a label, or nullopt when the line does not begin with it. For "Width:
    // 800" atoi starts behind the colon, skips the space and yields 800. Matching at the line's
    // start is why the indented output is trimmed first.
    auto value = [&](const char* key) -> std::optional<int> {
      if (!line.starts_with(key)) return std::nullopt;
      return std::atoi(line.c_str() + std::strlen(key));
    };
    // The absolute position is the one on the root window, which is what click() and the other
    // pointer calls need; the relative one counts from the parent, often a window manager's frame.
    if (auto v = value("Absolute upper-left X:")) w.x = *v;
    else if (auto v = value("Absolute upper-left Y:")) w.y = *v;
    else if (auto v = value("Width:")) w.width = *v;
    else if (auto v = value("Height:")) w.height = *v;
    else if (line.starts_with("Map State:")) w.viewable = line.find("IsViewable") != std::string::npos;
  }
  return w;
}

std::string xprop(const std::string& id, const std::string& property) {
  return trim(run({"xprop", "-id", id, property}).out);
}

// Under Wayland a hidden window has an empty title here, even though window_info() still knows it.
std::string window_title(const std::string& id) {
  if (wl::active()) {
    auto v = wayland_view(id);
    return v ? v->title : "";
  }
  return trim(run({"xdotool", "getwindowname", id}).out);
}

std::string app_id(const std::string& id) {
  if (wl::active()) {
    auto v = wayland_view(id);
    return v ? v->app_id : "";
  }
  // "WM_CLASS(STRING) = \"instance\", \"class\""
  std::string text = xprop(id, "WM_CLASS");
  // Takes the text between the last two quotes, which is the class and not the instance. The test
  // for end == 0 keeps end - 1 from wrapping round to the largest value, which would make rfind
  // search the whole text.
  auto end = text.rfind('"');
  auto start = end == std::string::npos || end == 0 ? std::string::npos : text.rfind('"', end - 1);
  return start == std::string::npos ? "" : text.substr(start + 1, end - start - 1);
}

bool iconic(const std::string& id) {
  if (wl::active()) return false;  // sway keeps no minimised state
  // "WM_STATE(WM_STATE):\n\t\twindow state: Iconic\n..."
  return xprop(id, "WM_STATE").find("window state: Iconic") != std::string::npos;
}

bool undecorated(const std::string& id) {
  // Wayland has no frames of the compositor's for an undecorated GTK window:
  // the window is its own size, which the tests check.
  if (wl::active()) return wayland_window(id).has_value();
  // "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = flags, functions, decorations, ..."
  std::string motif = xprop(id, "_MOTIF_WM_HINTS");
  std::smatch m;
  // The groups are flags, functions and decorations, each hexadecimal or decimal; a window without
  // the property does not match and counts as decorated. Base 0 below lets stoul accept both
  // forms.
  if (!std::regex_search(motif, m, std::regex(R"(= (0x[0-9a-f]+|\d+), (0x[0-9a-f]+|\d+), (0x[0-9a-f]+|\d+))")))
    return false;
  unsigned long flags = std::stoul(m[1].str(), nullptr, 0), decorations = std::stoul(m[3].str(), nullptr, 0);
  // Bit 2 of the flags says that the decorations field is meaningful. "= 0x2, 0x0, 0x0, ..."
  // therefore asks for no frame, while "= 0x0, 0x0, 0x0, ..." says nothing about it and gives
  // false.
  bool asks_none = (flags & 2) && decorations == 0;
  // The hint is only a request; the extents show what the window manager did with it, so both must
  // agree.
  std::string extents = xprop(id, "_NET_FRAME_EXTENTS");
  return asks_none && extents.ends_with("= 0, 0, 0, 0");
}

std::string focused_window() {
  if (wl::active()) return wayland_focused();
  Output o = run({"xdotool", "getwindowfocus"});
  return o.status == 0 ? trim(o.out) : "";
}

std::string active_window() {
  if (wl::active()) return wayland_focused();
  // "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x400012"
  std::string text = run({"xprop", "-root", "_NET_ACTIVE_WINDOW"}).out;
  auto hash = text.find("# 0x");
  if (hash == std::string::npos) return "";
  // Turns the hexadecimal id into the decimal form xdotool prints, so that it can be compared with
  // ids from find_windows(): "0x400012" becomes "4194322". Skipping two characters passes over "#
  // ".
  return std::to_string(std::stoul(text.substr(hash + 2), nullptr, 16));
}

// Asks the window to close, as a panel would, so the program can still handle or refuse it. True
// means the request was sent, not that the window has gone.
bool close_window(const std::string& id) {
  if (wl::active()) {
    auto v = wayland_view(id);
    return v && wl::close(v->id);
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  // Read as decimal, the form that find_windows() and active_window() give.
  e.xclient.window = std::stoul(id);
  e.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = CurrentTime;
  e.xclient.data.l[1] = 2;  // source: a pager or panel
  // The request goes to the root window under the substructure masks, because that is where a
  // window manager listens for it; the window itself is named only inside the event. Closing the
  // display afterwards flushes the event out.
  int sent = XSendEvent(display, DefaultRootWindow(display), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XCloseDisplay(display);
  return sent != 0;
}

void click(int x, int y, int button) {
  if (wl::active()) return wl::click(x, y, button);
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

void double_click(int x, int y) {
  if (wl::active()) return wl::double_click(x, y);
  run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "--delay", "80", "1"});
}

void drag(int from_x, int from_y, int to_x, int to_y) {
  if (wl::active()) return wl::drag(from_x, from_y, to_x, to_y);
  // The pointer passes through the midpoint with the button held, so the program sees motion
  // before the end point: from x 100 to 300 it stops at 200. The pauses give it time to handle
  // each step before the release.
  run({"xdotool", "mousemove", std::to_string(from_x), std::to_string(from_y), "mousedown", "1", "sleep", "0.2",
       "mousemove", std::to_string((from_x + to_x) / 2), std::to_string((from_y + to_y) / 2), "sleep", "0.2",
       "mousemove", std::to_string(to_x), std::to_string(to_y), "sleep", "0.2", "mouseup", "1"});
}

void key(const std::string& keys) {
  if (wl::active()) return wl::key(keys);
  run({"xdotool", "key", keys});
}

void type_text(const std::string& text, int delay_ms) {
  if (wl::active()) return wl::type(text, delay_ms);
  run({"xdotool", "type", "--delay", std::to_string(delay_ms), text});
}

// Positive notches turn the wheel up (button 4), negative ones down (button 5). Ctrl is pressed
// and released within one xdotool command, so it is held for every notch.
void ctrl_wheel(int x, int y, int notches) {
  if (wl::active()) return wl::ctrl_wheel(x, y, notches);
  std::vector<std::string> argv{"xdotool", "mousemove", std::to_string(x), std::to_string(y), "keydown", "ctrl"};
  for (int i = 0; i < std::abs(notches); ++i)
    argv.insert(argv.end(), {"click", notches > 0 ? "4" : "5", "sleep", "0.2"});
  argv.insert(argv.end(), {"keyup", "ctrl"});
  run(argv);
}

unsigned keycode_of(const std::string& keysym) {
  if (wl::active()) return wl::keycode_of(keysym);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  KeySym sym = XStringToKeysym(keysym.c_str());
  // Zero stands for failure throughout: an unknown name, a keysym no key carries, or no display.
  // switch_keyboard() relies on this when it tests code != 0.
  unsigned code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
  XCloseDisplay(display);
  return code;
}

// Presses the keys in the order given and releases them in reverse, so modifiers must come first:
// for Ctrl then C, C goes up while Ctrl is still down.
Status press_keys(const std::vector<unsigned>& codes) {
  if (codes.empty()) return std::unexpected(std::string("press_keys: no keys"));
  if (wl::active()) return wl::press_codes(codes);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("press_keys: no display"));
  // XSync pushes the event to the server before the wait; without it the events would sit in
  // Xlib's buffer and arrive together.
  auto pace = [display] {
    XSync(display, False);
    std::this_thread::sleep_for(60ms);
  };
  for (unsigned c : codes) {
    XTestFakeKeyEvent(display, c, True, CurrentTime);
    pace();
  }
  for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
    XTestFakeKeyEvent(display, *it, False, CurrentTime);
    pace();
  }
  XCloseDisplay(display);
  return {};
}

// Returns the name of the keysym the probe's key types after the switch, so the caller can check
// that the layout took effect. The text is empty when the group did not become active or the probe
// had no key.
std::expected<std::string, std::string> switch_keyboard(const std::string& layouts, int group,
                                                        const std::string& probe) {
  if (wl::active()) {
    // wayvnc's keyboard types in its first layout, and nothing locks another.
    if (group != 0) return std::unexpected("under Wayland the active layout is the first one, not " +
                                           std::to_string(group));
    return wl::set_keyboard(layouts, probe);
  }
  unsigned code = keycode_of(probe);  // before the switch: the new layouts may not carry it
  auto set = run({"setxkbmap", "-layout", layouts});
  if (set.status != 0) return std::unexpected("setxkbmap: " + set.out);
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("switch_keyboard: no display"));
  std::string typed;
  if (!XkbLockGroup(display, XkbUseCoreKbd, group)) typed = "XkbLockGroup failed";
  XSync(display, False);
  XkbStateRec state{};
  // The group is read back instead of assumed. The last argument below, level 0, asks for the
  // key's unshifted symbol.
  if (typed.empty() && XkbGetState(display, XkbUseCoreKbd, &state) == Success && state.group == group && code != 0) {
    const char* name = XKeysymToString(XkbKeycodeToKeysym(display, code, group, 0));
    typed = name ? name : "";
  }
  XCloseDisplay(display);
  return typed;
}

void alt_f4(const XWindow& w) {
  // Under Wayland Alt+F4 is the compositor's binding, and its close request
  // is what reaches the program.
  if (wl::active()) {
    auto v = wayland_view(w.id);
    if (v) wl::close(v->id);
    return;
  }
  // With --sync xdotool waits until the window is active, so that the keys do not go to another
  // window.
  run({"xdotool", "windowactivate", "--sync", w.id});
  run({"xdotool", "keydown", "Alt_L", "sleep", "0.2", "key", "F4", "sleep", "0.1", "keyup", "Alt_L"});
}

std::uint32_t Screen::at(int x, int y) const {
  // Outside the picture the top byte is set, which real pixels leave at zero. near_colour()
  // compares that byte, so a point off the screen never matches a black pixel on it.
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return 0xff000000;
  std::size_t i = (static_cast<std::size_t>(y) * kScreenWidth + x) * 3;
  if (i + 2 >= rgb.size()) return 0xff000000;
  return (rgb[i] << 16) | (rgb[i + 1] << 8) | rgb[i + 2];
}

std::optional<Screen> capture() {
  if (wl::active()) {
    auto p = wl::capture();
    // A picture of another size is refused, since Screen::at() computes its index from
    // kScreenWidth.
    if (!p || p->width != kScreenWidth || p->height != kScreenHeight) return std::nullopt;
    return Screen{std::move(p->rgb)};
  }
  // The pid keeps test processes running at the same time from overwriting each other's capture.
  fs::path file = fs::temp_directory_path() / ("rolodeck-capture-" + std::to_string(::getpid()) + ".rgb");
  Output o = run({"import", "-window", "root", "-depth", "8", "rgb:" + file.string()});
  Screen s;
  s.rgb.reserve(kScreenWidth * kScreenHeight * 3);
  std::string data = read_file(file);
  fs::remove(file);
  // The rgb format has no header, so a whole picture is exactly three bytes a pixel and a cut one
  // shows by its size. The check comes after the removal, so a failed capture leaves no file
  // behind.
  if (o.status != 0 || data.size() != static_cast<std::size_t>(kScreenWidth) * kScreenHeight * 3) return std::nullopt;
  s.rgb.assign(data.begin(), data.end());
  return s;
}

// Each channel is compared by itself and the tolerance is inclusive: 0x102030 and 0x102838 differ
// by 8 in green and in blue, so they match at tolerance 8 but not at 7.
bool near_colour(std::uint32_t a, std::uint32_t b, int tolerance) {
  for (int shift : {16, 8, 0}) {
    int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
    if (std::abs(d) > tolerance) return false;
  }
  return (a >> 24) == (b >> 24);
}

namespace {
int x_sessions = 0;  // sessions started so far: each has an X server of its own
}  // namespace

void display_session_started() { ++x_sessions; }
// The record is keyed by pid and title, so an old entry could otherwise pass for a window of a
// later session.
void display_session_ended() { seen_windows().clear(); }

// Pixels come back row by row as 0xRRGGBB. Under Wayland the size is that of the captured picture,
// so callers should use the Area's own width and height.
std::optional<Area> grab_area(int x, int y, int width, int height) {
  if (wl::active()) {
    auto p = wl::capture(x, y, width, height);
    if (!p) return std::nullopt;
    Area a{p->width, p->height, {}};
    for (std::size_t i = 0; i + 2 < p->rgb.size(); i += 3)
      a.rgb.push_back((p->rgb[i] << 16) | (p->rgb[i + 1] << 8) | p->rgb[i + 2]);
    return a;
  }
  // One connection per session's display: opening one per frame would cost
  // more than the frame. The connection of an earlier session's display is
  // left alone (its server is gone; touching it would end this process).
  static Display* display = nullptr;
  // Starts at -1, which no session count equals, so the first call opens a connection. The count
  // is stored even when opening fails, so the next attempt comes with the next session.
  static int opened_for = -1;
  if (opened_for != x_sessions) {
    display = XOpenDisplay(nullptr);
    opened_for = x_sessions;
  }
  if (!display || width <= 0 || height <= 0) return std::nullopt;
  // The rectangle must lie wholly on the root window; the X server answers one that reaches
  // outside it with a BadMatch error instead of a smaller image.
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  Area a{width, height, {}};
  a.rgb.reserve(static_cast<std::size_t>(width) * height);
  for (int yy = 0; yy < height; ++yy)
    for (int xx = 0; xx < width; ++xx) a.rgb.push_back(XGetPixel(image, xx, yy) & 0xffffff);
  XDestroyImage(image);
  return a;
}

// Begins listening at once, so create it before launching the program whose messages are wanted.
// Under Wayland it opens nothing.
StartupFeedback::StartupFeedback() {
  if (wl::active()) return;
  auto* display = XOpenDisplay(nullptr);
  if (!display) return;
  display_ = display;
  Window root = DefaultRootWindow(display);
  // Launch messages are sent to the root window under this mask.
  XSelectInput(display, root, PropertyChangeMask);
  // Never mapped, so it does not appear on screen; it exists only to carry the property that
  // server_time() changes.
  window_ = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display, window_, PropertyChangeMask);
  // Makes sure the server has the event selections before the constructor returns, so that a
  // launch right after it is heard.
  XSync(display, False);
}

StartupFeedback::~StartupFeedback() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

void StartupFeedback::read_pending() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return;
  Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
  Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
  // XPending is asked first because XNextEvent would block on an empty queue.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // Format 8 means the data is bytes, which the loop below reads through data.b. Property
    // changes on the root window also arrive here and are skipped.
    if (event.type != ClientMessage || event.xclient.format != 8) continue;
    // A first piece discards whatever was unfinished and then falls through to be added like the
    // later pieces.
    if (event.xclient.message_type == begin) partial_.clear();
    else if (event.xclient.message_type != more) continue;
    // Twenty bytes a piece; a zero byte ends the message.
    for (char c : std::string_view(event.xclient.data.b, 20)) {
      // A message of 45 characters takes three events: 20, 20, then 5 and the zero byte. Only the
      // zero byte moves it to heard_, so messages() never shows a partial one.
      if (c == '\0') {
        if (!partial_.empty()) heard_.push_back(partial_);
        partial_.clear();
        break;
      }
      partial_ += c;
    }
  }
}

// Gives everything heard since construction, not just what is new since the last call.
std::vector<std::string> StartupFeedback::messages() {
  read_pending();
  return heard_;
}

std::uint32_t StartupFeedback::server_time() {
  auto* display = static_cast<Display*>(display_);
  if (!display) return 0;
  // A property change on a window of ours comes back with the server's time.
  Atom name = XInternAtom(display, "E2E_TIME", False);
  // Writing no data still counts as a property change, so the server sends the event.
  XChangeProperty(display, window_, name, XA_STRING, 8, PropModeReplace, nullptr, 0);
  XSync(display, False);
  XEvent event;
  // Blocks until the event for this window arrives and takes only that one; launch messages
  // already queued stay there for read_pending().
  XWindowEvent(display, window_, PropertyChangeMask, &event);
  return static_cast<std::uint32_t>(event.xproperty.time);
}

void save_ppm(const Area& a, const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << a.width << " " << a.height << "\n255\n";
  // The casts keep the low eight bits, so 0x102030 is written as the bytes 0x10, 0x20, 0x30.
  for (auto c : a.rgb) out.put(static_cast<char>(c >> 16)).put(static_cast<char>(c >> 8)).put(static_cast<char>(c));
}

// Returns the file on success and an empty path on failure. An error in making the folder is not
// reported by itself; it shows when the picture cannot be saved.
fs::path screenshot(const fs::path& file) {
  if (wl::active()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    return wl::screenshot(file) ? file : fs::path();
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  return run({"import", "-window", "root", file.string()}).status == 0 ? file : fs::path();
}


}  // namespace e2e
