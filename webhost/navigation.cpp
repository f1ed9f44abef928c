#include "webhost/navigation.hpp"


#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "config/build_config.hpp"
#include "shell/common/text.hpp"
#include "shell/common/url.hpp"
#include "tray/window_state.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/handoff.hpp"
#include "webhost/hooks.hpp"
#include "webhost/host_preference.hpp"
#include "webhost/offline.hpp"
#include "shell/app.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

namespace rolodeck::webhost {
namespace {

constexpr std::array<std::string_view, 4> chrome_actions = {"refresh", "minimize", "maximize", "close"};

std::string main_label() { return std::string(config::main_window_label); }

// A navigation a handler asks for runs on the loop's next turn, after the
// engine's own handling of the event it came from is over. When the loop
// cannot take it (it is ending) the work is left undone.
void later(shell::App app, const char* what, std::function<void()> work) {
  if (auto st = shell::run_on_main(app, std::move(work)); !st)
    std::fprintf(stderr, "[navigation] %s left undone: %s\n", what, st.error().c_str());
}

std::string without_trailing_slashes(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

// A page of one of the two web hosts and whether its path is the bare root.
struct WebPage {
  bool root;
};

std::optional<WebPage> web_page(const std::string& url) {
  auto parts = shell::parse_url(url);
  if (!parts || !canonical_web_host(parts->host)) return std::nullopt;
  return WebPage{without_trailing_slashes(parts->path).empty()};
}

bool is_http(const shell::UrlParts& parts) { return parts.scheme == "http" || parts.scheme == "https"; }

// The default browser gets web, mail and phone addresses only; a page must not
// be able to start a local file or another program's URL handler through us.
bool browser_may_open(const std::string& url) {
  if (auto parts = shell::parse_url(url); parts && is_http(*parts)) return true;
  return is_mail_or_phone(url);
}

// What the web view may show: web pages, the program's own pages, and what
// pages build in place (about:blank frames, data: and blob: documents and
// downloads). Anything else would replace the web app with an error page.
bool web_view_may_show(const std::string& url) {
  auto scheme = url_scheme(url);
  return scheme == "http" || scheme == "https" || scheme == shell::local_page_scheme || scheme == "about" ||
         scheme == "data" || scheme == "blob";
}

// The landing redirect's wait, on the main loop; a later landing replaces it.
struct LandingWait {
  shell::Timer timer;
};

constexpr auto landing_pause = std::chrono::milliseconds(200);

// After sign-in the web app lands on its bare root page; send a signed-in user
// back to the home page. Main thread, as is the cookie check's answer.
void start_landing_redirect(shell::App app, std::string home_url) {
  auto wait = shell::state_or_make<LandingWait>(app);
  wait->timer = shell::run_after(app, landing_pause, [app, home_url = std::move(home_url)] {
    auto window = shell::window_by_label(app, main_label());
    if (!window) return;
    auto view = shell::webview(app, *window);
    cookies::has_auth_cookie(app, view, [app, view, home_url](std::expected<bool, std::string> signed_in) {
      if (signed_in && *signed_in) shell::log_failure(shell::navigate(app, view, home_url), "[navigation] back to the home page");
    });
  });
}

// The top document is on its way to a new address: keep the remembered host
// current, and send a signed-in user who lands on the bare root page home.
void follow_top_document(shell::App app, const SharedHomeUrl& home, const std::string& url) {
  if (auto parts = shell::parse_url(url); parts && !parts->host.empty()) follow_host(app, *home, parts->host);
  auto home_url = home->get();
  if (landing_condition(home_url, url)) start_landing_redirect(app, std::move(home_url));
}

// Sign-in pop-ups load in the main window, so the cookies end up in its store.
void start_sign_in_window_redirect(shell::App app, std::string url) {
  later(app, "the sign-in window's page", [app, url = std::move(url)] {
    auto window = shell::window_by_label(app, main_label());
    if (!window) return;
    if (auto st = shell::navigate(app, shell::webview(app, *window), url); !st)
      std::fprintf(stderr, "[cookies] navigate auth window: %s\n", st.error().c_str());
  });
}

void toggle_maximized(shell::App app, shell::Window window) {
  auto maximized = shell::is_maximized(app, window);
  if (maximized && *maximized)
    shell::log_failure(shell::unmaximize(app, window), "[navigation] unmaximise the window");
  else
    shell::log_failure(shell::maximize(app, window), "[navigation] maximise the window");
}

}  // namespace

std::optional<std::string> chrome_action(const std::string& url) {
  auto parts = shell::parse_url(url);
  if (!parts) return std::nullopt;
  auto at = parts->path.find(chrome_path);
  if (at == std::string::npos) return std::nullopt;
  auto rest = std::string_view(parts->path).substr(at + chrome_path.size());
  auto action = rest.substr(0, rest.find('/'));
  if (std::ranges::find(chrome_actions, action) == chrome_actions.end()) return std::nullopt;
  return std::string(action);
}

bool landing_condition(const std::string& home_url, const std::string& target_url) {
  auto home = web_page(home_url);
  auto target = web_page(target_url);
  return home && !home->root && target && target->root;
}

bool is_sign_in_host(std::string_view host) {
  auto lower = shell::ascii_lowercase(std::string(shell::strip_leading_dots(host)));
  return std::ranges::find(config::sign_in_hosts, lower) != config::sign_in_hosts.end();
}

std::vector<shell::Site> top_level_sites() {
  std::vector<shell::Site> sites;
  for (auto host : {config::global_host, config::mainland_host}) sites.push_back({std::string(host), false});
  for (auto domain : config::cookie_domains) sites.push_back({std::string(domain), true});
  for (auto host : config::sign_in_hosts) sites.push_back({std::string(host), false});
  return sites;
}

shell::NavigationDecision on_navigation(shell::App app, const SharedHomeUrl& home,
                                        const shell::NavigationAction& action) {
  if (chrome_action(action.url)) return shell::NavigationDecision::Cancel;
  // Only a click on the button asks: a page's script cannot make one.
  if (is_try_again(action.url)) {
    if (action.user_gesture) try_again(app, home);
    return shell::NavigationDecision::Cancel;
  }
  // A mail or phone link: the desktop's program takes it, the page stays.
  if (is_mail_or_phone(action.url)) {
    hand_to_desktop(app, action);
    return shell::NavigationDecision::Cancel;
  }
  if (!web_view_may_show(action.url)) return shell::NavigationDecision::Cancel;
  return shell::NavigationDecision::Allow;
}

void on_new_window(shell::App app, const shell::NavigationAction& action) {
  const auto& url = action.url;
  if (chrome_action(url)) return;
  // A pop-up of the web app or its sign-in that the user's click opened loads
  // in the main window, so the cookies end up in its store; the main window's
  // load then follows the host. Without a click it is dropped: a page's timer
  // must not replace the page the user is on. Only web addresses are loaded
  // there; anything else with such a host falls through to the browser rule
  // below, which drops it.
  if (auto parts = shell::parse_url(url); parts && !parts->host.empty() && is_http(*parts) &&
                                   (cookies::is_cookie_domain(parts->host) || is_sign_in_host(parts->host))) {
    if (action.user_gesture) start_sign_in_window_redirect(app, url);
    return;
  }
  if (url.starts_with("about:blank")) return;
  if (!browser_may_open(url)) return;
  hand_to_desktop(app, action);
}

void on_top_level_refused(shell::App app, const shell::NavigationAction& action) {
  // The web app's own page over plain http: the same page over https instead.
  if (auto https = shell::https_form(action.url); https && shell::top_level_allowed(top_level_sites(), *https)) {
    later(app, "the https form of a page", [app, url = std::move(*https)] {
      if (auto window = shell::window_by_label(app, main_label()))
        shell::log_failure(shell::navigate(app, shell::webview(app, *window), url), "[navigation] the https form of a page");
    });
    return;
  }
  if (browser_may_open(action.url)) hand_to_desktop(app, action);
}

void on_page_load(shell::App app, const SharedHomeUrl& home, shell::WebView view, const std::string& url,
                  shell::PageLoadEvent event) {
  if (event == shell::PageLoadEvent::Committed) {
    on_main_load_committed(app, url);
    follow_top_document(app, home, url);
    return;
  }
  if (event != shell::PageLoadEvent::Finished) return;
  auto parts = shell::parse_url(url);
  if (!parts || parts->host.empty() || !cookies::is_cookie_domain(parts->host)) return;
  follow_host(app, *home, parts->host);
  tell_web_app_loaded(app);
  cookies::start_save_on_sign_in(app, view);
}

void on_window_action(shell::App app, const SharedHomeUrl& home, const std::string& action) {
  if (std::ranges::find(chrome_actions, action) == chrome_actions.end()) return;
  execute_chrome_action(app, action, home->get());
}

void execute_chrome_action(shell::App app, const std::string& action, std::string home_url) {
  if (action == "refresh") {
    later(app, "a Refresh", [app, home_url = std::move(home_url)] {
      if (auto window = shell::window_by_label(app, main_label()))
        shell::log_failure(shell::navigate(app, shell::webview(app, *window), home_url), "[navigation] Refresh");
    });
  } else if (action == "minimize" || action == "maximize") {
    // Only a loop that is ending refuses it, and then the window goes anyway.
    (void)shell::run_on_main(app, [app, action] {
      auto window = shell::window_by_label(app, main_label());
      if (!window) return;
      if (action == "minimize")
        shell::log_failure(shell::minimize(app, *window), "[navigation] minimise the window");
      else
        toggle_maximized(app, *window);
    });
  } else if (action == "close") {
    tray::request_close_main_window(app);
  }
}

}  // namespace rolodeck::webhost
