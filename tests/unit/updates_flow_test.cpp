// The update flow over the in-memory desktop: what the user sees, the log
// lines, the quit flag and the hook, and the hand-off, with the
// feed's answers fed in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"
#include "unit/support/signing.hpp"
#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "unit/support/temp_data_home.hpp"
#include "updates/flow.hpp"
#include "updates/minisign.hpp"
#include "webhost/hooks.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck;
using namespace rolodeck::updates;

namespace {

const std::string feed_url = "https://releases.rolodeck.app/latest.json";
const std::string deb_url = "https://releases.rolodeck.app/rolodeck_2.0.7_amd64.deb";
const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";

// The trusted comment as the release script writes it.
std::string signed_for(const std::string& version) {
  return "version:" + version + " file:rolodeck_2.0.7_amd64.deb";
}

std::string manifest(const std::string& version, const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"platforms", {{"linux-x86_64", {{"url", deb_url}, {"signature", signature}}}}}}
      .dump();
}

struct Flow : testing::Test {
  static inline signing::KeyPair* key = nullptr;
  static void SetUpTestSuite() { key = new signing::KeyPair(); }
  static void TearDownTestSuite() { delete key; }

  TempDataHome home{"updates-flow-test"};
  signing::TempDir temp;  // TMPDIR: where installers are prepared
  shell::App app;
  std::mutex mutex;
  std::map<std::string, std::expected<HttpResponse, std::string>> answers;
  int hook_runs = 0;
  // The feed's answers wait while this is up, as a slow network would.
  std::condition_variable feed_released;
  bool hold_feed = false;
  int feed_requests = 0;
  std::vector<bool> quit_flag_at_download;  // the quit flag whenever the installer was asked for
  std::vector<int> hook_runs_at_download;
  std::map<std::string, std::optional<std::string>> proxy_asked;  // per address, the proxy it was fetched through
  // The machine's boot-time clock as the updater reads it; shared with
  // checker threads that outlive the test.
  struct BootClock {
    std::atomic<std::int64_t> hours{0};
    std::atomic<int> reads{0};
  };
  std::shared_ptr<BootClock> boot = std::make_shared<BootClock>();
  std::chrono::milliseconds first_check_wait{0};

  void SetUp() override {
    ::setenv("TMPDIR", temp.path.c_str(), 1);
    start();
  }

  // The program (re)started, with the same data folder and TMPDIR.
  void start(std::vector<std::string> args = {}) {
    fake::reset();
    {
      std::lock_guard lock(mutex);
      feed_requests = 0;
    }
    app = fake::make_app(std::move(args));
    tray::TrayShellOptions options;
    options.name = "Rolodeck";
    ASSERT_TRUE(tray::set_up_tray_shell(app, options));
    tray::set_before_quit_hook(app, [this](std::function<void()> done) {
      {
        std::lock_guard lock(mutex);
        ++hook_runs;
      }
      done();
    });
    UpdaterRegistration reg;
    reg.settings.endpoints = {feed_url};
    reg.settings.pubkey = key->pubkey_base64();
    reg.settings.deb_install_command = {"/usr/local/bin/stub-installer", "--yes"};
    reg.fetch = [this](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
      std::unique_lock lock(mutex);
      proxy_asked[r.url] = r.proxy;
      if (r.url == feed_url) {
        ++feed_requests;
        feed_released.wait(lock, [this] { return !hold_feed; });
      }
      if (r.url == deb_url) {
        quit_flag_at_download.push_back(tray::quit_flag(app));
        hook_runs_at_download.push_back(hook_runs);
      }
      auto it = answers.find(r.url);
      if (it == answers.end()) return std::unexpected("http: " + r.url + ": Could not resolve host: releases.rolodeck.app");
      return it->second;
    };
    reg.boot_clock = [clock = boot] {
      ++clock->reads;
      return std::chrono::hours(clock->hours.load());
    };
    reg.resume_settle = std::chrono::seconds(0);
    reg.first_check_wait = first_check_wait;
    app::connect_updater(app, std::move(reg));
  }
  void TearDown() override {
    ::unsetenv("TMPDIR");
    fake::reset();
  }

  void release_feed() {
    {
      std::lock_guard lock(mutex);
      hold_feed = false;
    }
    feed_released.notify_all();
  }
  int feed_request_count() {
    std::lock_guard lock(mutex);
    return feed_requests;
  }

