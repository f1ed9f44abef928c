#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "unit/support/temp_data_home.hpp"
#include "tray/tray_shell.hpp"
#include "webhost/navigation.hpp"

namespace fs = std::filesystem;
namespace fake = shell::fake;
using namespace rolodeck;
using namespace std::chrono_literals;
using shell::NavigationDecision;
using webhost::chrome_action;
using webhost::landing_condition;

namespace {

const std::string home_start = "https://www.icloud.com/contacts";
const std::string chrome = "https://www.icloud.com/__icloud_win_chrome__/";

TEST(ChromeAction, Detection) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {chrome + "refresh", "refresh"},
      {chrome + "minimize", "minimize"},
      {chrome + "maximize", "maximize"},
      {chrome + "close", "close"},
      {chrome + "maximize/more", "maximize"},
      {chrome + "close?x=1#y", "close"},
      {"https://example.com/deep/__icloud_win_chrome__/minimize", "minimize"},
      {chrome + "Maximize", std::nullopt},
      {chrome + "closer", std::nullopt},
      {chrome, std::nullopt},
      {chrome + "reload", std::nullopt},
      {chrome + "bogus/__icloud_win_chrome__/close", std::nullopt},  // the first occurrence counts
      {"https://www.icloud.com/__icloud_win_chrome__close", std::nullopt},
      {"https://www.icloud.com/?next=/__icloud_win_chrome__/close", std::nullopt},
      {"https://www.icloud.com/#/__icloud_win_chrome__/close", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(chrome_action(url), expected) << url;
}

TEST(LandingCondition, OnlyRootPageOfWebHostAwayFromHome) {
  struct Case {
    std::string home, target;
    bool expected;
  };
  const std::vector<Case> cases = {
      {home_start, "https://www.icloud.com/", true},
      {home_start, "https://www.icloud.com", true},
      {home_start, "https://www.icloud.com//", true},
      {home_start, "https://ICLOUD.com.cn/?x=1", true},
      {home_start, "https://www.icloud.com/contacts", false},
      {home_start, "https://www.icloud.com/mail/", false},
      {home_start, "https://beta.icloud.com/", false},
      {home_start, "https://idmsa.apple.com/", false},
      {"https://www.icloud.com/", "https://www.icloud.com/", false},
      {"https://www.icloud.com///", "https://www.icloud.com/", false},
      {"https://example.com/contacts", "https://www.icloud.com/", false},
      {"not a url", "https://www.icloud.com/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(landing_condition(c.home, c.target), c.expected) << c.home << " -> " << c.target;
}

TEST(SignInHost, ExactHostsOnly) {
  for (const char* host : {"idmsa.apple.com", "APPLEID.apple.com", ".account.apple.com", "idmsa.apple.com.cn"})
    EXPECT_TRUE(webhost::is_sign_in_host(host)) << host;
  for (const char* host : {"apple.com", "x.idmsa.apple.com", "idmsa.apple.com.evil", "www.icloud.com", ""})
    EXPECT_FALSE(webhost::is_sign_in_host(host)) << host;
}

// The main window with the handlers wired as the setup hook wires them, over a
// tray shell whose settings live in a temporary folder.
class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::reset();
    app = fake::make_app();
    ASSERT_TRUE(tray::set_up_tray_shell(app, {}));
    settings_path = shell::state<tray::TrayShellState>(app)->settings_path;
    fs::remove(settings_path);
    home = std::make_shared<webhost::HomeUrl>();
    home->set(home_start);

    shell::WindowConfig c;
    c.label = "main";
    c.url = "index.html";
    c.on_navigation = [app = app, home = home](const std::string& url) { return webhost::on_navigation(app, home, url); };
    c.on_new_window = [app = app, home = home](const std::string& url) { webhost::on_new_window(app, home, url); };
    c.on_page_load = [app = app, home = home](shell::WebView v, const std::string& url, shell::PageLoadEvent e) {
      webhost::on_page_load(app, home, v, url, e);
    };
    auto w = shell::create_window(app, std::move(c));
    ASSERT_TRUE(w);
    ASSERT_TRUE(shell::show(app, *w));
    fake::clear_calls();
  }

  fake::WindowRecord main_window() const { return *fake::window("main"); }
  std::string main_url() const { return main_window().url; }
  bool navigated_to(const std::string& url) {
    return fake::pump_until([&] { return main_url() == url; }, 3s);
  }
  // Lets a wrongly started worker show itself before a "nothing happened" check.
  static void settle() { std::this_thread::sleep_for(300ms); }
  void sign_in() {
    shell::LiveCookie c;
    c.name = "X-APPLE-WEBAUTH-TOKEN";
    c.value = "token";
    c.domain = ".icloud.com";
    c.path = "/";
    fake::set_cookies({c});
  }
  nlohmann::json stored_host() const {
    std::ifstream in(settings_path);
    if (!in) return nullptr;
    auto doc = nlohmann::json::parse(in);
    return doc.contains("icloudHost") ? doc["icloudHost"] : nlohmann::json(nullptr);
  }

  TempDataHome data_home{"rolodeck-navigation"};
  const fs::path& root = data_home.dir;
  fs::path settings_path;
  shell::App app;
  webhost::SharedHomeUrl home;
};

TEST_F(Navigation, CloseHidesAndCancels) {
  EXPECT_EQ(fake::fire_navigation("main", chrome + "close"), NavigationDecision::Cancel);
  fake::pump();
  auto w = main_window();
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.destroyed);
  EXPECT_EQ(w.url, "index.html");
}

