// Windows on GTK 3: the registry of the program's windows, their events, and
// the window operations of the port.
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the port's Status is meant here
#endif

namespace shell {
namespace gtk {
namespace {

std::mutex windows_mutex;  // guards the map; GTK objects are touched on the main thread only
std::map<std::uint64_t, std::shared_ptr<WindowData>> windows;
std::atomic<std::uint64_t> next_window_id{1};

gboolean on_delete(GtkWidget*, GdkEvent*, WindowData* w) {
  WindowEvent ev{WindowEventKind::CloseRequested};
  auto& d = data(handle_of(w));
  if (d.builder.on_window_event) d.builder.on_window_event(handle_of(w), Window{w->id}, ev);
  return ev.prevent_close ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, WindowData* w) {
  WindowEvent ev{WindowEventKind::Focused, event->in != 0};
  auto& d = data(handle_of(w));
  if (d.builder.on_window_event) d.builder.on_window_event(handle_of(w), Window{w->id}, ev);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, WindowData* w) {
  w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

constexpr int not_normal = GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
                           GDK_WINDOW_STATE_ICONIFIED;

// Keeps the window's rectangle while it is neither maximised nor tiled: a
// maximised window reports the monitor's size, which is not the one to remember.
gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, WindowData* w) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr || (gdk_window_get_state(gdk_window) & not_normal) != 0 || w->maximized) return FALSE;
  Rect r{};
  gtk_window_get_position(w->window, &r.x, &r.y);
  gtk_window_get_size(w->window, &r.width, &r.height);
  w->normal_at = r;
  return FALSE;
}

// The record goes with the window. Every handler was given its raw pointer,
// so all of them are disconnected first; workers read the two widget fields
// under the lock, so they are cleared under it.
void on_destroy(GtkWidget*, WindowData* w) {
  stop_page_ping(*w);
  if (w->view != nullptr) g_signal_handlers_disconnect_by_data(w->view, w);
  if (w->window != nullptr) g_signal_handlers_disconnect_by_data(w->window, w);
  std::shared_ptr<WindowData> last;  // freed after the lock is released
  std::lock_guard lock(windows_mutex);
  w->window = nullptr;
  w->view = nullptr;
  w->overlay = nullptr;
  w->notice = nullptr;
  w->bar = nullptr;
  if (auto it = windows.find(w->id); it != windows.end()) {
    last = std::move(it->second);
    windows.erase(it);
  }
}

void connect_window(WindowData* w) {
  connect_web_view(w);
  connect_input_times(w);  // before any handler that keeps a press or key to itself
  connect_frameless(w);
  connect_page_ping(w);
  connect<&on_delete>(w->window, "delete-event", w);
  connect<&on_focus>(w->window, "focus-in-event", w);
  connect<&on_focus>(w->window, "focus-out-event", w);
  connect<&on_window_state>(w->window, "window-state-event", w);
  connect<&on_configure>(w->window, "configure-event", w);
  connect_spelling(w);  // before the shortcuts, which keep their keys
  connect_shortcuts(w);
  connect_context_menu(w);
  connect<&on_destroy>(w->window, "destroy", w);
}

Result<Window> create_on_main(App app, WindowConfig config) {
  auto& d = data(app);
  auto w = std::make_shared<WindowData>();
  w->id = next_window_id++;
  w->core = app.core;
  w->config = std::move(config);
  w->view = make_web_view(d, w->config);
  w->window = GTK_WINDOW(gtk_application_window_new(d.application));
  gtk_window_set_title(w->window, w->config.title.c_str());
  gtk_window_set_default_size(w->window, w->config.width, w->config.height);
  gtk_window_set_resizable(w->window, w->config.resizable);
  gtk_window_set_decorated(w->window, w->config.decorations);
  gtk_widget_set_app_paintable(GTK_WIDGET(w->window), FALSE);
  // The overlay holds the web view and, over it, a notice of ours when the
  // page cannot draw or answer.
  w->overlay = GTK_OVERLAY(gtk_overlay_new());
  gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->overlay));
  gtk_widget_show(GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->overlay));
  connect_window(w.get());
  {
    std::lock_guard lock(windows_mutex);
    windows[w->id] = w;
  }
  webkit_web_view_load_uri(w->view, resolve_url(w->config.web_view.url).c_str());
  if (w->config.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return Window{w->id};
}

}  // namespace