  void serve_release(const std::string& version, const std::string& signature, const std::string& body = deb) {
    answers.emplace(feed_url, HttpResponse{200, "OK", manifest(version, signature)});
    answers.emplace(deb_url, HttpResponse{200, "OK", body});
  }

  // Runs one check, gives its log; message boxes are shown from the main thread.
  std::string check(bool interactive) {
    testing::internal::CaptureStderr();
    run_update_check(app, interactive);
    fake::pump();
    return testing::internal::GetCapturedStderr();
  }

  // Folders of installation attempts under TMPDIR.
  std::size_t temp_entries() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(temp.path)) n += e.path().filename().string().starts_with("rolodeck-update-");
    return n;
  }
};

using Boxes = std::vector<std::pair<std::string, std::string>>;

}  // namespace

TEST_F(Flow, UpToDate) {
  serve_release("2.0.6", "unused");
  auto log = check(true);
  EXPECT_EQ(fake::message_boxes(), (Boxes{{"Rolodeck — Up to Date", "You're running the latest version (2.0.6)."}}));
  EXPECT_EQ(log, "");
  EXPECT_EQ(hook_runs, 0);
}

TEST_F(Flow, FeedUnreachable) {
  auto log = check(true);
  const std::string error = "http: " + feed_url + ": Could not resolve host: releases.rolodeck.app";
  EXPECT_EQ(fake::message_boxes(), (Boxes{{"Rolodeck — Check for Updates", "Could not check for updates.\n\n" + error}}));
  EXPECT_EQ(log, "[updater] check failed: " + error + "\n");

  // Silently: the log line only.
  fake::reset();  // a fresh desktop, so the boxes above are gone
  app = fake::make_app();
  UpdaterRegistration reg;
  reg.settings.endpoints = {feed_url};
  reg.fetch = [](const HttpRequest&) -> std::expected<HttpResponse, std::string> { return std::unexpected("http: down"); };
  register_updater(app, reg);
  log = check(false);
  EXPECT_TRUE(fake::message_boxes().empty());
  EXPECT_EQ(log, "[updater] check failed: http: down\n");
}

TEST_F(Flow, Unavailable) {
  fake::reset();
  app = fake::make_app();  // nothing registered
  auto log = check(true);
  ASSERT_EQ(fake::message_boxes().size(), 1u);
  EXPECT_EQ(fake::message_boxes()[0].first, "Rolodeck — Check for Updates");
  EXPECT_TRUE(log.starts_with("[updater] unavailable: ")) << log;
}

TEST_F(Flow, GoodReleaseSavesTheSignInAndHandsOver) {
  const std::string served_signature =
      signing::base64(key->sign(deb, false, "timestamp:1\tfile:rolodeck_2.0.7_amd64.deb\tversion:2.0.7"));
  serve_release("v2.0.7", served_signature);
  auto log = check(true);
  EXPECT_EQ(fake::message_boxes(),
            (Boxes{{"Rolodeck — Update Available",
                    "Version 2.0.7 is available (you have 2.0.6).\n\nDownloading and installing…"}}));
  EXPECT_EQ(log, "[updater] found 2.0.6 -> 2.0.7, downloading…\n");
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(tray::quit_flag(app));
  EXPECT_EQ(fake::process_exit(), 0);

  // The hand-off's script (run by the installer tests) gets the attempt's
  // folder, the install command with the verified package under the name it
  // was signed for and its signature file, and the program.
  auto spawned = fake::spawned();
  ASSERT_EQ(spawned.size(), 1u);
  const auto& argv = spawned[0];
  ASSERT_EQ(argv.size(), 11u);
  EXPECT_EQ(argv[0], "/bin/sh");
  const fs::path package = argv[8];
  EXPECT_EQ(argv[4], package.parent_path());
  EXPECT_EQ(package.parent_path().parent_path(), temp.path);
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.begin() + 8),
            (std::vector<std::string>{"0", "/usr/local/bin/stub-installer", "--yes"}));
  EXPECT_EQ(package.filename(), "rolodeck_2.0.7_amd64.deb");
  EXPECT_EQ(signing::read_file(package), deb);
  EXPECT_EQ(argv[9], package.string() + ".minisig");
  auto handed_signature = decode_base64(served_signature);
  ASSERT_TRUE(handed_signature);
  EXPECT_EQ(signing::read_file(argv[9]), std::string(handed_signature->begin(), handed_signature->end()));
  EXPECT_EQ(argv[10], fs::read_symlink("/proc/self/exe"));  // started again when the installer ends

  // The hook stays stored: a later Quit runs it again.
  tray::run_before_quit_hook(app, false, [] {});
  EXPECT_EQ(hook_runs, 2);
}

