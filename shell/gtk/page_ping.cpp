// Whether the page answers, asked of the page itself: the engine notices a
// page stuck in a script only when an input event waits for it (a key press;
// clicks do not count), so a user who only clicks, or does nothing, would
// never be told. While the window is shown, a script of no cost runs every
// few seconds in the title bar's own world, out of reach of the page's
// scripts; one that has had no answer by the next look means the page does
// not answer. None runs while the window is hidden, and a page that shows a
// dialog of its own (alert, confirm, prompt) waits on the user, not stuck:
// until it answers again after the dialog, no look counts against it.
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

constexpr guint kPingSeconds = 2;

struct PingAnswer {
  std::uint64_t window;
  std::uint64_t serial;
};

void on_answer(GObject* view, GAsyncResult* result, PingAnswer* p) {
  std::unique_ptr<PingAnswer> answer(p);
  // Any answer, an error too, came from a page process that runs scripts.
  g_autoptr(JSCValue) value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  auto w = find_window(answer->window);
  if (!w || w->ping_serial != answer->serial) return;
  w->ping_pending = false;
  w->script_dialog = false;  // scripts run again: any dialog of the page has gone
  if (w->ping_overdue) {
    w->ping_overdue = false;
    tell_responsiveness(*w);
  }
}

void send_ping(WindowData& w) {
  w.ping_pending = true;
  ++w.ping_serial;
  webkit_web_view_evaluate_javascript(w.view, "0", -1, w.config.web_view.title_bar.world.c_str(), nullptr, nullptr,
                                      callback<&on_answer>(), new PingAnswer{w.id, w.ping_serial});
}

gboolean on_tick(std::uint64_t window) {
  auto w = find_window(window);
  if (!w || w->view == nullptr || w->ping_timer == 0) return G_SOURCE_REMOVE;
  // A page whose process ended answers nothing; the program knows already.
  if (w->page_ended) return G_SOURCE_CONTINUE;
  if (!w->ping_pending) {
    send_ping(*w);
  } else if (!w->ping_overdue && !w->script_dialog) {
    w->ping_overdue = true;
    tell_responsiveness(*w);
  }
  return G_SOURCE_CONTINUE;
}

// The engine shows the page's dialog itself (the handler lets it, giving
// FALSE); the page's scripts wait for it meanwhile.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, WindowData* w) {
  w->script_dialog = true;
  if (w->ping_overdue) {
    w->ping_overdue = false;
    tell_responsiveness(*w);
  }
  return FALSE;
}

gboolean on_map(GtkWidget*, GdkEvent*, WindowData* w) {
  if (w->ping_timer == 0 && !w->config.web_view.title_bar.world.empty())
    w->ping_timer = g_timeout_add_seconds(kPingSeconds, callback<&on_tick>(), to_pointer(w->id));
  return FALSE;
}

gboolean on_unmap(GtkWidget*, GdkEvent*, WindowData* w) {
  if (w->ping_timer != 0) g_source_remove(w->ping_timer);
  w->ping_timer = 0;
  return FALSE;
}

}  // namespace

void tell_responsiveness(WindowData& w) {
  bool unresponsive = w.engine_unresponsive || w.ping_overdue;
  if (unresponsive == w.page_unresponsive) return;
  w.page_unresponsive = unresponsive;
  if (w.config.events.on_page_responsive) w.config.events.on_page_responsive(WebView{w.id}, !unresponsive);
}

void forget_pings(WindowData& w) {
  w.ping_pending = false;
  w.ping_overdue = false;
  w.script_dialog = false;
  ++w.ping_serial;  // an answer still on its way belongs to the old page
}

void connect_page_ping(WindowData* w) {
  connect<&on_script_dialog>(w->view, "script-dialog", w);
  connect<&on_map>(w->window, "map-event", w);
  connect<&on_unmap>(w->window, "unmap-event", w);
}

void stop_page_ping(WindowData& w) {
  if (w.ping_timer != 0) g_source_remove(w.ping_timer);
  w.ping_timer = 0;
}

}  // namespace shell::gtk
