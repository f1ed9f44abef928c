// The GTK backend's window code shared between its files: the window record
// (shell/gtk/window_record.hpp) and the functions each file gives the others.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "shell/gtk/backend.hpp"
#include "shell/gtk/window_record.hpp"

namespace shell::gtk {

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
