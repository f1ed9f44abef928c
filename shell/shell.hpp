// The platform port: everything the program needs from the desktop.
//
// Plain value handles and free functions over them. Declared once here and
// defined by exactly one backend at link time: shell/gtk for the program,
// shell/fake for unit tests. Code outside shell/ never includes a toolkit header.
//
// Threads: the backend's main loop owns every window, web view and tray object.
// Unless a function says otherwise it may be called from any thread; the backend
// runs the work on the main thread (directly when already there, otherwise posted
// and waited on with a bound). Functions marked "worker only" wait for answers
// that the main thread produces and must never be called on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/app_core.hpp"

namespace shell {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// ---------------------------------------------------------------- handles

// The application. Points at the state every backend shares (managed state,
// arguments); the backend keeps its own part behind it.
struct App {
  AppCore* core = nullptr;
  explicit operator bool() const { return core != nullptr; }
};

// A top-level window, by backend id; 0 is "no window". A window has exactly one
// web view, reached with webview().
struct Window {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const Window&) const = default;
};

struct WebView {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const WebView&) const = default;
};

struct TrayIcon {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

// Managed state and the application's life, through the application handle.
template <class T>
void manage(App app, std::shared_ptr<T> value) { shell::manage<T>(app.core, std::move(value)); }
template <class T>
std::shared_ptr<T> state(App app) { return shell::state<T>(app.core); }
template <class T>
std::shared_ptr<T> state_or_make(App app) { return shell::state_or_make<T>(app.core); }
// A thread that calls back into the application takes a hold first (see
// AppHold): empty once the application has ended, whose end waits for it.
inline AppHold hold(App app) { return AppHold(app.core); }
inline void on_close(App app, std::function<void()> wake) { shell::on_close(app.core, std::move(wake)); }

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// A rectangle on the desktop, in the toolkit's pixels (device pixels divided by
// the desktop's scale factor).
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Raw RGBA pixels, row by row, 4 bytes a pixel.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// ---------------------------------------------------------------- application

// Compiled-in configuration the backend needs to build the application.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> args;  // the process's arguments without argv[0]
  std::string local_page_html;    // served as the "index.html" asset
  std::string offline_page_html;  // served as the "offline.html" asset
  std::optional<Icon> default_window_icon;
};

enum class WindowEventKind { CloseRequested, Focused, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool focused = false;       // for Focused: the new focus state
  bool prevent_close = false; // for CloseRequested: the handler sets it to keep the window
};

// Page loads of the top document only: a frame inside the page reports none.
// Committed: the first bytes of the new page arrived, after any redirect; the
// address is the new page's (at Started it may still be the old one).
enum class PageLoadEvent { Started, Committed, Finished };

// A request to end the event loop: from exit(), a signal (TERM, INT, HUP) or
// the desktop session ending. A handler may veto it.
struct ExitRequest {
  int code = 0;
  bool prevent = false;
};

// What the runner hands to build(): facilities and hooks, in a plain record.
struct Builder {
  // A second launch hands over to the running copy (on_second_launch).
  bool single_instance = false;

  std::function<void(App)> on_second_launch;
  // Actions a launch can carry to the running copy, by name ("quit"): a launch
  // whose arguments hold "--<name>" asks the running copy for that action (its
  // on_launch_action) instead of showing the window, and ends. When no copy
  // runs, the launch starts the program and calls on_launch_action after setup.
  std::vector<std::string> launch_actions;
  std::function<void(App, const std::string& action)> on_launch_action;
  std::function<void(App, Window, WindowEvent&)> on_window_event;
  // Page loads of every web view, besides the web view's own handler.
  std::function<void(App, WebView, const std::string& url, PageLoadEvent)> on_page_load;
  // The desktop says the network is (back) up; main thread.
  std::function<void(App)> on_network_available;
  // Called once when the loop is ready; an error stops the program.
  std::function<Status(App)> setup;
};

// An option of the program's command line, "--<name>", taking no value.
struct CommandLineOption {
  std::string name;         // without the two dashes
  std::string description;  // one line for --help
};

// Reads the command line before anything else starts, as the desktop's
// programs do: "--help" (also "-h") lists the options and "--version" names the
// version, both on standard output; an option that is neither one of
// `options` nor one of those two is named in one line on standard error.
// Gives the exit status when the program is to end here (0 after --help or
// --version, 1 after an unknown option); nothing when it is to start. Needs no
// display. The context's arguments stay as they are.
std::optional<int> read_command_line(const AppContext& context, const std::vector<CommandLineOption>& options);

// Builds the application. Fails when the desktop cannot be reached.
Result<App> build(Builder builder, AppContext context);

// Runs the event loop on the calling thread until an exit request goes through;
// gives the exit status. on_exit_requested sees every exit request and may veto it.
// If another copy already runs (single instance), hands over to it and gives 0.
int run(App app, std::function<void(App, ExitRequest&)> on_exit_requested);

