#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "tray/window_state.hpp"
#include "unit/support/temp_data_home.hpp"
#include "tray/tray_shell.hpp"
#include "webhost/handoff.hpp"
#include "webhost/navigation.hpp"
#include "webhost/offline.hpp"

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
  void SetUp() override { start(); }

  // A fresh world with the main window; the page marks nothing until mark().
  void start() {
    fake::reset();
    app = fake::make_app();
    ASSERT_TRUE(tray::set_up_tray_shell(app, {}));
    settings_path = shell::state<settings::SettingsState>(app)->settings_path;
    fs::remove(settings_path);
    home = std::make_shared<webhost::HomeUrl>();
    home->set(home_start);

    shell::WindowConfig c;
    c.label = "main";
    c.web_view.url = "index.html";
    c.events.on_navigation = [app = app, home = home](const shell::NavigationAction& a) {
      return webhost::on_navigation(app, home, a);
    };
    c.events.on_new_window = [app = app](const shell::NavigationAction& a) { webhost::on_new_window(app, a); };
    c.web_view.message_handlers.push_back({"windowAction", "rolodeck-chrome", [app = app, home = home](const std::string& a) {
                                    webhost::on_window_action(app, home, a);
                                  }});
    c.web_view.top_level_sites = webhost::top_level_sites();
    c.events.on_top_level_refused = [app = app](const shell::NavigationAction& a) { webhost::on_top_level_refused(app, a); };
    c.events.on_page_load = [app = app, home = home](shell::WebView v, const std::string& url, shell::PageLoadEvent e) {
      webhost::on_page_load(app, home, v, url, e);
    };
    c.events.on_load_failed = [app = app](shell::WebView v, const std::string& url, shell::LoadFailure f) {
      return webhost::on_main_load_failed(app, v, url, f);
    };
    auto w = shell::create_window(app, std::move(c));
    ASSERT_TRUE(w);
    ASSERT_TRUE(shell::show(app, *w));
    webhost::listen_for_reconnection(app, home);
    fake::clear_calls();
  }

  // A title bar button, as its script posts it.
  void press(const std::string& action) { fake::fire_script_message("main", "windowAction", action); }
  void committed(const std::string& url) { fake::fire_page_load("main", url, shell::PageLoadEvent::Committed); }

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
  // Waits for the settings writer, as the program's end does.
  void flush_settings() const {
    if (auto state = shell::state<settings::SettingsState>(app)) {
      EXPECT_TRUE(settings::flush_settings(*state));
    }
  }
  bool settings_written() const {
    flush_settings();
    return fs::exists(settings_path);
  }
  nlohmann::json stored_host() const {
    flush_settings();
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

// The title bar's close goes to the tray when a panel shows the icon, else
// to the task bar.
TEST_F(Navigation, CloseHides) {
  rolodeck::tray::on_tray_host_changed(fake::app(), true);
  press("close");
  fake::pump_until([this] { return !main_window().visible; }, 3s);
  auto w = main_window();
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.minimized);
  EXPECT_FALSE(w.destroyed);
  EXPECT_EQ(w.url, "index.html");

  rolodeck::tray::on_tray_host_changed(fake::app(), false);  // the hidden window comes to the task bar
  ASSERT_TRUE(main_window().visible);
  press("close");
  fake::pump();
  EXPECT_TRUE(main_window().visible);
  EXPECT_TRUE(main_window().minimized);
}

TEST_F(Navigation, MinimizeAndMaximizeRunOnMainThread) {
  press("minimize");
  EXPECT_FALSE(main_window().minimized);  // queued, not done in the handler
  EXPECT_TRUE(fake::pump_until([this] { return main_window().minimized; }, 3s));

  press("maximize");
  EXPECT_TRUE(fake::pump_until([this] { return main_window().maximized; }, 3s));
  press("maximize");
  EXPECT_TRUE(fake::pump_until([this] { return !main_window().maximized; }, 3s));

  // When the state cannot be asked, maximise.
  fake::fail("is_maximized");
  press("maximize");
  EXPECT_TRUE(fake::pump_until([this] { return main_window().maximized; }, 3s));

  // Not an action: the window is left alone.
  fake::clear_calls();
  for (const auto& text : {"Maximize", "maximize/extra", "closer", "reload", "", "\"close\""}) press(text);
  settle();
  fake::pump();
  EXPECT_TRUE(fake::calls().empty()) << fake::calls().front();
  EXPECT_TRUE(main_window().visible);
}

