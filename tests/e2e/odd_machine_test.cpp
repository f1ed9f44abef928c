// Machines that misbehave in ordinary ways: a data folder that is read-only
// or full, no session bus. The program keeps its promises there: nothing of
// another site in the window, a sign-out that sticks, a window that opens.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "fixture.hpp"

namespace e2e {
namespace {

using namespace page;

// A folder mounted read-only over itself for the rest of the test: root
// writes through permissions, not through a read-only mount.
class ReadOnly {
 public:
  explicit ReadOnly(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      error_ = std::string("bind: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      error_ = std::string("remount: ") + std::strerror(errno);
  }
  ~ReadOnly() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  ReadOnly(const ReadOnly&) = delete;
  ReadOnly& operator=(const ReadOnly&) = delete;
  const std::string& error() const { return error_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

// A small file system of its own over a folder for the rest of the test, to
// be filled up or made read-only while the program runs.
class SmallDisk {
 public:
  explicit SmallDisk(fs::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (::mount("e2e-disk", dir_.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0)
      error_ = std::string("tmpfs: ") + std::strerror(errno);
    else
      mounted_ = true;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::string& error() const { return error_; }

  // Writes one file until not a byte more fits.
  void fill() {
    int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::vector<char> block(1 << 20, 'x');
    for (std::size_t size : {block.size(), std::size_t{4096}, std::size_t{1}})
      while (::write(fd, block.data(), size) > 0) {
      }
    ::close(fd);
  }
  void free() {
    std::error_code ec;
    fs::remove(dir_ / "filler", ec);
  }
 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string error_;
};

fs::path cookie_file(const Session& s) { return s.app_data() / "cookies.json"; }
bool is_contacts(const Request& r) { return r.host == "www.icloud.com" && r.path == "/contacts"; }

bool saved_sign_in(const Session& s) {
  return read_file(cookie_file(s)).find(kAuthCookie) != std::string::npos;
}

void sign_in(Session& s, const XWindow& w) {
  ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s)) << "no contacts page on screen";
  double clicked = wall_time();
  ASSERT_TRUE(click_page(w, kSignInButton));
  ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= clicked && is_contacts(r) && has_cookie(r, kAuthCookie); }))
      << "the contacts page was not reached signed in";
  ASSERT_TRUE(wait_until([&] { return saved_sign_in(s); }, 10s)) << "the sign-in was not saved";
}

bool told(const Session& s, const std::string& text) {
  for (const auto& n : s.desktop.notifications)
    if ((n.summary + "\n" + n.body).find(text) != std::string::npos) return true;
  return false;
}

// Sign Out on a full disk: the engine cannot record the deletion in its own
// cookie database, yet the next start, with the disk freed, is signed out.
TEST_F(E2E, SignOutOnAFullDiskSticks) {
  SmallDisk disk(s.app_data());
  ASSERT_EQ(disk.error(), "");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_tray_item(s));

  disk.fill();
  double chosen = wall_time();
  ASSERT_TRUE(choose(s, "Sign Out"));
  auto home = wait_request(s, [&](const Request& r) { return r.time >= chosen && is_contacts(r); });
  ASSERT_TRUE(home);
  EXPECT_FALSE(has_cookie(*home, kAuthCookie));
  EXPECT_TRUE(wait_until([&] { return read_file(cookie_file(s)) == "[]"; }, 10s)) << read_file(cookie_file(s));
  ASSERT_TRUE(quit_from_tray_menu(s));

