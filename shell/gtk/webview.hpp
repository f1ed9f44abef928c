// The GTK backend's window record, shared by its window, download and cookie code.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "shell/gtk/backend.hpp"

namespace shell::gtk {

struct WindowData {
  std::uint64_t id = 0;
  AppCore* core = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  GtkOverlay* overlay = nullptr;  // holds the web view, and a notice over it
  GtkWidget* notice = nullptr;    // the notice shown, if any
  GtkWidget* bar = nullptr;       // our own title bar, drawn while the notice is
  std::function<void(int)> notice_chosen;
  // The page cannot take a press: its process ended (until the next page
  // commits) or does not answer. The title bar's buttons are then ours.
  bool page_ended = false;
  bool page_unresponsive = false;  // the engine says so, or our ping has no answer
  bool engine_unresponsive = false;
  // The ping of the page (shell/gtk/page_ping.cpp): its timer while the
  // window is shown, and the last ping, unanswered or overdue.
  guint ping_timer = 0;
  std::uint64_t ping_serial = 0;
  bool ping_pending = false;
  bool ping_overdue = false;
  bool script_dialog = false;  // the page waits on a dialog of its own
  guint32 last_bar_button_time = 0;
  bool maximized = false;
  std::optional<GdkWindowEdge> cursor_edge;
  // A primary press in the title bar that becomes a move once the pointer
  // travels past the drag threshold (a press alone may still be a double click).
  struct Press {
    double x, y, x_root, y_root;
    guint32 time;
  };
  std::optional<Press> pending_move;
  // The window's first navigation (the web app, after the loading page) is
  // held until both of the web view's own conditions hold: the first page
  // painted (its load finished, or 1.5 s after the navigation was asked for),
  // so the loading page shows before the window moves on, and the rule that
  // keeps the top document on its sites compiled (or given up on), so it
  // applies from the first request. Asked for sooner, the address waits (the
  // latest wins) and is loaded once, when they hold; from then on every
  // navigation goes at once.
  struct FirstLoad {
    bool page_shown = false;
    bool rules_ready = true;  // false while the rule compiles
    std::optional<std::string> url;
    bool holds() const { return !page_shown || !rules_ready; }
  };
  FirstLoad first_load;
  // The rule is in the engine. Until it is, and for good when it could not be
  // compiled, each navigation to another site is refused as it is asked for.
  bool rules_in_force = false;
  // A load the engine reported cancelled was tried once more (until a page commits).
  bool retried_cancelled = false;
  // The last navigation the web view asked about, for the gesture of a
  // top-level load it then refuses.
  NavigationAction last_navigation;
  // Where the window was when it was last hidden (GTK forgets it on unmap).
  std::optional<Rect> hidden_at;
  // The rectangle of the window when last seen neither maximised nor tiled:
  // what it returns to when unmaximised, and what is remembered.
  std::optional<Rect> normal_at;
  bool spelling_started = false;
  // Ctrl+wheel travel not yet turned into a zoom step (touchpads scroll in fractions).
  double zoom_scroll = 0;
  // The latest navigations of the page and its frames, newest last, with
  // whether the user's click led to each: a download tells neither, so it is
  // judged by the navigation of its address (a few, for downloads that start
  // at once one after another).
  // Each with when the user's latest press or key press before it came.
  struct RecentNavigation {
    NavigationAction action;
    std::chrono::steady_clock::time_point input_at;
  };
  std::deque<RecentNavigation> recent_navigations;
  // The user's latest press or key press in the window, and what it was:
  // the title bar's messages are taken only after a press on its buttons or
  // a key.
  std::chrono::steady_clock::time_point last_input{};
  enum class Input { None, BarButtonPress, OtherPress, Key };
  Input last_input_kind = Input::None;
};

// Keeps the navigation among the recent ones; the oldest go beyond a few.
void remember_navigation(WindowData& w, const NavigationAction& action);
// When the press or key press came that led to the latest navigation to this
// address; none when that navigation was not the user's.
std::optional<std::chrono::steady_clock::time_point> navigation_input(const WindowData& w, const std::string& url);
// Notes the time and kind of the user's presses and key presses in the window
// (shell/gtk/input.cpp).
void connect_input_times(WindowData* w);

inline App handle_of(WindowData* w) { return App{w->core}; }

std::shared_ptr<WindowData> find_window(std::uint64_t id);
std::vector<std::shared_ptr<WindowData>> windows_snapshot();
// Runs op with the live window on the main thread, waiting for it.
Status with_window(App app, std::uint64_t id, const std::function<Status(WindowData&)>& op);

// The program's own pages (shell/gtk/local_pages.cpp).
void register_local_pages(WebKitWebContext* context, AppData& d);
// A page name ("index.html") as the address it is served at; absolute URLs unchanged.
std::string resolve_url(const std::string& url);

// The web view and its events (shell/gtk/web_view.cpp).
WebKitWebView* make_web_view(AppData& d, const WindowConfig& config);
void connect_web_view(WindowData* w);
// Loads the address, or keeps it while the first load is held (FirstLoad).
void load(WindowData& w, const std::string& url);
// Loads the address that waited, once nothing holds it back; called when a
// condition of the first load comes to hold.
void load_waiting(WindowData* w);

// The rule that keeps the top document on the configured sites
// (shell/gtk/top_level_sites.cpp).
void install_top_level_sites(WindowData* w);
// The engine's content rules for the sites: every top-level document is
// blocked but those top_level_allowed lets through.
std::string top_level_rules(const std::vector<Site>& sites);

// Asking the page whether it answers (shell/gtk/page_ping.cpp).
void connect_page_ping(WindowData* w);
void stop_page_ping(WindowData& w);
// A new page process: the pings of the old one say nothing of it.
void forget_pings(WindowData& w);
// Tells on_page_responsive when the engine's word and the ping's together change.
void tell_responsiveness(WindowData& w);

// The native notice over the web view (shell/gtk/notice.cpp).
void remove_notice(WindowData& w);

// Moving and resizing the frameless window by hand (shell/gtk/frameless.cpp):
// presses on the web view, or on a widget over it at the same place.
void connect_frameless(WindowData* w);
void connect_frameless_to(WindowData* w, GtkWidget* widget);

// The title bar drawn by GTK while a notice is shown (shell/gtk/native_bar.cpp).
GtkWidget* make_native_bar(WindowData& w);

// Shortcut keys and Ctrl+wheel of the window (shell/gtk/shortcuts.cpp).
void connect_shortcuts(WindowData* w);

// Spell checking, started by the user's first key or context menu (shell/gtk/spelling.cpp).
void connect_spelling(WindowData* w);

// The page's context menu, fit for a program (shell/gtk/context_menu.cpp).
void connect_context_menu(WindowData* w);
// Takes the browser's items out of a context menu, keeping editing, copying
// and spelling ones.
void fit_context_menu(WebKitContextMenu* menu);

// Connected to every web context: routes the download to its web view's window.
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer);

}  // namespace shell::gtk