TEST_F(Flow, SilentReleaseShowsNothing) {
  serve_release("2.0.7", signing::base64(key->sign(deb, true, signed_for("2.0.7"))));  // legacy signature
  check(false);
  EXPECT_TRUE(fake::message_boxes().empty());
  EXPECT_EQ(fake::spawned().size(), 1u);
  EXPECT_EQ(fake::process_exit(), 0);
}

TEST_F(Flow, FailedInstallationsLeaveTheProgramAsItWas) {
  signing::KeyPair stranger;
  struct Case {
    const char* name;
    std::string version;
    std::function<std::string()> signature;
    std::string body;
    std::optional<HttpResponse> download;
    std::string error;  // the start of E
  };
  std::string tampered = deb;
  tampered.back() ^= 1;
  const Case cases[] = {
      {"another key", "2.0.7", [&] { return signing::base64(stranger.sign(deb)); }, deb, std::nullopt,
       "signature: made with key"},
      {"tampered file", "2.0.7", [&] { return signing::base64(key->sign(deb, false, signed_for("2.0.7"))); }, tampered,
       std::nullopt,
       "signature: the signature does not match the file"},
      // The legacy form takes no digest on the way: its check reads the file.
      {"tampered file, legacy signature", "2.0.7",
       [&] { return signing::base64(key->sign(deb, true, signed_for("2.0.7"))); }, tampered, std::nullopt,
       "signature: the signature does not match the file"},
      {"signature is not Base64", "2.0.7", [] { return std::string("%%%"); }, deb, std::nullopt,
       "signature: not valid Base64"},
      {"signed for another version", "2.0.7",
       [&] { return signing::base64(key->sign(deb, false, "timestamp:1\tversion:2.0.5\tfile:rolodeck_2.0.7_amd64.deb")); }, deb, std::nullopt,
       "signature: the signed version \"2.0.5\" is not the release's version 2.0.7"},
      {"not an installer", "2.0.7", [&] { return signing::base64(key->sign("#!/bin/sh\n", false, signed_for("2.0.7"))); },
       "#!/bin/sh\n", std::nullopt, "invalid updater binary format"},
      // A signed package of another name (another product's, another
      // architecture's) that the feed points at under this release's name.
      {"signed for another file", "2.0.7",
       [&] { return signing::base64(key->sign(deb, false, "file:rolodeck_2.0.7_arm64.deb\tversion:2.0.7")); }, deb,
       std::nullopt,
       "signature: the signed file \"rolodeck_2.0.7_arm64.deb\" is not the release's file rolodeck_2.0.7_amd64.deb"},
      {"signature names no file", "2.0.7", [&] { return signing::base64(key->sign(deb, false, "version:2.0.7")); }, deb,
       std::nullopt, "signature: the trusted comment names no file"},
      // An old signed release served under a new number: only the signed version tells.
      {"signature names no version", "2.0.7", [&] { return signing::base64(key->sign(deb)); }, deb, std::nullopt,
       "signature: the trusted comment names no version"},
      {"download refused", "2.0.7", [] { return std::string("x"); }, deb, HttpResponse{404, "Not Found", ""},
       "Download request failed with status: 404 Not Found"},
  };
  for (const auto& c : cases) {
    fake::clear_calls();
    {
      std::lock_guard lock(mutex);
      answers.clear();
      hook_runs = 0;
      quit_flag_at_download.clear();
    }
    serve_release(c.version, c.signature(), c.body);
    if (c.download) answers[deb_url] = *c.download;
    auto boxes_before = fake::message_boxes().size();
    auto log = check(true);

    auto boxes = fake::message_boxes();
    ASSERT_EQ(boxes.size(), boxes_before + 2) << c.name;
    EXPECT_EQ(boxes.back().first, "Rolodeck — Update Failed") << c.name;
    EXPECT_TRUE(boxes.back().second.starts_with("Could not install the update.\n\n" + c.error))
        << c.name << ": " << boxes.back().second;
    EXPECT_NE(log.find("[updater] install failed: " + c.error), std::string::npos) << c.name << ": " << log;
    EXPECT_FALSE(tray::quit_flag(app)) << c.name;  // cleared again
    EXPECT_EQ(hook_runs, 0) << c.name;             // the sign-in is saved only for a hand-off
    for (bool up : quit_flag_at_download) EXPECT_FALSE(up) << c.name;
    EXPECT_TRUE(fake::spawned().empty()) << c.name;
    EXPECT_FALSE(fake::process_exit()) << c.name;
    EXPECT_EQ(temp_entries(), 0u) << c.name;  // nothing left on disk
  }
}