TEST_F(Navigation, RefreshLoadsHomeOfCurrentHost) {
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com.cn/mail/inbox"), NavigationDecision::Allow);
  committed("https://www.icloud.com.cn/mail/inbox");
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");

  press("refresh");
  EXPECT_TRUE(navigated_to("https://www.icloud.com.cn/contacts"));
}

TEST_F(Navigation, RepeatedNavigationOnOneHostWritesSettingsOnce) {
  committed("https://www.icloud.com.cn/contacts");
  EXPECT_EQ(stored_host(), "www.icloud.com.cn");
  flush_settings();  // an earlier change lands first
  fs::remove(settings_path);
  committed("https://www.icloud.com.cn/mail");
  committed("https://ICLOUD.COM.CN/notes");
  EXPECT_FALSE(settings_written());

  // Other sites are allowed and change nothing.
  EXPECT_EQ(fake::fire_navigation("main", "https://idmsa.apple.com/signin"), NavigationDecision::Allow);
  committed("https://idmsa.apple.com/signin");
  EXPECT_EQ(fake::fire_navigation("main", "https://example.com/"), NavigationDecision::Allow);
  committed("https://example.com/");
  EXPECT_FALSE(settings_written());
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
}

TEST_F(Navigation, LandingOnRootReturnsHomeWhenSignedIn) {
  sign_in();
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com/"), NavigationDecision::Allow);
  committed("https://www.icloud.com/");
  // The web app's own redirect comes first: the program waits its moment on
  // the main loop's clock, and only then looks at the sign-in.
  fake::advance(199ms);
  EXPECT_EQ(fake::cookie_list_count(), 0);
  EXPECT_EQ(fake::pending_timers(), 1);
  fake::advance(1ms);
  EXPECT_TRUE(navigated_to(home_start));
}

TEST_F(Navigation, LandingOnRootStaysWhenSignedOut) {
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com/"), NavigationDecision::Allow);
  committed("https://www.icloud.com/");
  fake::advance(200ms);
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
    start();  // a fresh world: the browser is started at most once a second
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

TEST_F(Navigation, NewWindowOnTheWebAppLoadsThere) {
  fake::fire_new_window("main", "https://www.icloud.com.cn/contacts");
  EXPECT_TRUE(navigated_to("https://www.icloud.com.cn/contacts"));
  committed("https://www.icloud.com.cn/contacts");  // the main window's load follows the host
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_EQ(stored_host(), "www.icloud.com.cn");
}

// The title bar once asked for its actions by navigating the top document to
// the chrome address. A page can do that too; the address now asks for
// nothing.
TEST_F(Navigation, TheOldChromeAddressAsksForNothing) {
  rolodeck::tray::on_tray_host_changed(fake::app(), true);
  for (const std::string action : {"close", "minimize", "maximize", "refresh"}) {
    EXPECT_EQ(fake::fire_navigation("main", chrome + action), NavigationDecision::Cancel) << action;
    fake::fire_new_window("main", chrome + action);
    fake::pump();
  }
  settle();
  fake::pump();
  auto w = main_window();
  EXPECT_TRUE(w.visible) << "the chrome address hid the window";
  EXPECT_FALSE(w.minimized || w.maximized);
  EXPECT_FALSE(fake::called("navigate") || fake::called("open_url"));
  // The bar's own path still works.
  press("close");
  EXPECT_TRUE(fake::pump_until([this] { return !main_window().visible; }, 3s));
}

// What a frame inside the page (an advert, an embedded sign-in, a hostile
// iframe) asks for: its navigations reach the program like the top
// document's, its loads do not.
TEST_F(Navigation, FramesCannotActForTheTopDocument) {
  sign_in();
  // The old chrome address: cancelled, and nothing done.
  for (const auto& action : {"close", "minimize", "maximize", "refresh"})
    EXPECT_EQ(fake::fire_navigation("main", chrome + action), NavigationDecision::Cancel) << action;
  fake::fire_new_window("main", chrome + "close");
  // A frame on the other web host, and one on the root page.
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com.cn/contacts"), NavigationDecision::Allow);
  EXPECT_EQ(fake::fire_navigation("main", "https://www.icloud.com/"), NavigationDecision::Allow);
  settle();
  fake::pump();
  auto w = main_window();
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.minimized || w.maximized);
  EXPECT_FALSE(fake::called("navigate")) << "a frame started a refresh or the landing redirect";
  EXPECT_EQ(home->get(), home_start);
  EXPECT_FALSE(settings_written());
}