  disk.free();
  double restarted = wall_time();
  ASSERT_TRUE(start_app(s));
  auto first = wait_request(s, [&](const Request& r) { return r.time >= restarted && is_contacts(r); });
  ASSERT_TRUE(first);
  EXPECT_FALSE(has_cookie(*first, kAuthCookie)) << "signed in again after Sign Out: " << first->cookie << "\n"
                                                 << app_log(s);
}

// Sign Out with the data folder turned read-only: the saved sign-in cannot be
// forgotten, and the user is told so.
TEST_F(E2E, SignOutThatCannotBeFinishedIsTold) {
  SmallDisk disk(s.app_data());
  ASSERT_EQ(disk.error(), "");
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  sign_in(s, w);
  ASSERT_TRUE(wait_tray_item(s));

  // Over the files the program has open: those stay writable, as on a
  // disk that the system turned read-only after an error.
  ReadOnly frozen(s.app_data());
  ASSERT_EQ(frozen.error(), "");
  ASSERT_TRUE(choose(s, "Sign Out"));
  EXPECT_TRUE(wait_until([&] { return told(s, "could not finish signing you out: the disk is read-only"); }, 15s))
      << app_log(s);
}

constexpr const char* kSettings = "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";

void seed_settings(const Session& s) {
  fs::create_directories(s.app_data());
  fs::permissions(s.app_data(), fs::perms::owner_all);
  std::ofstream(s.app_data() / "settings.json") << kSettings;
}

// A page's script sends the top document to another site with no click: no
// request leaves for that site and the contacts page stays, whether the
// engine's rule could be compiled elsewhere (only the data folder read-only)
// or nowhere at all (the cache and runtime folders read-only too). Where it
// was compiled, the next start loads it from its store instead of compiling
// it again, and it holds there too.
TEST_F(E2E, NavigationLimitHoldsWhereTheRuleCannotBeCompiled) {
  struct Case {
    const char* name;
    bool everywhere;
  };
  const std::string compiled_line = "[sites] rule list compiled into " + (s.cache_home / kIdentifier).string();
  const std::string loaded_line = "[sites] rule list loaded from its store in " + (s.cache_home / kIdentifier).string();
  // One start: the page's script tries to leave, and nothing of the other
  // site arrives while the contacts page stays on screen.
  auto wander_stays_out = [&]() {
    double started = wall_time();
    XWindow w = start_and_show();
    ASSERT_FALSE(w.id.empty());
    ASSERT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s));
    ASSERT_TRUE(click_page(w, kGoWander));
    ASSERT_TRUE(wait_request(s, [&](const Request& r) { return r.time >= started && r.path == "/wander-tried"; }, 15s))
        << "the page's script did not run";
    EXPECT_FALSE(wait_request(s, [&](const Request& r) { return r.time >= started && r.host == "www.example.org"; }, 3s))
        << "a request reached the other site\n" << app_log(s);
    auto screen = capture();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(near_colour(screen->at(w.x + 700, w.y + 700), kContactsBackground)) << "the window left the contacts page";
  };
  // Nowhere first: the other case leaves a compiled list in the cache.
  for (const Case c : {Case{"every folder read-only", true}, Case{"data folder read-only", false}}) {
    SCOPED_TRACE(c.name);
    seed_settings(s);
    fs::create_directories(s.app_data() / "webview");
    std::vector<std::unique_ptr<ReadOnly>> mounts;
    mounts.push_back(std::make_unique<ReadOnly>(s.app_data()));
    if (c.everywhere) {
      mounts.push_back(std::make_unique<ReadOnly>(s.cache_home));
      mounts.push_back(std::make_unique<ReadOnly>(s.runtime));
    }
    for (const auto& m : mounts) ASSERT_EQ(m->error(), "");

    wander_stays_out();
    if (HasFatalFailure()) return;
    // Which of the two kept the site out.
    EXPECT_EQ(app_log(s).find("refused at each navigation") != std::string::npos, c.everywhere) << app_log(s);
    EXPECT_EQ(app_log(s).find(compiled_line) != std::string::npos, !c.everywhere) << app_log(s);
    ASSERT_TRUE(quit_from_tray_menu(s));
    if (c.everywhere) continue;

    // Compiled where the next start finds it, and loaded from there by a
    // start with the same rules: the compiled file is not written again.
    std::optional<fs::path> compiled;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.cache_home / kIdentifier / "content-rules", ec))
      if (e.path().filename().string().find("top-level-sites-") != std::string::npos) compiled = e.path();
    ASSERT_TRUE(compiled) << "no compiled rule list in the cache folder";
    auto written = fs::last_write_time(*compiled, ec);
    wander_stays_out();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(wait_until([&] { return app_log(s).find(loaded_line) != std::string::npos; }, 10s)) << app_log(s);
    EXPECT_EQ(app_log(s).find("[sites] rule list compiled"), std::string::npos) << app_log(s);
    EXPECT_EQ(app_log(s).find("refused at each navigation"), std::string::npos) << app_log(s);
    ASSERT_TRUE(quit_from_tray_menu(s));
    EXPECT_EQ(fs::last_write_time(*compiled, ec), written) << "the rule list was compiled again";
  }
}

