// Updates, end to end: a build of the program that trusts a test key, the
// release feed served by the stand-in at its real host, "Check for Updates"
// chosen through the tray's dbusmenu, and the dialogs read from the window
// list. A good release saves the sign-in, hands the verified package to a stub
// installer and ends the program; the stub's end starts it again.
#include <signal.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

#ifndef E2E_UPDATES_BIN
#error "E2E_UPDATES_BIN must name the test build of the program"
#endif

namespace e2e {
namespace {

const std::string kDebName = "rolodeck_2.0.7_amd64.deb";
const std::string kDeb = "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n";

bool is_feed(const Request& r) { return r.host == "releases.rolodeck.app" && r.path == "/latest.json"; }

// A process of the sandbox that is not this test's child: running, not a zombie.
bool running(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto paren = stat.rfind(") ");
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

class Updates : public E2E {
 protected:
  // The test build, remembered as the session's program.
  void start_program() {
    auto pid = spawn({E2E_UPDATES_BIN}, program_env(s), s.app_log(++s.launches));
    ASSERT_TRUE(pid) << pid.error();
    s.app = *pid;
    ASSERT_TRUE(wait_mapped(s, true, 30s)) << "no mapped Rolodeck window";
    ASSERT_TRUE(wait_tray_item(s)) << "no tray item";
    // The silent check right after start: let it finish against the feed as
    // it is before the test changes it.
    ASSERT_TRUE(wait_request(s, is_feed)) << "no silent check at start";
    settle(1s);
  }

  // The Base64 text of a minisign signature of the file, made with `key`.
  std::string sign(const fs::path& file, const fs::path& key, const std::string& trusted) {
    fs::path sig = file.string() + ".minisig";
    auto o = run({"minisign", "-S", "-s", key.string(), "-m", file.string(), "-x", sig.string(), "-t", trusted});
    EXPECT_EQ(o.status, 0) << o.out;
    return run({"base64", "-w0", sig.string()}).out;
  }

  // Publishes a release with one entry for this platform.
  void publish(const std::string& version, const std::string& signature) {
    nlohmann::json manifest = {
        {"version", version},
        {"notes", "test release"},
        {"pub_date", "2026-12-14T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://releases.rolodeck.app/" + kDebName}, {"signature", signature}}}}}};
    std::ofstream(s.releases / "latest.json.tmp") << manifest.dump(2);
    fs::rename(s.releases / "latest.json.tmp", s.releases / "latest.json");
  }

  // Writes the package and signs it with the test key.
  std::string signed_package(const std::string& trusted = "timestamp:1700000000\tfile:" + kDebName + "\tversion:2.0.7") {
    std::ofstream(s.releases / kDebName, std::ios::binary) << kDeb;
    return sign(s.releases / kDebName, E2E_UPDATER_KEY, trusted);
  }

  // A dialog of the program by its exact title.
  bool wait_dialog(const std::string& title, milliseconds timeout = 30s) {
    return wait_until([&] { return !find_windows("^" + title + "$").empty(); }, timeout, 200ms);
  }

  // The stub installer ends (with a failure, as a cancelled authorisation)
  // and the program starts again, now up to date; the test then ends it.
  void installer_ends_and_program_returns(pid_t before) {
    publish("2.0.6", signed_package());
    std::ofstream(s.home / "stub-installer.continue") << "";
    std::string again;
    ASSERT_TRUE(wait_until([&] {
      auto ids = find_windows("^Rolodeck$");
      if (ids.empty()) return false;
      again = ids.front();
      return true;
    }, 30s)) << "the program did not start again";
    std::string pid_prop = xprop(again, "_NET_WM_PID");  // "_NET_WM_PID(CARDINAL) = 1234"
    auto eq = pid_prop.rfind("= ");
    ASSERT_NE(eq, std::string::npos) << pid_prop;
    pid_t restarted = std::stoi(pid_prop.substr(eq + 2));
    EXPECT_NE(restarted, before);
    ::kill(restarted, SIGTERM);
    EXPECT_TRUE(wait_until([&] { return ::kill(restarted, 0) != 0; }, 10s));
  }

  // The program's window, mapped by a process other than `before`: the copy
  // that the hand-off started again.
  pid_t wait_started_again(pid_t before) {
    pid_t again = -1;
    wait_until([&] {
      for (const auto& id : find_windows("^Rolodeck$")) {
        std::string pid_prop = xprop(id, "_NET_WM_PID");  // "_NET_WM_PID(CARDINAL) = 1234"
        auto eq = pid_prop.rfind("= ");
        if (eq == std::string::npos) continue;
        pid_t pid = std::stoi(pid_prop.substr(eq + 2));
        if (pid != before && running(pid)) {
          again = pid;
          return true;
        }
      }
      return false;
    }, 30s);
    return again;
  }

  void check_for_updates() {
    auto chosen = choose(s, "Check for Updates");
    ASSERT_TRUE(chosen) << chosen.error();
  }
};