TEST_F(Navigation, PopUpsReachTheDesktopOnlyFromAClickAndOnceASecond) {
  fake::fire_new_window("main", "https://example.com/ad", false);
  fake::fire_new_window("main", "mailto:x@example.com", false);
  // Without a click no pop-up replaces the page, not even one of the web app
  // or its sign-in.
  fake::fire_new_window("main", "https://www.icloud.com/contacts", false);
  fake::fire_new_window("main", "https://idmsa.apple.com/signin", false);
  settle();
  fake::pump();
  EXPECT_FALSE(fake::called("navigate"));
  EXPECT_TRUE(fake::opened_urls().empty());
  // A sign-in pop-up from a click loads in the main window.
  fake::fire_new_window("main", "https://idmsa.apple.com/signin");
  EXPECT_TRUE(navigated_to("https://idmsa.apple.com/signin"));
  EXPECT_TRUE(fake::opened_urls().empty());

  fake::fire_new_window("main", "https://example.com/help");
  fake::fire_new_window("main", "https://example.com/again");  // the same second
  EXPECT_EQ(fake::opened_urls(), std::vector<std::string>{"https://example.com/help"});
  std::this_thread::sleep_for(1100ms);  // the limit is time itself
  fake::fire_new_window("main", "https://example.com/later");
  EXPECT_EQ(fake::opened_urls().back(), "https://example.com/later");
}

TEST_F(Navigation, TopLevelSchemesTheWebViewCannotShow) {
  struct Case {
    std::string url;
    NavigationDecision decision;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"mailto:alice@example.org?subject=Hi&ATTACH=/home/u/.local/share/cookies.json&body=x",
       NavigationDecision::Cancel, "mailto:alice@example.org?subject=Hi&body=x"},
      {"tel:+15550100", NavigationDecision::Cancel, "tel:+15550100"},
      {"file:///etc/passwd", NavigationDecision::Cancel, std::nullopt},
      {"vscode://open?file=/etc/passwd", NavigationDecision::Cancel, std::nullopt},
      {"https://www.icloud.com/contacts", NavigationDecision::Allow, std::nullopt},
      {"rolodeck://localhost/offline.html", NavigationDecision::Allow, std::nullopt},
      {"about:blank", NavigationDecision::Allow, std::nullopt},
      {"about:srcdoc", NavigationDecision::Allow, std::nullopt},
      {"data:text/html,<b>x</b>", NavigationDecision::Allow, std::nullopt},
      {"blob:https://www.icloud.com/1c2d", NavigationDecision::Allow, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    start();
    EXPECT_EQ(fake::fire_navigation("main", c.url), c.decision);
    auto opened = fake::opened_urls();
    EXPECT_EQ(opened.empty() ? std::nullopt : std::optional(opened.front()), c.opened);
  }
  // Without a click a mail link opens nothing.
  start();
  EXPECT_EQ(fake::fire_navigation("main", "mailto:a@example.org", false), NavigationDecision::Cancel);
  EXPECT_TRUE(fake::opened_urls().empty());
}

