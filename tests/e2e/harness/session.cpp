/*
 * Builds a private desktop one process at a time and takes it down again. start_session runs a
 * list of steps that share the Session: each stores the pid, path or address that later steps
 * read, and the first error ends the run. make_home comes first, since the others put their logs
 * and sockets under the folders it creates. DISPLAY and DBUS_SESSION_BUS_ADDRESS are set in the
 * test process itself, so one process can hold one session at a time. A failed start leaves its
 * processes recorded for stop_session to end.
 */
#include "harness/session.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "display.hpp"
#include "display_wayland.hpp"
#include "harness/process.hpp"

#ifndef E2E_STAND_IN
#error "E2E_STAND_IN must name the stand-in server"
#endif

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Reads one line from `fd` (a readiness pipe) within the time limit.
std::optional<std::string> read_line(int fd, milliseconds timeout) {
  // Takes one byte at a time, so nothing after the newline is consumed. End of file gives nothing
  // at once, even with part of a line read: a child that dies early ends the wait, provided the
  // caller has closed its own copy of the write end.
  std::string line;
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The clock may pass `end` after the loop's check, and poll takes a negative timeout as no
    // limit, hence at least 1 ms.
    int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(end - Clock::now()).count());
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// A completed connect on loopback shows that something is listening; no TLS is spoken.
bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Replaces the whole file. The parent folder must exist already, as ofstream creates none.
void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

Status make_home(Session& s) {
  // mkdtemp writes the chosen name over the X's in place, so it needs this modifiable copy.
  std::string tmpl = (fs::temp_directory_path() / "rolodeck-e2e.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  s.root = tmpl;
  s.home = s.root / "home";
  s.data_home = s.home / ".local/share";
  s.config_home = s.home / ".config";
  s.cache_home = s.home / ".cache";
  s.runtime = s.root / "runtime";
  s.downloads = s.home / "Downloads-e2e";  // not $HOME/Downloads: the XDG setting must win
  s.releases = s.root / "releases";
  std::error_code ec;
  for (const auto& p : {s.data_home, s.config_home, s.cache_home, s.runtime, s.downloads, s.releases})
    fs::create_directories(p, ec);
  if (ec) return std::unexpected("mkdir: " + ec.message());
  // The XDG base directory rules ask for a runtime folder that only its owner can enter.
  fs::permissions(s.runtime, fs::perms::owner_all, ec);
  // $HOME stays literal here; whoever reads the file expands it.
  write_text(s.config_home / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads-e2e\"\n");
  // The desktop's default browser: a script that notes the address it was given.
  fs::path browser = s.root / "browser.sh";
  // Each run adds one line to both logs, an empty one when there is no token, which keeps address
  // and token on the same line number.
  write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + s.browser_log().string() +
                          "'\nprintf '%s\\n' \"${XDG_ACTIVATION_TOKEN:-}\" >> '" + s.browser_tokens().string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all, ec);
  fs::create_directories(s.data_home / "applications", ec);
  // The file's name is the identifier that mimeapps.list refers to below. NoDisplay only keeps the
  // entry out of menus.
  write_text(s.data_home / "applications" / "e2e-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;application/pdf;inode/directory;\nNoDisplay=true\n");
  // The same script plays the mail program and the phone.
  write_text(s.config_home / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
             "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/mailto=e2e-browser.desktop\n"
             "x-scheme-handler/tel=e2e-browser.desktop\n"
             // ... and the document viewer and the file manager.
             "application/pdf=e2e-browser.desktop\ninode/directory=e2e-browser.desktop\n");
  if (ec) return std::unexpected("home: " + ec.message());
  return {};
}

Status start_xvfb(Session& s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  // Xvfb picks a free display and writes its number to descriptor 3, which spawn must make of
  // fds[1]. The parent's copy is closed right after, or read_line would never see end of file if
  // Xvfb died.
  auto pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                    std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp",
                    "-noreset"},
                   {"PATH=/usr/bin:/bin"}, s.root / "xvfb.log", fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  // Recorded before the wait, so that stop_session can end an Xvfb that never reported.
  s.xvfb = *pid;
  auto number = read_line(fds[0], 15s);
  ::close(fds[0]);
  if (!number) return std::unexpected("Xvfb did not start (" + read_file(s.root / "xvfb.log") + ")");
  // A reported "1" becomes ":1".
  s.display = ":" + *number;
  ::setenv("DISPLAY", s.display.c_str(), 1);  // for xdotool, xwininfo, xprop, import
  display_session_started();
  return {};
}