// The time a focus request carries: window managers that prevent focus
// stealing compare it with the user's last input, on the X server's clock.
// Outside an input event (a tray click arrives over D-Bus) the server's
// current time is that clock's now.
guint32 user_time(GtkWindow* window) {
  guint32 time = gtk_get_current_event_time();
  if (time != GDK_CURRENT_TIME) return time;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
#endif
  return GDK_CURRENT_TIME;
}


std::shared_ptr<WindowData> find_window(std::uint64_t id) {
  std::lock_guard lock(windows_mutex);
  auto it = windows.find(id);
  return it == windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<WindowData>> windows_snapshot() {
  std::lock_guard lock(windows_mutex);
  std::vector<std::shared_ptr<WindowData>> out;
  for (auto& [id, w] : windows) out.push_back(w);
  return out;
}

// Runs op with the live window on the main thread.
Status with_window(App app, std::uint64_t id, const std::function<Status(WindowData&)>& op) {
  // The task owns a copy: after a timed-out wait it may still run, after this returns.
  return to_status(call_on_main_result<std::monostate>(app, [id, op]() -> Result<std::monostate> {
           auto w = find_window(id);
           if (!w || w->window == nullptr) return fail("window is gone");
           auto st = op(*w);
           if (!st) return fail(st.error());
           return std::monostate{};
         }));
}

// One GTK call on the live window, on the main thread.
Status window_op(App app, Window window, void (*op)(GtkWindow*)) {
  return with_window(app, window.id, [op](WindowData& w) -> Status {
    op(w.window);
    return {};
  });
}

}  // namespace gtk

using gtk::WindowData;
using gtk::with_window;

Result<Window> create_window(App app, WindowConfig config) {
  auto cfg = std::make_shared<WindowConfig>(std::move(config));
  return gtk::call_on_main_result<Window>(app, [app, cfg] { return gtk::create_on_main(app, std::move(*cfg)); });
}

std::optional<Window> window_by_label(App, const std::string& label) {
  std::lock_guard lock(gtk::windows_mutex);
  for (auto& [id, w] : gtk::windows)
    if (w->config.label == label && w->window != nullptr) return Window{id};
  return std::nullopt;
}

std::vector<Window> windows(App) {
  std::lock_guard lock(gtk::windows_mutex);
  std::vector<Window> out;
  for (auto& [id, w] : gtk::windows)
    if (w->window != nullptr) out.push_back(Window{id});
  return out;
}

std::string label(App, Window window) {
  auto w = gtk::find_window(window.id);
  return w ? w->config.label : std::string();
}

WebView webview(App, Window window) { return WebView{window.id}; }

std::string webview_label(App app, WebView view) { return label(app, Window{view.id}); }

// GTK forgets where a window was once it is unmapped, and the window manager
// would place it anew: a window hidden to the tray comes back where it was.
Status show(App app, Window window) {
  return with_window(app, window.id, [](WindowData& w) -> Status {
    if (w.hidden_at && !gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      gtk_window_move(w.window, w.hidden_at->x, w.hidden_at->y);
      gtk_window_resize(w.window, w.hidden_at->width, w.hidden_at->height);
    }
    gtk_widget_show(GTK_WIDGET(w.window));
    return {};
  });
}

Status hide(App app, Window window) {
  return with_window(app, window.id, [](WindowData& w) -> Status {
    if (gtk_widget_get_visible(GTK_WIDGET(w.window))) {
      Rect r{};
      gtk_window_get_position(w.window, &r.x, &r.y);
      gtk_window_get_size(w.window, &r.width, &r.height);
      w.hidden_at = r;
    }
    gtk_widget_hide(GTK_WIDGET(w.window));
    return {};
  });
}