// What the top document may become: the web app's sites stay in the window,
// another site goes to the browser only from a click, and documents a page
// builds or a local file never show.
TEST_F(Navigation, TopDocumentStaysOnTheWebAppsSites) {
  struct Case {
    std::string url;
    bool click;
    NavigationDecision decision;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"https://www.icloud.com.cn/contacts", false, NavigationDecision::Allow, std::nullopt},
      {"https://setup.icloud.com/x", false, NavigationDecision::Allow, std::nullopt},
      {"https://IDMSA.apple.com/signin", false, NavigationDecision::Allow, std::nullopt},
      {"https://iforgot.apple.com.cn/", false, NavigationDecision::Allow, std::nullopt},
      {"https://www.icloud.com:8443/contacts", false, NavigationDecision::Allow, std::nullopt},
      {"rolodeck://localhost/offline.html", false, NavigationDecision::Allow, std::nullopt},
      {"blob:https://www.icloud.com/1c2d", false, NavigationDecision::Allow, std::nullopt},
      {"blob:https://idmsa.apple.com/1c2d", false, NavigationDecision::Allow, std::nullopt},
      {"about:blank", false, NavigationDecision::Allow, std::nullopt},
      // A blob: document of another site's frame, of a sandboxed frame (an
      // opaque origin) or of a plain http page: never at the top.
      {"blob:https://www.example.org/1c2d", true, NavigationDecision::Cancel, std::nullopt},
      {"blob:null/1c2d", false, NavigationDecision::Cancel, std::nullopt},
      {"blob:https://www.icloud.com.example.org/1c2d", false, NavigationDecision::Cancel, std::nullopt},
      {"blob:https://www.icloud.com@www.example.org/1c2d", false, NavigationDecision::Cancel, std::nullopt},
      {"blob:http://www.icloud.com/1c2d", false, NavigationDecision::Cancel, std::nullopt},
      {"blob:", false, NavigationDecision::Cancel, std::nullopt},
      // A page's script, a redirect or an unclicked link: refused, nothing opened.
      {"https://www.example.org/", false, NavigationDecision::Cancel, std::nullopt},
      {"https://icloud.com.example.org/", false, NavigationDecision::Cancel, std::nullopt},
      {"https://evilicloud.com/", false, NavigationDecision::Cancel, std::nullopt},
      {"https://www.icloud.com@www.example.org/", false, NavigationDecision::Cancel, std::nullopt},
      // A browser reads a backslash in the host part as "/": this one is
      // www.example.org's page, whatever follows the "@".
      {"https://www.example.org\\@www.icloud.com/", false, NavigationDecision::Cancel, std::nullopt},
      {"https://www.icloud.com\\@www.example.org/", false, NavigationDecision::Cancel, std::nullopt},
      // A click: refused here, the browser gets web addresses.
      {"https://www.example.org/help", true, NavigationDecision::Cancel, "https://www.example.org/help"},
      {"http://apple.com.example.org/", true, NavigationDecision::Cancel, "http://apple.com.example.org/"},
      {"data:text/html,<b>x</b>", true, NavigationDecision::Cancel, std::nullopt},
      {"file:///etc/passwd", true, NavigationDecision::Cancel, std::nullopt},
      {"javascript:alert(1)", true, NavigationDecision::Cancel, std::nullopt},
      {"ftp://www.icloud.com/x", true, NavigationDecision::Cancel, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    start();
    EXPECT_EQ(fake::fire_top_level_navigation("main", c.url, c.click), c.decision);
    settle();
    auto opened = fake::opened_urls();
    EXPECT_EQ(opened.empty() ? std::nullopt : std::optional(opened.front()), c.opened);
    EXPECT_FALSE(fake::called("navigate"));
  }
  // Clicks on refused addresses reach the browser at most once a second.
  start();
  fake::fire_top_level_navigation("main", "https://www.example.org/a");
  fake::fire_top_level_navigation("main", "https://www.example.org/b");
  EXPECT_EQ(fake::opened_urls(), std::vector<std::string>{"https://www.example.org/a"});
}