// Tells the desktop that the start has finished although no window shows (a
// start to the tray): a launcher's busy feedback for it ends. A window that
// maps tells it by itself.
void startup_complete(App app);

// Asks the application to exit with the status; the request passes the run
// handler like any other.
void exit(App app, int code);

// Runs the task on the main thread later. Fails when the loop cannot take it
// (not running, or shutting down); the caller then decides what to do.
Status run_on_main(App app, std::function<void()> task);

// Whether the calling thread is the main (event loop) thread.
bool on_main_thread(App app);

const std::vector<std::string>& args(App app);
std::string product_name(App app);
std::string version(App app);
std::optional<Icon> default_window_icon(App app);

// The per-user application data folder (<data home>/<identifier>), not created.
Result<std::filesystem::path> app_data_dir(App app);

// ---------------------------------------------------------------- windows and web views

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

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;  // proposed by the web view; the handler may replace it
  // Bytes the web view adds to the file's name while it writes it (a
  // temporary name beside the destination): the destination's name must
  // leave room for them.
  std::size_t name_reserve = 0;
  // The user's click or key press led to it (the navigation that became the
  // download was the user's), as NavigationAction::user_gesture.
  bool user_gesture = false;
  // When that click or key press came, where the web view can tell: the
  // downloads one click starts share it. None: taken as a click just now.
  std::optional<std::chrono::steady_clock::time_point> gesture_at;
};

// The handler's answer to a download request, given exactly once on the main
// thread, at once or later: where to write the file, or none to cancel the
// download. Until it is given the download waits. A cancelled download
// reports no finish.
using DownloadDecision = std::function<void(std::optional<std::filesystem::path> destination)>;

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::string error = {};  // why it failed, in the engine's or the system's words; "" when not known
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

// Where a window is: its rectangle when not maximised, and whether it is.
// `positioned` false: the desktop decides the place (no monitors known, or a
// desktop that lets no program place its windows); only the size applies.
struct WindowPlacement {
  Rect rect;
  bool positioned = true;
  bool maximized = false;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // "index.html" for the local page, or an absolute URL
  int width = 800;
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  Rgba background{};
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
  // Spell checking of the page's text fields in these dictionaries ("en_US");
  // none: no spell checking.
  std::vector<std::string> spelling_languages;
};

Result<Window> create_window(App app, WindowConfig config);
std::optional<Window> window_by_label(App app, const std::string& label);
std::vector<Window> windows(App app);
std::string label(App app, Window window);
WebView webview(App app, Window window);
// The window of a web view's label, for page-load events.
std::string webview_label(App app, WebView view);

Status set_decorations(App app, Window window, bool on);
Status set_shadow(App app, Window window, bool on);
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
// Window-level opacity. Fails where the desktop cannot draw it (no compositor).
Status set_opacity(App app, Window window, double value);

// The connected monitors' rectangles; empty when the desktop does not tell.
std::vector<Rect> monitors(App app);
// Where the window is now (while hidden: where it was when it was hidden).
Result<WindowPlacement> placement(App app, Window window);
// Sizes, places and maximises or unmaximises the window; shown or not.
Status set_placement(App app, Window window, const WindowPlacement& place);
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
Status eval(App app, WebView view, const std::string& script);

// ---------------------------------------------------------------- cookies

enum class SameSite { Strict, Lax, None };

// A cookie as the web view lists it.
struct LiveCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // seconds since the Unix epoch, UTC; none: session cookie
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
};

// Every cookie of the web view's store. Worker only.
Result<std::vector<LiveCookie>> list_cookies(App app, WebView view);
// Calls `changed` on the main thread after each change of the web view's
// cookie store (a cookie added, changed or removed, by the page or by this
// program) for as long as the program runs. Workers only: waits until the
// watch is in place.
Status watch_cookies(App app, WebView view, std::function<void()> changed);
// Deletes one cookie, given as listed. Worker only.
Status delete_cookie(App app, WebView view, const LiveCookie& cookie);
// Clears every kind of website data of the web view's profile. Worker only.
Status clear_browsing_data(App app, WebView view);

// A cookie to write, field by field.
struct CookieDraft {
  std::string name, value, domain, path;
  double expires = 0;  // seconds since the Unix epoch
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::Lax;
};

// The step of a cookie write that failed, with the store's text.
enum class CookieStep { Create, SetExpires, SetHttpOnly, SetSecure, SetSameSite, AddOrUpdate };
struct CookieStepError {
  CookieStep step;
  std::string message;
};
using CookieWriteResult = std::expected<void, CookieStepError>;

// Schedules the write of the drafts into the web view's cookie store on the main
// thread and returns at once. `done` is called exactly once, on the main thread,
// with either the store-level error (no cookie manager: "CookieManager: ...") or
// one result per draft in order. Fails at once when the job cannot be scheduled.
Status write_cookies(App app, WebView view, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done);