TEST_F(Flow, TrayMenuStartsAnInteractiveCheck) {
  serve_release("2.0.6", "unused");
  shell::WindowConfig w;
  w.label = "main";
  ASSERT_TRUE(shell::create_window(app, w));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(tray::create_tray_icon(app, "Rolodeck"));  // also starts the silent checker
  fake::fire_menu("main-tray", "check-updates");
  // Whether the click came before, during or after the silent check, its answer is a box.
  EXPECT_TRUE(fake::pump_until([] {
    auto boxes = fake::message_boxes();
    return std::any_of(boxes.begin(), boxes.end(), [](const auto& b) { return b.first == "Rolodeck — Up to Date"; });
  }));
  testing::internal::GetCapturedStderr();
}

TEST_F(Flow, TheQuitFlagRisesOnlyForTheHandOff) {
  // The download may take an hour: meanwhile closing the window still hides it.
  serve_release("2.0.7", signing::base64(key->sign(deb, false, signed_for("2.0.7"))));
  check(false);
  EXPECT_EQ(quit_flag_at_download, std::vector<bool>{false});
  EXPECT_EQ(hook_runs_at_download, std::vector<int>{0});
  EXPECT_EQ(hook_runs, 1);  // the sign-in as it is at the hand-off
  EXPECT_TRUE(tray::quit_flag(app));
  EXPECT_EQ(fake::spawned().size(), 1u);
}

// The hand-off goes once the before-quit hook has answered (the sign-in is
// saved), or once its bound on the main loop's clock has passed; the check
// runs on a thread of its own, as the updater's do.
TEST_F(Flow, HandOffWaitsForTheHookWithinItsBound) {
  for (bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the hook answers" : "the hook never answers");
    start();
    serve_release("2.0.7", signing::base64(key->sign(deb, false, signed_for("2.0.7"))));
    std::function<void()> answer;  // the hook's `done`, main thread
    tray::set_before_quit_hook(app, [&answer](std::function<void()> done) { answer = std::move(done); });
    testing::internal::CaptureStderr();
    std::thread checker([this] { run_update_check(app, true); });
    bool entered = fake::pump_until([&] { return bool(answer); });
    EXPECT_TRUE(fake::spawned().empty()) << "handed off before the hook answered";
    if (answers) {
      if (entered) answer();
    } else {
      fake::advance(tray::hook_time_limit - std::chrono::milliseconds(1));
      EXPECT_TRUE(fake::spawned().empty()) << "handed off before the hook's bound";
      fake::advance(std::chrono::milliseconds(1));
    }
    bool handed = fake::pump_until([] { return fake::spawned().size() == 1; });
    checker.join();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(entered);
    EXPECT_TRUE(handed);
    EXPECT_EQ(fake::process_exit(), 0);
  }
}

TEST_F(Flow, OneCheckAtATime) {
  // A click while a check runs (the silent one at start, or an earlier click)
  // starts no second download: the running check answers it.
  serve_release("2.0.6", "unused");
  for (bool first_interactive : {false, true}) {
    start();
    {
      std::lock_guard lock(mutex);
      hold_feed = true;
      feed_requests = 0;
    }
    std::thread first([this, first_interactive] { run_update_check(app, first_interactive); });
    ASSERT_TRUE(fake::pump_until([this] { return feed_request_count() == 1; }));
    start_interactive_update_check(app);
    EXPECT_TRUE(fake::pump_until([] { return !fake::message_boxes().empty(); })) << first_interactive;
    release_feed();
    first.join();
    EXPECT_TRUE(fake::pump_until([] { return fake::message_boxes().size() >= 2; })) << first_interactive;
    EXPECT_EQ(feed_request_count(), 1) << first_interactive;
    EXPECT_EQ(fake::message_boxes(),
              (Boxes{{"Rolodeck — Check for Updates",
                      "A check for updates is already under way. Its result will be shown when it ends."},
                     {"Rolodeck — Up to Date", "You're running the latest version (2.0.6)."}}))
        << first_interactive;
  }
}