Status start_openbox(Session& s) {
  auto pid = spawn({"openbox", "--sm-disable"},
                   {"PATH=/usr/bin:/bin", "DISPLAY=" + s.display, "HOME=" + s.home.string()}, s.root / "openbox.log");
  if (!pid) return std::unexpected(pid.error());
  s.openbox = *pid;
  // A running process is not yet a window manager: this root window property names a window only
  // once one has taken charge.
  if (!wait_until([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                              std::string::npos; },
                  15s, 100ms))
    return std::unexpected("openbox did not start (" + read_file(s.root / "openbox.log") + ")");
  return {};
}

// A session bus with no service activation: the test is the whole desktop.
Status start_dbus(Session& s) {
  fs::path config = s.root / "bus.conf";
  write_text(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                 (s.runtime / "bus").string() +
                 "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  // The same pipe arrangement as for Xvfb. --nofork keeps the daemon under the pid that spawn
  // returned.
  auto pid = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
                   {"PATH=/usr/bin:/bin"}, s.root / "dbus.log", fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  s.dbus = *pid;
  auto address = read_line(fds[0], 15s);
  ::close(fds[0]);
  if (!address) return std::unexpected("dbus-daemon did not start (" + read_file(s.root / "dbus.log") + ")");
  s.bus_address = *address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", s.bus_address.c_str(), 1);
  return {};
}


}  // namespace

// Also called in mid-session after stop_stand_in: the arguments come from the Session, so the
// restarted server gets the same options, files and log path.
Status start_stand_in(Session& s) {
  const char* tls = std::getenv("E2E_TLS_DIR");
  if (!tls) return std::unexpected("E2E_TLS_DIR is not set");
  std::vector<std::string> argv = {E2E_STAND_IN, "--cert", std::string(tls) + "/server.crt",
                                   "--key", std::string(tls) + "/server.key", "--log", s.request_log().string(),
                                   "--files", s.releases.string()};
  argv.insert(argv.end(), s.stand_in_args.begin(), s.stand_in_args.end());
  auto pid = spawn(argv, {"PATH=/usr/bin:/bin"}, s.root / "stand-in.log");
  if (!pid) return std::unexpected(pid.error());
  s.stand_in = *pid;
  if (!wait_until([] { return port_open(443); }, 10s))
    return std::unexpected("stand-in did not start (" + read_file(s.root / "stand-in.log") + ")");
  return {};
}

// Returns once port 443 refuses connections, or after 5 s regardless, so that a test's next step
// meets a dead server and a restart finds the port free.
void stop_stand_in(Session& s) {
  stop_process(s.stand_in, 3s);
  s.stand_in = -1;
  wait_until([] { return !port_open(443); }, 5s);
}


Status start_session(Session& s, const SessionOptions& options) {
  if (!std::getenv("E2E_SANDBOX"))
    return std::unexpected("not in the sandbox: run through tests/sandbox/sandbox.sh (as root)");
  // 1500 ms becomes "--slow-script 1500"; zero leaves the arguments as the caller set them.
  if (options.slow_script.count() > 0)
    s.stand_in_args = {"--slow-script", std::to_string(options.slow_script.count())};
  if (wl::active()) {
    // wl::start takes the place of both Xvfb and openbox.
    for (auto step : {make_home, wl::start, start_dbus, start_stand_in})
      if (auto r = step(s); !r) return r;
  } else {
    for (auto step : {make_home, start_xvfb, start_openbox, start_dbus, start_stand_in})
      if (auto r = step(s); !r) return r;
  }
  if (auto r = connect_desktop(s.desktop, s.bus_address); !r) return r;
  // Set before own_watcher, from when programs may find the watcher and ask about its host.
  s.desktop.tray_host = options.tray_host;
  if (options.watcher)
    if (auto r = own_watcher(s.desktop); !r) return r;
  if (options.notifications)
    if (auto r = own_notifications(s.desktop); !r) return r;
  return {};
}

// The program goes first, while its desktop still exists, and the bus connection closes before the
// bus daemon. Pids of servers that never started are still -1, which stop_process has to accept.
void stop_session(Session& s, bool keep_files) {
  stop_process(s.app);
  s.app = -1;
  disconnect_desktop(s.desktop);
  if (wl::active()) wl::stop(s);
  display_session_ended();
  for (pid_t* p : {&s.stand_in, &s.dbus, &s.openbox, &s.xvfb}) {
    stop_process(*p, 3s);
    *p = -1;
  }
  // Copies from launch() that were not waited for.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  // The error code keeps a failed removal from throwing during teardown. An empty root means
  // make_home got no folder.
  std::error_code ec;
  if (!keep_files && !s.root.empty()) fs::remove_all(s.root, ec);
}

}  // namespace e2e