TEST_F(Updates, UpToDate) {
  publish("2.0.6", signed_package());
  ASSERT_NO_FATAL_FAILURE(start_program());
  EXPECT_TRUE(find_windows("^Rolodeck — ").empty()) << "the silent check showed a dialog";
  ASSERT_NO_FATAL_FAILURE(check_for_updates());
  EXPECT_TRUE(wait_dialog("Rolodeck — Up to Date"));
  EXPECT_TRUE(alive(s.app));
}

TEST_F(Updates, FeedUnreachable) {
  publish("2.0.6", signed_package());
  ASSERT_NO_FATAL_FAILURE(start_program());
  stop_process(s.stand_in, 3s);  // nothing answers at the feed's host any more
  s.stand_in = -1;
  ASSERT_NO_FATAL_FAILURE(check_for_updates());
  EXPECT_TRUE(wait_dialog("Rolodeck — Check for Updates"));
  EXPECT_NE(app_log(s).find("[updater] check failed: http: https://releases.rolodeck.app/latest.json: "),
            std::string::npos)
      << app_log(s);
  EXPECT_TRUE(alive(s.app));
}

TEST_F(Updates, BadSignatureNeverRuns) {
  publish("2.0.6", signed_package());
  ASSERT_NO_FATAL_FAILURE(start_program());
  // A release signed with some other key.
  fs::path other = s.root / "other-key";
  fs::create_directories(other);
  auto made = run({"minisign", "-G", "-f", "-W", "-p", (other / "k.pub").string(), "-s", (other / "k.key").string()});
  ASSERT_EQ(made.status, 0) << made.out;
  std::ofstream(s.releases / kDebName, std::ios::binary) << kDeb;
  publish("2.0.7", sign(s.releases / kDebName, other / "k.key", "version:2.0.7"));

  double clicked = wall_time();
  ASSERT_NO_FATAL_FAILURE(check_for_updates());
  EXPECT_TRUE(wait_dialog("Rolodeck — Update Failed"));
  EXPECT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= clicked && r.path == "/" + kDebName; }));
  EXPECT_NE(app_log(s).find("[updater] install failed: signature: made with key"), std::string::npos) << app_log(s);
  EXPECT_FALSE(fs::exists(s.home / "stub-installer.args")) << "the installer ran";
  EXPECT_TRUE(alive(s.app));
  // The program goes on as before: closing the window hides it to the tray.
  auto w = main_window(s);
  ASSERT_TRUE(w);
  ASSERT_TRUE(close_window(w->id));
  EXPECT_TRUE(wait_mapped(s, false));
  EXPECT_TRUE(alive(s.app));
}

TEST_F(Updates, GoodReleaseInstallsAndComesBack) {
  publish("2.0.6", signed_package());
  ASSERT_NO_FATAL_FAILURE(start_program());
  auto w = main_window(s);
  ASSERT_TRUE(w);
  // A fresh cookie just before the check: the sign-in saved at the hand-off must hold it.
  ASSERT_TRUE(wait_until([&] { return page_offset(*w).has_value(); }, 20s)) << "no contacts page on screen";
  double touched = wall_time();
  ASSERT_TRUE(click_page(*w, page::kTouchCookie));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= touched && r.path == "/touch"; }));
  settle(500ms);
  publish("2.0.7", signed_package());

  pid_t first = s.app;
  ASSERT_NO_FATAL_FAILURE(check_for_updates());
  auto status = wait_exit(first, 30s);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);
  s.app = -1;

  // The stub installer got the verified package under its signed name, then
  // its signature file, as its last arguments.
  ASSERT_TRUE(wait_until([&] { return fs::exists(s.home / "stub-installer.args"); }, 10s));
  std::string args = read_file(s.home / "stub-installer.args");
  std::vector<std::string> lines;
  for (std::istringstream in(args); std::getline(in, lines.emplace_back());) {
  }
  lines.pop_back();
  ASSERT_GE(lines.size(), 2u) << args;
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("/" + kDebName)) << args;
  EXPECT_EQ(lines.back(), lines[lines.size() - 2] + ".minisig") << args;
  EXPECT_EQ(read_file(s.home / "stub-installer.deb"), kDeb);
  EXPECT_EQ(read_file(s.home / "stub-installer.minisig"), read_file(s.releases / (kDebName + ".minisig")));
  EXPECT_NE(app_log(s).find("[updater] found 2.0.6 -> 2.0.7, downloading…"), std::string::npos) << app_log(s);

  auto cookies = nlohmann::json::parse(read_file(s.app_data() / "cookies.json"), nullptr, false);
  ASSERT_TRUE(cookies.is_array()) << read_file(s.app_data() / "cookies.json");
  bool touch_saved = false;
  for (const auto& c : cookies) touch_saved |= c.value("name", "") == page::kTouchCookieName;
  EXPECT_TRUE(touch_saved) << cookies.dump();

  ASSERT_NO_FATAL_FAILURE(installer_ends_and_program_returns(first));
}

