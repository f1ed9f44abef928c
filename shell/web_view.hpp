// A window's web view: what its pages may do, the scripts and styles the
// program gives them, and the calls that act on the page.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/types.hpp"

namespace shell {

// The scheme of the program's own pages ("index.html" and "offline.html" are
// served as <scheme>://localhost/<name>).
inline constexpr std::string_view local_page_scheme = "rolodeck";

enum class NavigationDecision { Allow, Cancel };

// A navigation or a pop-up that a page asks for. The web view reports those of
// the top document and of every frame inside it alike.
struct NavigationAction {
  std::string url;
  bool user_gesture = false;  // the user's click or key press started it
};

// Why the top document's load failed.
enum class LoadFailure {
  Network,    // no connection, no name resolution, the server went away
  Cancelled,  // stopped, replaced by another navigation, refused by policy
  Other,
};

// A certificate the top document's load could not trust. Times in seconds
// since the Unix epoch.
struct CertificateProblem {
  std::string host;
  bool expired = false;        // its validity ended before now
  bool not_yet_valid = false;  // its validity begins after now
  bool unknown_issuer = false;
  std::optional<std::int64_t> not_before, not_after;
  std::int64_t now = 0;  // the machine's clock when it was checked
};


// A site the top document may show: the host, and with `subdomains` every
// host under it too.
struct Site {
  std::string host;
  bool subdomains = false;
};

// Whether the top document may show the address under `sites`: an https page
// of one of them (never plain http), a blob: document of such a page's own
// origin, one of the program's own pages, or an about: document. Every
// address may when `sites` is empty.
bool top_level_allowed(const std::vector<Site>& sites, const std::string& url);

// Runs at the start of every new document, before the page's own scripts.
struct UserScript {
  std::string source;
  bool all_frames = true;  // false: top frame only
  // Empty: the page's own script world. Otherwise a world of the program's of
  // this name: the same document, but none of the page's globals, so the
  // page's scripts can neither see nor call the script's.
  std::string world;
};

// Texts that scripts of one named world post to the program with
// window.webkit.messageHandlers.<name>.postMessage(text). The handler exists
// in that world only: the page's own scripts cannot post to it. Messages that
// are not strings are dropped.
struct ScriptMessageHandler {
  std::string name;
  std::string world;
  std::function<void(const std::string& text)> on_message;
  // The messages of the page's title bar (WindowConfig::title_bar): taken
  // only when the user's latest input in the window was a press on the bar's
  // buttons, or a key (a button the user gave the focus). One that comes of a
  // press anywhere else, which the page's drawing routed to a button, is
  // dropped.
  bool title_bar_only = false;
};

// A style sheet of the user's level: in force from a document's first paint,
// and its !important rules win over the page's.
struct UserStyleSheet {
  std::string source;
  bool all_frames = false;  // false: top frame only
};

// Where the page draws its own title bar, so the host can move and resize the
// frameless window (the web view does not honour app-region: drag).
struct TitleBar {
  int height = 0;         // 0: no host-side drag
  int buttons_width = 0;  // right-hand area that belongs to the page's buttons
  int resize_border = 6;  // edge width that starts a resize
  // The script world the bar's own script runs in. While the window is shown
  // the host runs a script of no cost there now and then: a page that leaves
  // it unanswered does not answer (on_page_responsive), whether or not the
  // user presses a key. Empty: the engine's own word alone.
  std::string world = {};
};

// Why a web view's page process ended.
enum class PageProcessEnd {
  Crashed,      // it crashed, was killed, or could not start
  OutOfMemory,  // the engine ended it for using too much memory
  ByProgram,    // end_page_process() ended it
};

// The buttons of the page's title bar, left to right at its right-hand end.
enum class BarButton { Refresh, Minimize, Maximize, Close };

// The title bar's button under a point of the web view (the web view's own
// pixels, `view_width` wide, its page zoomed by `zoom`), or none.
std::optional<BarButton> bar_button_at(const TitleBar& bar, double view_width, double zoom, double x, double y);

// Commands a window takes from the keyboard and the mouse wheel, as the
// desktop's conventions bind them (Ctrl+R and F5, Ctrl+Q, Ctrl+W, Ctrl+Plus,
// Ctrl+Minus, Ctrl+0, Ctrl+wheel, Ctrl+P). Other keys go to the page.
enum class Shortcut { Reload, Quit, Close, ZoomIn, ZoomOut, ZoomReset, Print };

WebView webview(App app, Window window);
// The window of a web view's label, for page-load events.
std::string webview_label(App app, WebView view);

// The page's zoom level, 1.0 = 100 %.
Status set_zoom(App app, WebView view, double level);
// Opens the desktop's print dialog for the page.
Status print(App app, WebView view);

Status navigate(App app, WebView view, const std::string& url);
// Loads the page the web view shows again (its first page when it has shown
// none yet); after its process ended this starts a new one.
Status reload(App app, WebView view);
// Ends the page's process (a page stuck in a script); on_page_process_ended
// follows with ByProgram.
Status end_page_process(App app, WebView view);
// Draws the web view's pages without the graphics hardware from now on, for
// as long as the program runs.
Status disable_hardware_acceleration(App app, WebView view);

Status eval(App app, WebView view, const std::string& script);

}  // namespace shell