TEST_F(Navigation, MinimizeAndMaximizeRunOnMainThread) {
  EXPECT_EQ(fake::fire_navigation("main", chrome + "minimize"), NavigationDecision::Cancel);
  EXPECT_FALSE(main_window().minimized);  // queued, not done in the handler
  fake::pump();
  EXPECT_TRUE(main_window().minimized);

  EXPECT_EQ(fake::fire_navigation("main", chrome + "maximize/extra"), NavigationDecision::Cancel);
  fake::pump();
  EXPECT_TRUE(main_window().maximized);
  EXPECT_EQ(fake::fire_navigation("main", chrome + "maximize"), NavigationDecision::Cancel);
  fake::pump();
  EXPECT_FALSE(main_window().maximized);

  // When the state cannot be asked, maximise.
  fake::fail("is_maximized");
  fake::fire_navigation("main", chrome + "maximize");
  fake::pump();
  EXPECT_TRUE(main_window().maximized);

  // Not an action: allowed like any page, and the window is left alone.
  fake::clear_calls();
  EXPECT_EQ(fake::fire_navigation("main", chrome + "Maximize"), NavigationDecision::Allow);
  fake::pump();
  EXPECT_FALSE(fake::called("maximize") || fake::called("unmaximize"));
}

TEST_F(Navigation, RefreshLoadsHomeOfCurrentHost) {
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com.cn/mail/inbox"), NavigationDecision::Allow);
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");

  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com.cn/__icloud_win_chrome__/refresh"),
            NavigationDecision::Cancel);
  EXPECT_TRUE(navigated_to("https://www.icloud.com.cn/contacts"));
}

TEST_F(Navigation, RepeatedNavigationOnOneHostWritesSettingsOnce) {
  fake::fire_navigation("main", "https://www.icloud.com.cn/contacts");
  EXPECT_EQ(stored_host(), "www.icloud.com.cn");
  fs::remove(settings_path);
  fake::fire_navigation("main", "https://www.icloud.com.cn/mail");
  fake::fire_navigation("main", "https://ICLOUD.COM.CN/notes");
  EXPECT_FALSE(fs::exists(settings_path));

  // Other sites are allowed and change nothing.
  EXPECT_EQ(fake::fire_navigation("main", "https://idmsa.apple.com/signin"), NavigationDecision::Allow);
  EXPECT_EQ(fake::fire_navigation("main", "https://example.com/"), NavigationDecision::Allow);
  EXPECT_FALSE(fs::exists(settings_path));
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
}

TEST_F(Navigation, LandingOnRootReturnsHomeWhenSignedIn) {
  sign_in();
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com/"), NavigationDecision::Allow);
  auto fired = std::chrono::steady_clock::now();
  EXPECT_TRUE(navigated_to(home_start));
  EXPECT_GE(std::chrono::steady_clock::now() - fired, 190ms);
}