TEST_F(Updates, SilentCheckAtStartInstallsWithoutADialog) {
  publish("2.0.7", signed_package());
  auto pid = spawn({E2E_UPDATES_BIN}, program_env(s), s.app_log(++s.launches));
  ASSERT_TRUE(pid) << pid.error();
  s.app = *pid;
  bool dialog = false;
  std::optional<int> status;
  wait_until([&] {
    dialog |= !find_windows("^Rolodeck — ").empty();
    status = wait_exit(*pid, 0ms);
    return status.has_value();
  }, 60s, 200ms);
  ASSERT_TRUE(status) << "the program did not hand over";
  EXPECT_EQ(*status, 0);
  s.app = -1;
  EXPECT_FALSE(dialog) << "a silent check showed a dialog";
  ASSERT_TRUE(wait_until([&] { return fs::exists(s.home / "stub-installer.args"); }, 10s));
  EXPECT_EQ(read_file(s.home / "stub-installer.deb"), kDeb);
  ASSERT_NO_FATAL_FAILURE(installer_ends_and_program_returns(*pid));
}

TEST_F(Updates, AFailedInstallerIsNotHandedTheSameReleaseAgain) {
  // The installer fails at once, as when the user cancels the authorisation.
  std::ofstream(s.home / "stub-installer.continue") << "";
  fs::path tmp = s.root / "program-tmp";
  fs::create_directories(tmp);
  s.program_env_extra.push_back("TMPDIR=" + tmp.string());
  publish("2.0.7", signed_package());
  auto pid = spawn({E2E_UPDATES_BIN}, program_env(s), s.app_log(++s.launches));
  ASSERT_TRUE(pid) << pid.error();
  s.app = *pid;
  auto status = wait_exit(*pid, 60s);
  ASSERT_TRUE(status) << "the program did not hand over";
  s.app = -1;

  // Started again, still at 2.0.6, its silent check finds the same release
  // and leaves it alone: the user gets the window, not a second prompt.
  pid_t again = wait_started_again(*pid);
  ASSERT_GT(again, 0) << "the program did not start again\n" << app_log(s);
  EXPECT_TRUE(wait_until([&] { return app_log(s).find("[updater] not installing 2.0.7 again") != std::string::npos; },
                         60s))
      << app_log(s);
  std::ifstream runs(s.home / "stub-installer.runs");
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(runs), {}, '\n'), 1) << "hand-offs";
  EXPECT_TRUE(running(again)) << "the program started again is gone";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_TRUE(left.empty()) << "left in the temporary folder: " << (left.empty() ? "" : left.front());
  ::kill(again, SIGTERM);
  EXPECT_TRUE(wait_until([&] { return ::kill(again, 0) != 0; }, 10s));
}

