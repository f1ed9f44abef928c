/*
 * Launches the program under test in a session's private environment and drives it as a user
 * would, through its windows, tray menu and page. What it did is read back from the browser log,
 * the request log and captured screens. start_app records the pid in the session, and main_window
 * uses it to pick out the program's windows; the tray helpers work on the last item registered
 * with the session's desktop. The waiting helpers poll through wait_until, so the desktop's D-Bus
 * services answer the program meanwhile.
 */
#include "harness/program.hpp"

#include <cstdlib>
#include <iterator>
#include <sstream>

#include "display_wayland.hpp"
#include "harness/process.hpp"

#ifndef ROLODECK_BIN
#error "ROLODECK_BIN must name the program under test"
#endif

namespace e2e {

// E2E_ROLODECK_BIN runs the suite against another build of the program (an
// older commit, a sanitizer build).
fs::path program_path() {
  // An empty variable counts as unset, and the built-in path is used.
  const char* other = std::getenv("E2E_ROLODECK_BIN");
  return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(ROLODECK_BIN);
}

// The list is built from nothing rather than copied from the test's environment, so a variable not
// named here does not reach the program.
std::vector<std::string> program_env(const Session& s) {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + s.home.string(),
      "USER=root",
      "LANG=C.UTF-8",
      "XDG_DATA_HOME=" + s.data_home.string(),
      "XDG_CONFIG_HOME=" + s.config_home.string(),
      "XDG_CACHE_HOME=" + s.cache_home.string(),
      "XDG_RUNTIME_DIR=" + s.runtime.string(),
      wl::active() ? "WAYLAND_DISPLAY=" + s.display : "DISPLAY=" + s.display,
      "DBUS_SESSION_BUS_ADDRESS=" + s.bus_address,
      "NO_AT_BRIDGE=1",  // no accessibility bus on this desktop
  };
  if (wl::active()) env.push_back("GDK_BACKEND=wayland");
  // A sanitizer build of the program reads its options from these.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  // An extra entry takes the place of one of the same name ("LANG=de_DE.UTF-8").
  for (const auto& extra : s.program_env_extra) {
    // The '=' stays part of the name, so "LANG=de_DE.UTF-8" replaces "LANG=" but leaves a
    // "LANGUAGE=" entry alone.
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  return env;
}

std::expected<pid_t, std::string> launch(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // Counting up first gives each launch its own log, starting at 1. app_log reads the latest one
  // and takes 0 to mean nothing was launched.
  return spawn(argv, program_env(s), s.app_log(++s.launches));
}

std::map<std::string, std::vector<std::string>> desktop_actions() {
  std::map<std::string, std::vector<std::string>> actions;
  std::istringstream entry(read_file(E2E_DESKTOP_FILE));
  std::string line, group;
  const std::string prefix = "[Desktop Action ";
  while (std::getline(entry, line)) {
    // Cuts the 16-character prefix and the closing bracket: "[Desktop Action new]" has 20
    // characters and gives 20 - 16 - 1 = 3, "new". Another header empties the group, so the main
    // entry's Exec line is passed over.
    if (line.starts_with("[")) group = line.starts_with(prefix) ? line.substr(prefix.size(), line.size() - prefix.size() - 1) : "";
    if (group.empty() || !line.starts_with("Exec=")) continue;
    std::istringstream words(line.substr(5));
    std::vector<std::string> argv{std::istream_iterator<std::string>(words), {}};
    if (!argv.empty() && argv.front() == "rolodeck") actions[group] = {argv.begin() + 1, argv.end()};
  }
  return actions;
}

std::string desktop_entry_value(const std::string& key) {
  std::istringstream entry(read_file(E2E_DESKTOP_FILE));
  std::string line, group;
  while (std::getline(entry, line)) {
    // Tracking the group keeps an action's own "Name=" from being taken for the entry's. With the
    // '=' in the match, a translated "Name[de]=" does not match "Name" either.
    if (line.starts_with("[")) group = line;
    if (group == "[Desktop Entry]" && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

std::expected<pid_t, std::string> start_app(Session& s, const std::vector<std::string>& args) {
  auto pid = launch(s, args);
  if (pid) s.app = *pid;
  return pid;
}

std::string app_log(const Session& s) { return s.launches ? read_file(s.app_log(s.launches)) : ""; }

// Several windows can carry the title; the one with the largest area wins, and the first found
// wins a tie.
std::optional<XWindow> main_window(const Session& s) {
  std::optional<XWindow> best;
  for (const auto& id : find_windows("^Rolodeck$", s.app))
    if (auto w = window_info(id); w && (!best || w->width * w->height > best->width * best->height)) best = w;
  return best;
}

std::optional<XWindow> wait_main_window(const Session& s, milliseconds timeout) {
  std::optional<XWindow> found;
  wait_until([&] { return (found = main_window(s)).has_value(); }, timeout, 200ms);
  return found;
}

std::optional<XWindow> wait_mapped(const Session& s, bool mapped, milliseconds timeout) {
  std::optional<XWindow> found;
  wait_until([&] { return (found = main_window(s)) && found->viewable == mapped; }, timeout, 100ms);
  // After a timeout `found` still holds the last window seen, perhaps in the wrong state, so the
  // state is tested again. A missing window does not count as unmapped.
  return found && found->viewable == mapped ? found : std::nullopt;
}

std::optional<XWindow> wait_at_rest(const Session& s,
                                    const std::function<bool(const XWindow& now, const XWindow& before)>& at_rest,
                                    milliseconds timeout) {
  // The first look leaves `before` empty, so at least two successive looks must both find a window
  // before `at_rest` is asked. A look without a window starts the comparison over.
  std::optional<XWindow> w, before;
  auto there = [&] { return w && before && at_rest(*w, *before); };
  wait_until([&] {
    before = w;
    w = main_window(s);
    return there();
  }, timeout);
  return there() ? w : std::nullopt;
}

std::optional<TrayItem> wait_tray_item(Session& s, milliseconds timeout) {
  if (!wait_until([&] { return !s.desktop.items.empty(); }, timeout)) return std::nullopt;
  return s.desktop.items.back();
}

std::expected<MenuEntry, std::string> tray_menu(Session& s) {
  if (s.desktop.items.empty()) return std::unexpected("no tray item registered");
  TrayItem item = s.desktop.items.back();
  auto props = read_item(s.desktop, item);
  if (!props) return std::unexpected("cannot read the tray item's properties");
  return read_menu(s.desktop, item, props->menu);
}

// Reads the menu afresh to turn the label into an entry id, because the click is sent by id.
Status choose(Session& s, const std::string& label) {
  auto menu = tray_menu(s);
  if (!menu) return std::unexpected(menu.error());
  const MenuEntry* entry = find_entry(*menu, label);
  if (!entry) return std::unexpected("no menu entry \"" + label + "\"");
  TrayItem item = s.desktop.items.back();
  auto props = read_item(s.desktop, item);
  if (!props) return std::unexpected("cannot read the tray item's properties");
  return click_menu(s.desktop, item, props->menu, entry->id);
}

Status quit_from_tray_menu(Session& s) {
  if (!wait_tray_item(s)) return std::unexpected("no tray item");
  auto menu = tray_menu(s);
  if (!menu) return std::unexpected(menu.error());
  // Takes the last top-level entry to be Quit instead of naming it, so the test does not depend on
  // the menu's language.
  if (auto st = choose(s, menu_outline(*menu).back()); !st) return st;
  if (!wait_exit(s.app, 15s)) return std::unexpected("the program did not end after Quit");
  // wait_exit has reaped the process, so its pid may be reused; -1 makes stop_process and alive
  // treat it as no process.
  s.app = -1;
  if (!wait_until([&] { return s.desktop.items.empty(); }, 5s)) return std::unexpected("the tray item stayed");
  return {};
}

std::vector<std::string> opened_urls(const Session& s) {
  std::vector<std::string> out;
  std::istringstream in(read_file(s.browser_log()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::optional<Request> wait_request(const Session& s, const std::function<bool(const Request&)>& match,
                                    milliseconds timeout) {
  std::optional<Request> found;
  wait_until(
      [&] {
        // The log is read anew on each round and searched from its start, so a request made before
        // the call can match too.
        for (const auto& r : read_requests(s.request_log()))
          if (match(r)) {
            found = r;
            return true;
          }
        return false;
      },
      timeout, 100ms);
  return found;
}

bool bar_shown(const Screen& screen, const XWindow& w) {
  // Left of the buttons, a few rows down: the bar's ground in either scheme.
  std::uint32_t c = screen.at(w.x + 10, w.y + 10);
  return near_colour(c, 0x121212) || near_colour(c, 0xf5f5f7);
}

std::optional<int> page_offset(const XWindow& w) {
  auto screen = capture();
  // Measured only under a drawn bar: the page is where it stays from then on.
  if (!screen || !bar_shown(*screen, w)) return std::nullopt;
  int x = w.x + page::kStatus.x + 8;
  // Goes down one column inside the status box, at most 300 rows, to its first coloured row. Were
  // kStatus.y 20 and the colour met 66 rows below the window's top, the page would start at 66 -
  // 20 = 46.
  for (int y = w.y; y < w.y + 300 && y < w.y + w.height; ++y) {
    std::uint32_t c = screen->at(x, y);
    if (near_colour(c, page::kSignedInColour) || near_colour(c, page::kSignedOutColour))
      return y - w.y - page::kStatus.y;
  }
  return std::nullopt;
}

std::string presses(const Session& s) {
  std::string out;
  for (const auto& r : read_requests(s.request_log())) {
    if (r.path != "/press") continue;
    auto param = [&](const std::string& key) {
      // The leading '&' lets the first parameter match like the others and keeps "x" from matching
      // inside "max=". It also shifts positions by one: in "x=12&y=5", "&y=" is found at 5, and
      // the value starts at 5 + 1 + 1 = 7 in the unprefixed query.
      auto at = ("&" + r.query).find("&" + key + "=");
      if (at == std::string::npos) return std::string();
      auto from = at + key.size() + 1, to = r.query.find('&', from);
      return r.query.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    out += param("x") + "," + param("y") + " on " + param("target") + "\n";
  }
  return out.empty() ? "no press reached the page\n" : out;
}

bool click_page(const XWindow& w, const page::Box& b, milliseconds timeout) {
  std::optional<int> offset;
  // Retried because page_offset gives nothing until the bar is drawn; a click placed earlier could
  // miss once the page moves.
  if (!wait_until([&] { return (offset = page_offset(w)).has_value(); }, timeout, 200ms)) return false;
  // Box coordinates count from the page's top, so the window's position and the measured offset
  // are added to get screen coordinates.
  click(w.x + b.cx(), w.y + *offset + b.cy());
  return true;
}

}  // namespace e2e
