// A session: one private desktop inside the sandbox (tests/sandbox/sandbox.sh). Xvfb and
// openbox, or with E2E_SESSION=wayland a headless sway; a D-Bus session bus
// on which the test owns the tray watcher and the notification server; the
// stand-in web app; and a fresh HOME.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "harness/common.hpp"
#include "harness/desktop_bus.hpp"

namespace e2e {

inline constexpr const char* kIdentifier = "app.rolodeck.Rolodeck";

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

}  // namespace e2e