TEST_F(Navigation, LandingOnRootStaysWhenSignedOut) {
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com/"), NavigationDecision::Allow);
  EXPECT_TRUE(fake::pump_until([] { return fake::cookie_list_count() > 0; }, 3s));
  settle();
  EXPECT_FALSE(fake::called("navigate"));
}

TEST_F(Navigation, NewWindowDecisions) {
  enum Outcome { MainWindow, Browser, Nothing };
  struct Case {
    std::string url;
    Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"https://idmsa.apple.com/appleauth/auth/signin?x=1", MainWindow},
      {"https://appleid.apple.com.cn/", MainWindow},
      {"https://setup.icloud.com/popup", MainWindow},  // a cookie domain
      {"https://example.com/help", Browser},
      {"http://example.org/", Browser},
      {"mailto:someone@example.com", Browser},
      {"TEL:+15551234", Browser},
      {"about:blank", Nothing},
      {"about:blank#blocked", Nothing},
      {"file:///etc/passwd", Nothing},
      {"file://idmsa.apple.com/etc/passwd", Nothing},
      {"x-custom://idmsa.apple.com/signin", Nothing},
      {"javascript:alert(1)", Nothing},
      {"data:text/html,<b>hi</b>", Nothing},
      {"vscode://open?file=/etc/passwd", Nothing},
      {"blob:https://www.icloud.com/1c2d", Nothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(shell::navigate(app, shell::webview(app, main_window().window), "https://www.icloud.com/contacts"));
    fake::clear_calls();

    fake::fire_new_window("main", c.url);

    switch (c.outcome) {
      case MainWindow:
        EXPECT_TRUE(navigated_to(c.url));
        EXPECT_FALSE(fake::called("open_url"));
        break;
      case Browser:
        settle();
        EXPECT_TRUE(fake::called("open_url " + c.url));
        EXPECT_FALSE(fake::called("navigate"));
        break;
      case Nothing:
        settle();
        EXPECT_FALSE(fake::called("open_url"));
        EXPECT_FALSE(fake::called("navigate"));
        break;
    }
  }
}

TEST_F(Navigation, NewWindowFollowsHostAndRunsChromeActions) {
  fake::fire_new_window("main", "https://www.icloud.com.cn/contacts");
  EXPECT_TRUE(navigated_to("https://www.icloud.com.cn/contacts"));
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_EQ(stored_host(), "www.icloud.com.cn");

  fake::fire_new_window("main", chrome + "close");
  fake::pump();
  EXPECT_FALSE(main_window().visible);
  EXPECT_FALSE(fake::called("open_url"));
}

TEST_F(Navigation, SignInWindowNavigationFailureIsLogged) {
  fake::fail("navigate", "web process gone");
  testing::internal::CaptureStderr();
  fake::fire_new_window("main", "https://idmsa.apple.com/");
  fake::pump_until([] { return fake::called("navigate"); }, 3s);
  settle();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cookies] navigate auth window: web process gone\n");
}

TEST_F(Navigation, PageLoad) {
  auto evals = [this] { return main_window().evals.size(); };

  // Scripts run again at the start and the end of every load.
  fake::fire_page_load("main", "https://example.com/", shell::PageLoadEvent::Started);
  EXPECT_EQ(evals(), 3u);
  fake::fire_page_load("main", "https://example.com/", shell::PageLoadEvent::Finished);
  EXPECT_EQ(evals(), 6u);
  settle();
  EXPECT_EQ(fake::cookie_list_count(), 0);  // an unrelated site starts no save

  // Only the end of a load on a cookie domain follows the host and saves.
  fake::fire_page_load("main", "https://www.icloud.com.cn/contacts", shell::PageLoadEvent::Started);
  EXPECT_EQ(home->get(), home_start);
  fake::fire_page_load("main", "https://www.icloud.com.cn/contacts", shell::PageLoadEvent::Finished);
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_TRUE(fake::pump_until([] { return fake::cookie_list_count() == 1; }, 3s));

  // The account provider's page saves but keeps host and home.
  fs::remove(settings_path);
  fake::fire_page_load("main", "https://idmsa.apple.com/signin", shell::PageLoadEvent::Finished);
  EXPECT_TRUE(fake::pump_until([] { return fake::cookie_list_count() == 2; }, 3s));
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_FALSE(fs::exists(settings_path));
  settle();
}

}  // namespace