TEST_F(Flow, AFailedHandOffIsNotRepeatedSilently) {
  serve_release("2.0.7", signing::base64(key->sign(deb, false, signed_for("2.0.7"))));
  check(false);
  ASSERT_EQ(fake::spawned().size(), 1u);

  // The installer failed and the hand-off started the program again, still at 2.0.6.
  start();
  auto log = check(false);
  EXPECT_TRUE(fake::spawned().empty());
  EXPECT_FALSE(fake::process_exit());
  EXPECT_FALSE(tray::quit_flag(app));
  EXPECT_NE(log.find("[updater] not installing 2.0.7 again"), std::string::npos) << log;

  // Asked for, it tries again.
  check(true);
  EXPECT_EQ(fake::spawned().size(), 1u);

  // A release newer than the one that failed is installed silently.
  start();
  {
    std::lock_guard lock(mutex);
    answers.clear();
  }
  serve_release("2.0.8", signing::base64(key->sign(deb, false, signed_for("2.0.8"))));
  check(false);
  EXPECT_EQ(fake::spawned().size(), 1u);
}

TEST_F(Flow, TheProgramComesBackAsItWasStarted) {
  // Started minimised (at log-on), it comes back after the installer minimised too.
  start({"--start-minimised"});
  serve_release("2.0.7", signing::base64(key->sign(deb, false, signed_for("2.0.7"))));
  check(false);
  auto spawned = fake::spawned();
  ASSERT_EQ(spawned.size(), 1u);
  ASSERT_GE(spawned[0].size(), 2u);
  EXPECT_EQ(spawned[0][spawned[0].size() - 2], fs::read_symlink("/proc/self/exe"));
  EXPECT_EQ(spawned[0].back(), "--start-minimised");
}

TEST_F(Flow, FeedAndInstallerGoThroughTheDesktopsProxy) {
  serve_release("2.0.7", signing::base64(key->sign(deb, false, signed_for("2.0.7"))));
  struct Case {
    std::vector<std::string> desktop;  // what the desktop's settings give
    std::optional<std::string> proxy;  // what libcurl is told
  };
  const Case cases[] = {
      {{"http://proxy.example:3128", "direct://"}, "http://proxy.example:3128"},
      {{"socks5://127.0.0.1:1080"}, "socks5://127.0.0.1:1080"},
      {{"direct://"}, ""},                                     // none, whatever the environment says
      {{"gopher://x:1", "http://p:8080"}, "http://p:8080"},    // the first one libcurl speaks
      {{"gopher://x:1"}, std::nullopt},                        // none it speaks: libcurl's own rule
  };
  for (const auto& c : cases) {
    start();
    fake::set_proxies(c.desktop);
    {
      std::lock_guard lock(mutex);
      proxy_asked.clear();
    }
    check(true);  // asked for: the hand-off of the case before does not hold this one back
    std::lock_guard lock(mutex);
    EXPECT_EQ(proxy_asked[feed_url], c.proxy) << c.desktop.front();
    EXPECT_EQ(proxy_asked[deb_url], c.proxy) << c.desktop.front();
  }
}

TEST_F(Flow, TheCheckAtStartWaitsForTheWebAppsFirstPageOrItsBound) {
  // The start's check stays off the start's path: it goes once the web app's
  // first page is in, and only that once; with no page (offline) at its bound.
  first_check_wait = std::chrono::minutes(10);
  start();
  serve_release("2.0.6", "unused");
  testing::internal::CaptureStderr();
  start_background_update_checker(app);
  EXPECT_FALSE(fake::pump_until([&] { return feed_request_count() > 0; }, std::chrono::milliseconds(500)))
      << "the feed was asked while the web app was loading";
  webhost::tell_web_app_loaded(app);  // as the page's load tells it, through the program's wiring
  EXPECT_TRUE(fake::pump_until([&] { return feed_request_count() == 1; }));
  webhost::tell_web_app_loaded(app);  // a Refresh: the day's wait goes on
  EXPECT_FALSE(fake::pump_until([&] { return feed_request_count() > 1; }, std::chrono::milliseconds(500)));

  first_check_wait = std::chrono::milliseconds(200);
  start();
  serve_release("2.0.6", "unused");
  start_background_update_checker(app);
  EXPECT_TRUE(fake::pump_until([&] { return feed_request_count() == 1; })) << "no check once the bound passed";
  testing::internal::GetCapturedStderr();
}