Status minimize(App app, Window window) { return gtk::window_op(app, window, gtk_window_iconify); }
Status unminimize(App app, Window window) { return gtk::window_op(app, window, gtk_window_deiconify); }
Status maximize(App app, Window window) { return gtk::window_op(app, window, gtk_window_maximize); }
Status unmaximize(App app, Window window) { return gtk::window_op(app, window, gtk_window_unmaximize); }
Status destroy(App app, Window window) {
  return gtk::window_op(app, window, [](GtkWindow* w) { gtk_widget_destroy(GTK_WIDGET(w)); });
}

Status raise_and_focus(App app, Window window) {
  return with_window(app, window.id, [](WindowData& w) -> Status {
    gtk_window_present_with_time(w.window, gtk::user_time(w.window));
    return {};
  });
}

Status set_decorations(App app, Window window, bool on) {
  return with_window(app, window.id, [on](WindowData& w) -> Status {
    gtk_window_set_decorated(w.window, on);
    return {};
  });
}

Status set_background(App app, Window window, Rgba c) {
  return with_window(app, window.id, [c](WindowData& w) -> Status {
    GdkRGBA bg{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
    webkit_web_view_set_background_color(w.view, &bg);
    return {};
  });
}

Status set_always_on_top(App app, Window window, bool on) {
  return with_window(app, window.id, [on](WindowData& w) -> Status {
    gtk_window_set_keep_above(w.window, on);
    return {};
  });
}

Result<bool> is_maximized(App app, Window window) {
  return gtk::call_on_main_result<bool>(app, [id = window.id]() -> Result<bool> {
    auto w = gtk::find_window(id);
    if (!w || w->window == nullptr) return fail("window is gone");
    return static_cast<bool>(gtk_window_is_maximized(w->window));
  });
}

// Wayland lets no program place its own windows: there the compositor does.
static bool can_place_windows(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
#else
  (void)window;
  return false;
#endif
}

std::vector<Rect> monitors(App app) {
  auto out = gtk::call_on_main_result<std::vector<Rect>>(app, []() -> Result<std::vector<Rect>> {
    std::vector<Rect> list;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle g{};
      gdk_monitor_get_geometry(monitor, &g);
      Rect r{g.x, g.y, g.width, g.height};
      // The primary monitor first: a window that does not fit opens there.
      if (monitor == primary) list.insert(list.begin(), r);
      else list.push_back(r);
    }
    return list;
  });
  return out.value_or(std::vector<Rect>{});
}

Result<WindowPlacement> placement(App app, Window window) {
  return gtk::call_on_main_result<WindowPlacement>(app, [id = window.id]() -> Result<WindowPlacement> {
    auto w = gtk::find_window(id);
    if (!w || w->window == nullptr) return fail("window is gone");
    WindowPlacement out;
    out.maximized = w->maximized;
    out.positioned = can_place_windows(w->window);
    if (!gtk_widget_get_visible(GTK_WIDGET(w->window)) && w->hidden_at && !w->maximized) {
      out.rect = *w->hidden_at;
    } else if (w->normal_at) {
      out.rect = *w->normal_at;
    } else {
      gtk_window_get_position(w->window, &out.rect.x, &out.rect.y);
      gtk_window_get_size(w->window, &out.rect.width, &out.rect.height);
    }
    return out;
  });
}

Status set_placement(App app, Window window, const WindowPlacement& place) {
  return with_window(app, window.id, [place](WindowData& w) -> Status {
    bool placed = place.positioned && can_place_windows(w.window);
    if (placed) {
      gtk_window_move(w.window, place.rect.x, place.rect.y);
    } else {
      gtk_window_set_position(w.window, GTK_WIN_POS_CENTER);
    }
    gtk_window_resize(w.window, place.rect.width, place.rect.height);
    w.normal_at = place.rect;
    w.hidden_at.reset();
    if (place.maximized) gtk_window_maximize(w.window);
    else gtk_window_unmaximize(w.window);
    return {};
  });
}

}  // namespace shell
