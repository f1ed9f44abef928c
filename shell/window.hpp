// Top-level windows: making one (with its web view's configuration and
// events), showing, placing and stacking it, and notices drawn over it.
#pragma once

#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/downloads.hpp"
#include "shell/types.hpp"
#include "shell/web_view.hpp"

namespace shell {

// Where a window is: its rectangle when not maximised, and whether it is.
// `positioned` false: the desktop decides the place (no monitors known, or a
// desktop that lets no program place its windows); only the size applies.
struct WindowPlacement {
  Rect rect;
  bool positioned = true;
  bool maximized = false;
};

// What a window's web view shows and runs: the page, its profile, the
// program's scripts and style sheets, the page's title bar and where the top
// document may go.
struct WebViewConfig {
  std::string url;  // "index.html" for the local page, or an absolute URL
  std::string user_agent;
  std::filesystem::path data_dir;  // web view profile folder
  std::vector<UserScript> scripts;
  std::vector<ScriptMessageHandler> message_handlers;
  std::vector<UserStyleSheet> style_sheets;
  TitleBar title_bar{};

  // When not empty, what the top document may show (top_level_allowed). The
  // web view refuses any other top-level load before its request leaves, a
  // redirect's as well, and keeps the page it has; frames inside the page are
  // not limited.
  std::vector<Site> top_level_sites;

  // Spell checking of the page's text fields in these dictionaries ("en_US");
  // none: no spell checking.
  std::vector<std::string> spelling_languages;
};

// What the web view tells the program, each on the main thread.
struct WebViewEvents {
  std::function<NavigationDecision(const NavigationAction&)> on_navigation;
  std::function<void(const NavigationAction&)> on_new_window;  // always denied
  // A top-level load refused under top_level_sites, with the gesture of the
  // navigation that asked for it.
  std::function<void(const NavigationAction&)> on_top_level_refused;
  std::function<void(WebView, const std::string& url, PageLoadEvent)> on_page_load;
  // The top document's load failed. Gives true when the program shows a page
  // of its own instead, so the web view shows no error page.
  std::function<bool(WebView, const std::string& url, LoadFailure)> on_load_failed;
  // The top document's load failed on the site's certificate. Gives true when
  // the program shows a page of its own instead; nothing offers to go on.
  std::function<bool(WebView, const std::string& url, const CertificateProblem&)> on_certificate_failed;
  std::function<void(const DownloadRequest&, DownloadDecision)> on_download_requested;
  std::function<void(const DownloadFinished&)> on_download_finished;
  // A shortcut pressed in the window; the key does not reach the page.
  std::function<void(Shortcut)> on_shortcut;
  // "Open Link in Browser" chosen on a link in the page's context menu.
  std::function<void(const std::string& url)> on_open_link_in_browser;
  // The page's process ended: the web view keeps the page's last picture and
  // answers nothing until the page is loaded again.
  std::function<void(WebView, PageProcessEnd)> on_page_process_ended;
  // The page's process stopped answering (false) or answers again (true).
  std::function<void(WebView, bool responsive)> on_page_responsive;
  // A press on one of the title bar's buttons (title_bar.buttons_width, 46 px
  // each) while the page cannot take it, its process having ended or not
  // answering: the program acts on it in the page's place.
  std::function<void(BarButton)> on_bar_button;
};

// A top-level window and its one web view.
struct WindowConfig {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  Rgba background{};
  WebViewConfig web_view;
  WebViewEvents events;
};

Result<Window> create_window(App app, WindowConfig config);
std::optional<Window> window_by_label(App app, const std::string& label);
std::vector<Window> windows(App app);
std::string label(App app, Window window);
Status set_decorations(App app, Window window, bool on);
Status set_background(App app, Window window, Rgba colour);
Status set_always_on_top(App app, Window window, bool on);
Status show(App app, Window window);
Status hide(App app, Window window);
Status minimize(App app, Window window);
Status unminimize(App app, Window window);
Status maximize(App app, Window window);
Status unmaximize(App app, Window window);
Result<bool> is_maximized(App app, Window window);
// Brings the window to the front with the focus (present with the event time).
Status raise_and_focus(App app, Window window);
Status destroy(App app, Window window);

// The connected monitors' rectangles; empty when the desktop does not tell.
std::vector<Rect> monitors(App app);
// Where the window is now (while hidden: where it was when it was hidden).
Result<WindowPlacement> placement(App app, Window window);
// Sizes, places and maximises or unmaximises the window; shown or not.
Status set_placement(App app, Window window, const WindowPlacement& place);
// A notice drawn by the desktop's toolkit over the middle of a window's web
// view, for when the page itself cannot draw or answer: a heading, a line of
// text and two buttons, the first of which has the keyboard focus. When a
// button is pressed the notice goes and `chosen` gets its number (0 or 1) on
// the main thread. A new notice replaces the one shown.
struct Notice {
  std::string heading, text, first, second;
};
Status show_notice(App app, Window window, Notice notice, std::function<void(int button)> chosen);
// Takes the notice away, if one is shown; `chosen` is not called.
Status hide_notice(App app, Window window);

}  // namespace shell
