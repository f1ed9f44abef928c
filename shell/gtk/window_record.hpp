// The GTK backend's record of one window: its widgets, the configuration it
// was made with, and the state its handlers keep between events.
//
// Who owns what: the registry in shell/gtk/window.cpp holds the record (a
// shared_ptr by window id); a download in flight or a task on the loop holds a
// copy of that shared_ptr, so the record outlives neither them nor the
// registry. GTK owns the widgets: the toplevel GtkWindow until it is
// destroyed, the overlay, web view, notice and bar through their containers;
// the record only points at them, and those pointers are cleared when the
// window is destroyed. The handlers connected to the window and the web view
// get the record's plain pointer and are all disconnected at the window's
// "destroy" (the native bar's presses get it too; the bar goes with the
// window). What may outlive the record (a notice's button, the bar's drawing,
// a script message, a timer, an asynchronous call) carries the window's id
// instead and looks the record up again.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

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

}  // namespace shell::gtk