// ---------------------------------------------------------------- tray

enum class MenuItemKind { Item, Check, Separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class MouseButton { Left, Right, Middle };
enum class TrayEventKind { Click, DoubleClick };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  bool released = true;  // for Click: button up (true) or down
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  Icon icon;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(App, const std::string& item_id)> on_menu;
  std::function<void(App, const TrayEvent&)> on_event;
  // Whether a panel can show the icon: a StatusNotifierWatcher runs and a host
  // (the panel) is registered with it. Called on the main thread once it is
  // first known, then on each change.
  std::function<void(App, bool host)> on_host_changed;
};

Result<TrayIcon> create_tray(App app, TrayConfig config);
std::optional<TrayIcon> tray_by_id(App app, const std::string& id);
Status set_tray_menu(App app, TrayIcon tray, std::vector<MenuItem> menu);
// Takes the icon off the panel (unregisters it); the handle stays valid.
Status hide_tray(App app, TrayIcon tray);
// While on, asks the watcher again every 30 s (a cheap call) whether a panel
// still shows the icon, and on_host_changed tells a change: a panel that
// ended while its watcher lives on may go unannounced. For while the window
// waits in the tray, where a panel that went would strand it.
Status recheck_tray_host(App app, TrayIcon tray, bool on);

// ---------------------------------------------------------------- desktop facilities

// The proxies the desktop's network settings give for the address, best
// first, as URIs ("http://host:port", "socks5://host:port", ...); "direct://"
// means no proxy. Any thread; it may block while the desktop's proxy service
// (a PAC script, say) answers, so never call it on the main thread.
Result<std::vector<std::string>> proxies_for(const std::string& url);

// Calls `fn` on the main thread each time the machine has woken from a
// suspend, as the login manager announces it (PrepareForSleep(false) from
// the owner of org.freedesktop.login1 on the system bus; any other sender is
// ignored). Main thread. Without a system bus it is never called.
void on_resume(App app, std::function<void()> fn);

// Hands an address to the desktop's default handler. Only http, https, mailto
// and tel are passed on; anything else fails without reaching the desktop.
Status open_url(App app, const std::string& url);

// A button of a notification, or a click on the notification itself.
struct NotificationAction {
  std::string label;              // empty: the notification's own click (its default action)
  std::function<void()> invoked;  // on the main thread, each time it is chosen
};

// A desktop notification with a title and a body, under the program's name
// and icon (its desktop entry's), with the actions the server offers.
Status notify(App app, const std::string& title, const std::string& body,
              std::vector<NotificationAction> actions = {});

// Opens a local file with the desktop's handler for its type.
Status open_file(App app, const std::filesystem::path& path);
// Shows the files in their folder: the file manager's ShowItems
// (org.freedesktop.FileManager1 on the session bus) selects them there; with
// no file manager there, the first one's folder opens with the desktop's
// handler for folders.
Status show_in_folder(App app, const std::vector<std::filesystem::path>& files);

// Start at log-on: the per-user autostart entry for this program, no arguments.
Status autostart_enable(App app);
Status autostart_disable(App app);

// An information message with one OK button, owned by no window, not modal.
Status message_box(App app, const std::string& title, const std::string& text);

// A question with two buttons, owned by no window, not modal. `answered` runs
// once on the main thread: true for `yes`, false for `no` and when the box is
// closed without an answer. When the box cannot be shown it fails and
// `answered` is never called.
Status question_box(App app, const std::string& title, const std::string& text, const std::string& yes,
                    const std::string& no, std::function<void(bool)> answered);

// An error that stops the start, told to the user, who may have started the
// program from the desktop's menu or at log-on with no terminal to read: an
// error message with one OK button, owned by no window. Returns when the user
// has closed it. Main thread only.
Status show_fatal_error(App app, const std::string& title, const std::string& text);

// The user's download folder as the desktop names it, or an error.
Result<std::filesystem::path> downloads_dir();

// ---------------------------------------------------------------- processes

// Starts argv[0] (looked up in PATH when it holds no slash) with these
// arguments, no shell in between, in a session of its own; not waited for, and
// it outlives this process. Fails when it cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

// The command line that starts this program again as it was started: the
// program's file (after its package was upgraded under the running copy,
// where the new one now lives), then the arguments it was started with.
Result<std::vector<std::string>> restart_command(App app);

// Starts argv as spawn_detached does, but only once this process has ended:
// a copy started sooner would find this one running and hand over to it.
Status spawn_after_exit(const std::vector<std::string>& argv);

// The hand-off's end: runs the exit clean-up (tray icons taken off the panel)
// and ends the process with the status at once, without the exit handling of
// run(). Does not return, except in the fake backend, which records the call.
void exit_process(App app, int code);

}  // namespace shell