// No session bus at all (a bare X session, a service manager without a user
// bus): the window opens and works as on a desktop without a tray, each thing
// that needs the bus says in the log that it is off, and a second launch is a
// second copy.
TEST_F(E2E, RunsWithoutASessionBus) {
  s.program_env_extra.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (s.root / "no-bus").string());
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty()) << app_log(s);
  EXPECT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s)) << "no contacts page on screen";
  for (const char* line : {"[tray] no tray icon", "[shell] notifications unavailable", "[shell] single instance unavailable",
                           "[shell] desktop actions unavailable"})
    EXPECT_TRUE(wait_until([&] { return app_log(s).find(line) != std::string::npos; }, 10s)) << line << "\n"
                                                                                              << app_log(s);
  // Close minimises, as without a tray.
  ASSERT_TRUE(close_window(w.id));
  EXPECT_TRUE(wait_until([&] { return iconic(w.id); }, 10s)) << "Close did not minimise the window";
  EXPECT_TRUE(alive(s.app));

  pid_t first = s.app;
  auto second = start_app(s);
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(wait_until([&] { return !find_windows("^Rolodeck$", *second).empty(); }, 30s))
      << "the second launch opened no window\n" << app_log(s);
  // The second copy may say so a moment after its window is up.
  EXPECT_TRUE(wait_until([&] { return app_log(s).find("a second launch starts a second copy") != std::string::npos; },
                         10s))
      << app_log(s);
  EXPECT_TRUE(alive(first));
  stop_process(first);  // the second is the session's to stop
}

// A first start with no settings.json on a data folder that cannot take one:
// the program runs with its defaults and says once why nothing is saved.
TEST_F(E2E, FirstStartOnADiskThatCannotBeWrittenRunsWithTheDefaults) {
  struct Case {
    const char* name;
    bool full;
    const char* reason;
  };
  for (const Case c : {Case{"read-only", false, "the disk is read-only"}, Case{"full", true, "the disk is full"}}) {
    SCOPED_TRACE(c.name);
    fs::path data = s.app_data();
    std::unique_ptr<ReadOnly> frozen;
    std::unique_ptr<SmallDisk> disk;
    if (c.full) {
      disk = std::make_unique<SmallDisk>(data);
      ASSERT_EQ(disk->error(), "");
      disk->fill();
    } else {
      frozen = std::make_unique<ReadOnly>(data);
      ASSERT_EQ(frozen->error(), "");
    }
    std::size_t before = s.desktop.notifications.size();
    XWindow w = start_and_show();
    ASSERT_FALSE(w.id.empty()) << app_log(s);
    EXPECT_TRUE(wait_until([&] { return page_offset(w).has_value(); }, 20s)) << "no contacts page on screen";
    EXPECT_TRUE(wait_until([&] { return told(s, c.reason); }, 15s)) << app_log(s);
    settle(2s);
    std::size_t notices = 0;
    for (std::size_t i = before; i < s.desktop.notifications.size(); ++i)
      notices += s.desktop.notifications[i].body.find("cannot save") != std::string::npos;
    EXPECT_EQ(notices, 1u) << "one notice a run";
    ASSERT_TRUE(quit_from_tray_menu(s));
  }
}

// Settings changed while the disk is full are kept, said once in the log, and
// written once there is room again: here at Quit.
TEST_F(E2E, SettingsChangedOnAFullDiskAreSavedOnceThereIsRoom) {
  SmallDisk disk(s.app_data());
  ASSERT_EQ(disk.error(), "");
  ASSERT_FALSE(start_and_show().id.empty());
  ASSERT_TRUE(wait_tray_item(s));
  auto settings = [&] { return read_file(s.app_data() / "settings.json"); };
  ASSERT_TRUE(wait_until([&] { return settings().find("\"startMinimised\": false") != std::string::npos; }, 10s));

  disk.fill();
  ASSERT_TRUE(choose(s, "Start Minimised"));
  EXPECT_TRUE(wait_until([&] { return app_log(s).find("[settings] save settings.json") != std::string::npos; }, 10s))
      << app_log(s);
  // A second change on the full disk adds no second line.
  ASSERT_TRUE(choose(s, "Start Minimised"));
  ASSERT_TRUE(choose(s, "Start Minimised"));
  settle(2s);
  auto log = app_log(s);
  EXPECT_EQ(log.find("[settings] save settings.json"), log.rfind("[settings] save settings.json")) << log;
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;

  disk.free();
  ASSERT_TRUE(quit_from_tray_menu(s));
  EXPECT_NE(settings().find("\"startMinimised\": true"), std::string::npos) << settings();
}