TEST_F(Flow, ACheckThatCameDueDuringASuspendRunsAtTheWakeUp) {
  // The day between checks counts the nights asleep: a laptop that sleeps
  // every night still checks, as soon as it wakes.
  serve_release("2.0.6", "unused");
  testing::internal::CaptureStderr();
  start_background_update_checker(app);
  // The checker first reads its clock after the check at start, to set the next one.
  ASSERT_TRUE(fake::pump_until([&] { return feed_request_count() == 1 && boot->reads > 0; }));
  EXPECT_EQ(feed_request_count(), 1);

  boot->hours = 25;  // asleep through the night: the steady clock did not move
  fake::fire_resume();
  bool checked = fake::pump_until([&] { return feed_request_count() == 2; }, std::chrono::seconds(20));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(checked) << "no check at the wake-up after 25 hours, most of them asleep";
  EXPECT_EQ(feed_request_count(), 2);
}

// An application's end ends its update checks' calls into it: a check under
// way when it ends finishes before the end returns, a check asked of it
// afterwards never starts, and the background checker's thread lets go of
// what it holds of the application.
TEST_F(Flow, AnApplicationsEndEndsItsChecks) {
  struct Feed {
    std::mutex mutex;
    std::condition_variable changed;
    int requests = 0;
    bool answering = false;  // a request is in the fetch
    bool hold = true;        // requests wait until this drops
    bool ended = false;      // the application's end has returned
    bool asked_after_end = false;
  };
  auto feed = std::make_shared<Feed>();
  auto wait_for = [&feed](auto pred, std::chrono::milliseconds bound) {
    std::unique_lock lock(feed->mutex);
    return feed->changed.wait_for(lock, bound, [&] { return pred(*feed); });
  };
  auto registration = [&feed] {
    UpdaterRegistration reg;
    reg.settings.endpoints = {feed_url};
    reg.fetch = [feed](const HttpRequest&) -> std::expected<HttpResponse, std::string> {
      std::unique_lock lock(feed->mutex);
      ++feed->requests;
      feed->asked_after_end = feed->asked_after_end || feed->ended;
      feed->answering = true;
      feed->changed.notify_all();
      feed->changed.wait_for(lock, std::chrono::seconds(10), [&] { return !feed->hold; });
      feed->answering = false;
      return HttpResponse{200, "OK", manifest("2.0.6", "unused")};
    };
    return reg;
  };

  fake::reset();
  app = fake::make_app();
  register_updater(app, registration());
  testing::internal::CaptureStderr();
  start_interactive_update_check(app);
  ASSERT_TRUE(wait_for([](Feed& f) { return f.answering; }, std::chrono::seconds(10)));
  std::thread ending([&feed] {
    fake::reset();
    std::lock_guard lock(feed->mutex);
    feed->ended = true;
    feed->changed.notify_all();
  });
  EXPECT_FALSE(wait_for([](Feed& f) { return f.ended; }, std::chrono::milliseconds(500)))
      << "the application ended while its check was still asking the feed";
  {
    std::lock_guard lock(feed->mutex);
    feed->hold = false;
    feed->changed.notify_all();
  }
  ending.join();

  // Asked of the ended application, neither check reaches the feed.
  start_interactive_update_check(app);
  start_background_update_checker(app);
  EXPECT_FALSE(wait_for([](Feed& f) { return f.requests > 1; }, std::chrono::milliseconds(500)));
  EXPECT_FALSE(feed->asked_after_end);

  // The background checker between two checks: its thread ends with the
  // application and lets go of the clock it was given.
  app = fake::make_app();
  auto reg = registration();
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  reg.boot_clock = [token] { return std::chrono::nanoseconds(0); };
  token.reset();
  register_updater(app, std::move(reg));
  start_background_update_checker(app);
  ASSERT_TRUE(wait_for([](Feed& f) { return f.requests == 2 && !f.answering; }, std::chrono::seconds(10)));
  fake::reset();
  EXPECT_TRUE(fake::pump_until([&] { return held.expired(); }, std::chrono::seconds(10)))
      << "the checker's thread outlived its application";
  testing::internal::GetCapturedStderr();
}