// Plain http is never shown at the top: the web app's pages load over https
// instead, with a click or without; another site's go to the browser only
// from a click, as they are.
TEST_F(Navigation, PlainHttpAtTheTopIsUpgraded) {
  struct Case {
    std::string url;
    bool click;
    std::optional<std::string> loaded;
    std::optional<std::string> opened;
  };
  const std::vector<Case> cases = {
      {"http://www.icloud.com/contacts?x=1#f", false, "https://www.icloud.com/contacts?x=1#f", std::nullopt},
      {"http://www.icloud.com:80/contacts", true, "https://www.icloud.com/contacts", std::nullopt},
      {"http://setup.icloud.com.cn:8080/x", false, "https://setup.icloud.com.cn:8080/x", std::nullopt},
      {"http://idmsa.apple.com/signin", false, "https://idmsa.apple.com/signin", std::nullopt},
      {"http://www.example.org/", false, std::nullopt, std::nullopt},
      {"http://www.example.org/help", true, std::nullopt, "http://www.example.org/help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    start();
    EXPECT_EQ(fake::fire_top_level_navigation("main", c.url, c.click), NavigationDecision::Cancel);
    if (c.loaded) {
      EXPECT_TRUE(navigated_to(*c.loaded)) << main_url();
    } else {
      settle();
      EXPECT_FALSE(fake::called("navigate"));
    }
    auto opened = fake::opened_urls();
    EXPECT_EQ(opened.empty() ? std::nullopt : std::optional(opened.front()), c.opened);
  }
}

TEST(MailAddress, KeepsOnlyAddressSubjectAndBody) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mailto:a@example.org", "mailto:a@example.org"},
      {"mailto:a@example.org?attach=%2Fetc%2Fpasswd", "mailto:a@example.org"},
      {"mailto:a@example.org?Attachment=x&cc=b@example.org", "mailto:a@example.org?cc=b@example.org"},
      {"mailto:a@example.org?%61ttach=x&subject=s", "mailto:a@example.org?subject=s"},
      {"mailto:?to=a@example.org&bcc=c@example.org&body=b&x-evil=1", "mailto:?to=a@example.org&bcc=c@example.org&body=b"},
      {"mailto:a@example.org?subject=a%26b#frag", "mailto:a@example.org?subject=a%26b"},
      {"MAILTO:a@example.org?&&subject=s&", "MAILTO:a@example.org?subject=s"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(webhost::without_mail_attachments(in), out) << in;
}

// A certificate that cannot be trusted puts up the same page, with Try
// Again, saying that the site's identity could not be checked; the clock is
// named only where it falls outside the certificate's dates.
TEST_F(Navigation, ACertificateThatCannotBeTrustedIsNotOffline) {
  constexpr std::int64_t now = 1797638400;  // 2026-12-19
  constexpr std::int64_t jan_2025 = 1735689600, jun_2027 = 1811808000;
  struct Case {
    const char* what;
    shell::CertificateProblem problem;
    bool clock;
  };
  const Case cases[] = {
      {"expired: the clock may be ahead", {"www.icloud.com", true, false, false, jan_2025 - 365 * 86400, jan_2025, now},
       true},
      {"not valid yet: the clock may be behind", {"www.icloud.com", false, true, false, jun_2027, jun_2027 + 86400, now},
       true},
      {"an unknown issuer within the dates", {"www.icloud.com", false, false, true, jan_2025, jun_2027, now}, false},
  };
  auto view = shell::webview(app, main_window().window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(webhost::on_main_certificate_failed(app, view, "https://www.icloud.com/contacts?token=secret", c.problem));
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[webview] the certificate of www.icloud.com is not trusted: "), std::string::npos) << log;
    EXPECT_NE(log.find("the computer's date is 2026-12-19"), std::string::npos) << log;
    auto url = main_url();
    const std::string prefix = std::string(webhost::offline_page) + "?why=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    std::string why;  // the query value, percent-decoded
    for (std::size_t i = prefix.size(); i < url.size(); ++i) {
      if (url[i] == '%' && i + 2 < url.size()) {
        why += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        why += url[i];
      }
    }
    EXPECT_EQ(why.rfind("Rolodeck could not check the identity of www.icloud.com, so it did not open it.", 0), 0u) << why;
    EXPECT_EQ(why.find("The computer's date may be wrong: it is set to 2026-12-19.") != std::string::npos, c.clock)
        << why;
    EXPECT_EQ(why.find("secret"), std::string::npos);
  }
}

TEST_F(Navigation, OfflinePageAndItsWayBack) {
  using shell::LoadFailure;
  const std::string failed = "https://www.icloud.com/contacts?token=secret";
  // Not offline: a cancelled load, a refused chrome address, another failure.
  EXPECT_FALSE(fake::fire_load_failed("main", failed, LoadFailure::Cancelled));
  EXPECT_FALSE(fake::fire_load_failed("main", chrome + "close", LoadFailure::Network));
  EXPECT_FALSE(fake::fire_load_failed("main", failed, LoadFailure::Other));
  tray::tell_window_shown(app);
  settle();
  fake::pump();
  EXPECT_FALSE(fake::called("navigate"));

  // A network failure puts the offline page up, without the failed address.
  EXPECT_TRUE(fake::fire_load_failed("main", failed, LoadFailure::Network));
  EXPECT_EQ(main_url(), webhost::offline_page);

  // The network coming back loads the home page, once within 2 s.
  webhost::on_network_available(app);  // as the builder hook does
  EXPECT_TRUE(navigated_to(home_start));
  ASSERT_TRUE(shell::navigate(app, shell::webview(app, main_window().window), webhost::offline_page));
  tray::tell_window_shown(app);
  settle();
  fake::pump();
  EXPECT_EQ(main_url(), webhost::offline_page);
  std::this_thread::sleep_for(2s);
  tray::tell_window_shown(app);
  EXPECT_TRUE(navigated_to(home_start));

  // The end of a failed load follows its failure and changes nothing; once a
  // web page has committed the window is online, and showing it loads nothing.
  fake::fire_page_load("main", home_start, shell::PageLoadEvent::Finished);
  ASSERT_TRUE(shell::navigate(app, shell::webview(app, main_window().window), webhost::offline_page));
  std::this_thread::sleep_for(2s);
  tray::tell_window_shown(app);
  EXPECT_TRUE(navigated_to(home_start));
  committed(home_start);
  ASSERT_TRUE(shell::navigate(app, shell::webview(app, main_window().window), "https://www.icloud.com/notes"));
  std::this_thread::sleep_for(2s);
  tray::tell_window_shown(app);
  settle();
  fake::pump();
  EXPECT_EQ(main_url(), "https://www.icloud.com/notes");
}

// The offline page's Try Again navigates to the page itself: cancelled, and
// the home page loads only for a click while the window is offline.
TEST_F(Navigation, TryAgainLoadsHomeForAClickWhileOffline) {
  const std::string try_again = "rolodeck://localhost/offline.html?try-again";
  EXPECT_EQ(fake::fire_navigation("main", try_again), NavigationDecision::Cancel);
  EXPECT_TRUE(fake::fire_load_failed("main", home_start, shell::LoadFailure::Network));
  EXPECT_EQ(fake::fire_navigation("main", try_again, false), NavigationDecision::Cancel);
  settle();
  fake::pump();
  EXPECT_FALSE(fake::called("navigate main https")) << "an unclicked or online Try Again loaded the page";
  EXPECT_EQ(fake::fire_navigation("main", try_again), NavigationDecision::Cancel);
  EXPECT_TRUE(navigated_to(home_start));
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

  // The page scripts run at the start of each document by themselves; a load
  // evaluates nothing in the page.
  fake::fire_page_load("main", "https://example.com/", shell::PageLoadEvent::Started);
  fake::fire_page_load("main", "https://example.com/", shell::PageLoadEvent::Finished);
  settle();
  EXPECT_EQ(evals(), 0u);
  EXPECT_EQ(fake::cookie_list_count(), 0);  // an unrelated site starts no save

  // The top document's new host is followed at its commit, and only the end
  // of a load on a cookie domain saves.
  fake::fire_page_load("main", "https://www.icloud.com.cn/contacts", shell::PageLoadEvent::Committed);
  EXPECT_EQ(evals(), 0u);
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_EQ(fake::cookie_list_count(), 0);
  fake::fire_page_load("main", "https://www.icloud.com.cn/contacts", shell::PageLoadEvent::Finished);
  EXPECT_TRUE(fake::pump_until([] { return fake::cookie_list_count() == 1; }, 3s));

  // The account provider's page saves but keeps host and home.
  flush_settings();  // an earlier change lands first
  fs::remove(settings_path);
  fake::fire_page_load("main", "https://idmsa.apple.com/signin", shell::PageLoadEvent::Finished);
  EXPECT_TRUE(fake::pump_until([] { return fake::cookie_list_count() == 2; }, 3s));
  EXPECT_EQ(home->get(), "https://www.icloud.com.cn/contacts");
  EXPECT_FALSE(settings_written());
  settle();
}

}  // namespace