// A download into a Downloads folder that is read-only or full: the
// notification names the cause in a few words, the log the system's error.
TEST_F(E2E, FailedDownloadsSayWhy) {
  struct Case {
    const char* name;
    bool full;
    const char* body;
    const char* log;
  };
  const Case cases[] = {
      {"read-only", false, "Could not download report.pdf: the Downloads folder cannot be written",
       "Read-only file system"},
      {"full", true, "Could not download report.pdf: no space left on the disk", "No space left on device"},
  };
  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<ReadOnly> frozen;
    std::unique_ptr<SmallDisk> disk;
    if (c.full) {
      disk = std::make_unique<SmallDisk>(s.downloads);
      ASSERT_EQ(disk->error(), "");
      disk->fill();
    } else {
      frozen = std::make_unique<ReadOnly>(s.downloads);
      ASSERT_EQ(frozen->error(), "");
    }
    std::size_t before = s.desktop.notifications.size();
    ASSERT_TRUE(click_page(w, kDownloadLink));
    ASSERT_TRUE(wait_until([&] { return s.desktop.notifications.size() > before; }, 20s));
    EXPECT_EQ(s.desktop.notifications[before].body, c.body);
    EXPECT_NE(app_log(s).find(c.log), std::string::npos) << app_log(s);
    settle(300ms);  // the bar and the page take one click in 250 ms
  }
}

// The Try Again button of the program's own page (light scheme): a run of
// its white fill in the window's middle, on the page's grey.
bool try_again_shown(const XWindow& w) {
  auto screen = capture();
  if (!screen || !near_colour(screen->at(w.x + 40, w.y + w.height - 40), 0xf5f5f7, 3)) return false;
  for (int y = w.y + w.height / 2 - 80; y < w.y + w.height / 2 + 120; y += 2) {
    int run = 0;
    for (int x = w.x + w.width / 2 - 200; x < w.x + w.width / 2 + 200; ++x)
      if ((run = near_colour(screen->at(x, y), 0xffffff, 3) ? run + 1 : 0) == 40) return true;
  }
  return false;
}

// A certificate that ran out a year before the machine's clock, as a clock a
// year ahead sees the real one: not "offline", but a site whose identity
// could not be checked and a clock that may be wrong.
TEST_F(E2E, AnExpiredCertificateIsNotOffline) {
  // The sandbox keeps no CA key: a CA of the test's own signs it, so the
  // issuer is not known either, as behind a clock that is far off.
  fs::path ca = s.root / "ca";
  fs::create_directories(ca);
  auto at = [&](const char* name) { return "'" + (ca / name).string() + "'"; };
  std::ofstream(ca / "index.txt").close();
  std::ofstream(ca / "serial") << "1000\n";
  std::ofstream(ca / "server.ext") << "subjectAltName=DNS:www.icloud.com,DNS:icloud.com\n";
  std::ofstream(ca / "ca.cnf") << "[ca]\ndefault_ca = c\n[c]\ndatabase = " << (ca / "index.txt").string()
                               << "\nnew_certs_dir = " << ca.string() << "\nserial = " << (ca / "serial").string()
                               << "\ndefault_md = sha256\npolicy = p\nunique_subject = no\n[p]\ncommonName = supplied\n";
  auto made = run({"sh", "-c",
                   "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + at("ca.key") +
                       " -out " + at("ca.crt") + " -days 7 -subj '/CN=Old CA' && "
                       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + at("server.key") +
                       " -out " + at("server.csr") + " -subj /CN=www.icloud.com && "
                       "openssl ca -batch -config " + at("ca.cnf") + " -cert " + at("ca.crt") + " -keyfile " +
                       at("ca.key") + " -in " + at("server.csr") + " -out " + at("expired.crt") +
                       " -startdate 20240101000000Z -enddate 20250101000000Z -notext -extfile " + at("server.ext") +
                       " 2>&1"});
  ASSERT_EQ(made.status, 0) << made.out;
  stop_stand_in(s);
  s.stand_in_args = {"--cert", (ca / "expired.crt").string(), "--key", (ca / "server.key").string()};
  ASSERT_TRUE(start_stand_in(s));

  XWindow w = start_and_show();
  ASSERT_FALSE(w.id.empty());
  EXPECT_TRUE(wait_until([&] {
    return app_log(s).find("[webview] the certificate of www.icloud.com is not trusted: it expired on 2025-01-01; "
                           "the computer's date is ") != std::string::npos;
  }, 30s)) << app_log(s);
  EXPECT_TRUE(wait_until([&] { return try_again_shown(w); }, 20s)) << "no page with Try Again";
  // The update check, against the same stand-in, names the clock as well.
  EXPECT_TRUE(wait_until([&] {
    auto log = app_log(s);
    auto at = log.find("[updater] check failed");
    return at != std::string::npos && log.find("; the computer's date is ", at) != std::string::npos;
  }, 20s)) << app_log(s);
  shot("certificate");
}

}  // namespace
}  // namespace e2e