TEST_F(Updates, FeedAndInstallerGoThroughTheDesktopsProxy) {
  // The desktop's network settings name a proxy (GSettings, as the desktop's
  // settings panel writes it); nothing in the environment does.
  fs::path proxy_dir = s.root / "proxy";
  fs::create_directories(proxy_dir);
  auto proxy = spawn({"/usr/bin/python3", E2E_CONNECT_PROXY, (proxy_dir / "port").string(), (proxy_dir / "log").string()},
                     {"PATH=/usr/bin:/bin"}, proxy_dir / "proxy.out");
  ASSERT_TRUE(proxy) << proxy.error();
  ASSERT_TRUE(wait_until([&] { return fs::exists(proxy_dir / "port"); }, 10s)) << read_file(proxy_dir / "proxy.out");
  const std::string port = read_file(proxy_dir / "port");
  fs::create_directories(s.config_home / "glib-2.0" / "settings");
  std::ofstream(s.config_home / "glib-2.0" / "settings" / "keyfile")
      << "[system/proxy]\nmode='manual'\n\n[system/proxy/https]\nhost='127.0.0.1'\nport=" << port << "\n";
  s.program_env_extra.push_back("GSETTINGS_BACKEND=keyfile");
  s.program_env_extra.push_back("GIO_USE_PROXY_RESOLVER=gnome");  // GNOME's settings, not libproxy's
  s.program_env_extra.push_back("XDG_CURRENT_DESKTOP=GNOME");

  publish("2.0.7", signed_package());
  auto pid = spawn({E2E_UPDATES_BIN}, program_env(s), s.app_log(++s.launches));
  ASSERT_TRUE(pid) << pid.error();
  s.app = *pid;
  auto status = wait_exit(*pid, 60s);
  EXPECT_TRUE(status) << "the program did not hand over\n" << app_log(s);
  if (status) s.app = -1;
  std::string log = read_file(proxy_dir / "log");
  // The manifest and the package both: two tunnels to the feed's host.
  std::size_t tunnels = 0;
  for (auto at = log.find("CONNECT releases.rolodeck.app:443 "); at != std::string::npos;
       at = log.find("CONNECT releases.rolodeck.app:443 ", at + 1))
    ++tunnels;
  EXPECT_GE(tunnels, 2u) << "the proxy saw:\n" << log;
  EXPECT_TRUE(wait_until([&] { return fs::exists(s.home / "stub-installer.args"); }, 10s));
  stop_process(*proxy, 2s);
  if (fs::exists(s.home / "stub-installer.args")) {
    publish("2.0.6", signed_package());
    ASSERT_NO_FATAL_FAILURE(installer_ends_and_program_returns(*pid));
  }
}

TEST_F(Updates, ADownloadEndedBySigtermTakesItsFolderAndOldOnesGoAtStart) {
  fs::path tmp = s.root / "program-tmp";
  fs::create_directories(tmp);
  s.program_env_extra.push_back("TMPDIR=" + tmp.string());
  // Left by runs that were killed mid-download: two days old, and an hour old
  // (which may still be another copy's hand-off).
  const fs::path stale = tmp / "rolodeck-update-Stale1", recent = tmp / "rolodeck-update-Fresh1";
  for (const auto& folder : {stale, recent}) {
    fs::create_directories(folder);
    std::ofstream(folder / "download") << "partial";
  }
  fs::last_write_time(stale, fs::file_time_type::clock::now() - 48h);
  fs::last_write_time(recent, fs::file_time_type::clock::now() - 1h);
  // A release that trickles in: 8 MiB at 64 KiB every 100 ms.
  std::ofstream(s.releases / kDebName, std::ios::binary) << std::string(8 << 20, 'x');
  std::ofstream(s.releases / (kDebName + ".trickle")) << "";
  publish("2.0.7", sign(s.releases / kDebName, E2E_UPDATER_KEY, "file:" + kDebName + " version:2.0.7"));

  auto pid = spawn({E2E_UPDATES_BIN}, program_env(s), s.app_log(++s.launches));
  ASSERT_TRUE(pid) << pid.error();
  s.app = *pid;
  std::vector<fs::path> downloading;
  auto under_way = [&] {
    downloading.clear();
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(tmp, ec))
      if (e.path() != stale && e.path() != recent && fs::file_size(e.path() / "download", ec) > 0 && !ec)
        downloading.push_back(e.path());
    return !downloading.empty();
  };
  ASSERT_TRUE(wait_until(under_way, 60s, 100ms)) << "no download under way\n" << app_log(s);
  EXPECT_FALSE(fs::exists(stale)) << "the folder a day old is still there";
  EXPECT_TRUE(fs::exists(recent)) << "a recent folder was taken";
  EXPECT_NE(app_log(s).find("[updater] removed 1 download folder an earlier run left in " + tmp.string()),
            std::string::npos)
      << app_log(s);

  ::kill(*pid, SIGTERM);
  auto status = wait_exit(*pid, 30s);
  ASSERT_TRUE(status) << "the program did not end on SIGTERM";
  s.app = -1;
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tmp)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"rolodeck-update-Fresh1"}) << "the interrupted download left its folder";
}

}  // namespace
}  // namespace e2e
