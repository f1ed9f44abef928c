// Windows and their web views on GTK 3 + WebKitGTK: creation, the handlers the
// program attaches, window operations, and host-side moving and resizing of
// the frameless window (WebKitGTK ignores app-region: drag).
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "shell/gtk/backend.hpp"
#include "shell/gtk/webview.hpp"

namespace shell {
namespace gtk {
namespace {

const std::string local_scheme(local_page_scheme);

std::mutex windows_mutex;  // guards the map; GTK objects are touched on the main thread only
std::map<std::uint64_t, std::shared_ptr<WindowData>> windows;
std::atomic<std::uint64_t> next_window_id{1};

App handle_of(WindowData* w) { return App{w->core}; }

// ---------------------------------------------------------------- local page

void serve_local_page(WebKitURISchemeRequest* request, gpointer p) {
  auto* d = static_cast<AppData*>(p);
  std::string path = webkit_uri_scheme_request_get_path(request);
  const std::string* page = nullptr;
  if (path == "/index.html" || path == "/") page = &d->context.local_page_html;
  if (path == "/offline.html") page = &d->context.offline_page_html;
  if (page == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = g_bytes_new(page->data(), page->size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page->size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

std::string resolve_url(const std::string& url) {
  if (url.find("://") != std::string::npos) return url;
  return local_scheme + "://localhost/" + url;
}

// ---------------------------------------------------------------- web view events

NavigationAction navigation_action(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return {uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE};
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // A new window is decided in on_create, which every pop-up reaches
  // (window.open skips this decision altogether).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (w->config.on_navigation && w->config.on_navigation(navigation_action(nav)) == NavigationDecision::Cancel) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// A page asks for a new window: the program decides where the address goes;
// the answer is always no second window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (w->config.on_new_window) w->config.on_new_window(navigation_action(action));
  return nullptr;
}

void emit_page_load(WindowData* w, PageLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(w->view);
  std::string url = uri != nullptr ? uri : "";
  WebView view{w->id};
  if (w->config.on_page_load) w->config.on_page_load(view, url, event);
  auto& d = data(handle_of(w));
  if (d.builder.on_page_load) d.builder.on_page_load(handle_of(w), view, url, event);
}

// Loads the navigation that waited for the first page, once.
void load_deferred(WindowData* w) {
  w->first_load_done = true;
  if (!w->deferred_url || w->view == nullptr) return;
  auto url = std::move(*w->deferred_url);
  w->deferred_url.reset();
  webkit_web_view_load_uri(w->view, url.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (event == WEBKIT_LOAD_STARTED) emit_page_load(w, PageLoadEvent::Started);
  // The web view's address is the new page's only from here on.
  if (event == WEBKIT_LOAD_COMMITTED) emit_page_load(w, PageLoadEvent::Committed);
  if (event == WEBKIT_LOAD_FINISHED) {
    emit_page_load(w, PageLoadEvent::Finished);
    if (!w->first_load_done) load_deferred(w);
  }
}

LoadFailure load_failure(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return LoadFailure::Cancelled;
  // Refused by the policy (a cancelled navigation, a download) or by a plug-in:
  // the page the user sees is still there.
  if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
      error->domain == WEBKIT_DOWNLOAD_ERROR)
    return LoadFailure::Cancelled;
  if (error->domain == WEBKIT_NETWORK_ERROR || error->domain == G_RESOLVER_ERROR || error->domain == G_IO_ERROR ||
      error->domain == G_TLS_ERROR)
    return LoadFailure::Network;
  // The network process reports some transport failures in libsoup's domain.
  if (g_str_has_prefix(g_quark_to_string(error->domain), "soup")) return LoadFailure::Network;
  return LoadFailure::Other;
}

// The top document's load failed; the program may put a page of its own there
// instead of the web view's error text.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (!w->config.on_load_failed || error == nullptr) return FALSE;
  return w->config.on_load_failed(WebView{w->id}, failing_uri != nullptr ? failing_uri : "", load_failure(error))
             ? TRUE
             : FALSE;
}

constexpr guint first_load_wait_ms = 1500;

gboolean deferred_timeout(gpointer p) {
  if (auto w = find_window(GPOINTER_TO_SIZE(p)); w && !w->first_load_done) load_deferred(w.get());
  return G_SOURCE_REMOVE;
}

void load(WindowData& w, const std::string& url) {
  if (w.first_load_done) return webkit_web_view_load_uri(w.view, url.c_str());
  if (!w.deferred_url) g_timeout_add(first_load_wait_ms, deferred_timeout, GSIZE_TO_POINTER(w.id));
  w.deferred_url = url;  // the latest request wins
}

// ---------------------------------------------------------------- window events

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  WindowEvent ev{WindowEventKind::CloseRequested};
  auto& d = data(handle_of(w));
  if (d.builder.on_window_event) d.builder.on_window_event(handle_of(w), Window{w->id}, ev);
  return ev.prevent_close ? TRUE : FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  WindowEvent ev{WindowEventKind::Focused, event->in != 0};
  auto& d = data(handle_of(w));
  if (d.builder.on_window_event) d.builder.on_window_event(handle_of(w), Window{w->id}, ev);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  w->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  w->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  w->window = nullptr;
  w->view = nullptr;
  std::lock_guard lock(windows_mutex);
  windows.erase(w->id);  // the signal closure still holds its own reference
}

// ---------------------------------------------------------------- frameless moving and resizing

// The resize edge under a point, or none.
std::optional<GdkWindowEdge> edge_at(WindowData* w, double x, double y) {
  if (!w->config.resizable || w->maximized) return std::nullopt;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view));
  const auto& bar = w->config.title_bar;
  // A press on one of the page's bar buttons belongs to the button.
  if (y < bar.height && x >= width - bar.buttons_width) return std::nullopt;
  int b = bar.resize_border;
  bool left = x < b, right = x >= width - b, top = y < b, bottom = y >= height - b;
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  if (right) return GDK_WINDOW_EDGE_EAST;
  return std::nullopt;
}

bool in_drag_bar(WindowData* w, double x, double y) {
  const auto& bar = w->config.title_bar;
  if (bar.height <= 0) return false;
  int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
  return y >= 0 && y < bar.height && x >= 0 && x < width - bar.buttons_width;
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    if (auto edge = edge_at(w, event->x, event->y)) {
      gtk_window_begin_resize_drag(w->window, *edge, static_cast<gint>(event->button),
                                   static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
      return TRUE;
    }
  }
  if (!in_drag_bar(w, event->x, event->y)) return FALSE;
  if (event->type == GDK_2BUTTON_PRESS) {
    w->pending_move.reset();
    if (w->maximized) gtk_window_unmaximize(w->window);
    else gtk_window_maximize(w->window);
    return TRUE;
  }
  if (event->type == GDK_BUTTON_PRESS) {
    w->pending_move = WindowData::Press{event->x, event->y, event->x_root, event->y_root, event->time};
    return TRUE;
  }
  return TRUE;  // the third press of a triple click: nothing
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (event->button != GDK_BUTTON_PRIMARY || !w->pending_move) return FALSE;
  w->pending_move.reset();
  return TRUE;
}

// Starts the window move once a title-bar press has travelled far enough.
bool continue_move(WindowData* w, GtkWidget* widget, GdkEventMotion* event) {
  if (!w->pending_move) return false;
  if ((event->state & GDK_BUTTON1_MASK) == 0) {
    w->pending_move.reset();
    return false;
  }
  auto press = *w->pending_move;
  if (!gtk_drag_check_threshold(widget, static_cast<gint>(press.x), static_cast<gint>(press.y),
                                static_cast<gint>(event->x), static_cast<gint>(event->y)))
    return true;
  w->pending_move.reset();
  gtk_window_begin_move_drag(w->window, GDK_BUTTON_PRIMARY, static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), event->time);
  return true;
}

// Shows the resize cursor over the edges.
gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer p) {
  auto* w = static_cast<WindowData*>(p);
  if (continue_move(w, widget, event)) return TRUE;
  auto edge = edge_at(w, event->x, event->y);
  if (edge == w->cursor_edge) return FALSE;
  w->cursor_edge = edge;
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window == nullptr) return FALSE;
  static const std::map<GdkWindowEdge, const char*> names = {
      {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize"}, {GDK_WINDOW_EDGE_NORTH, "n-resize"},
      {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize"}, {GDK_WINDOW_EDGE_WEST, "w-resize"},
      {GDK_WINDOW_EDGE_EAST, "e-resize"},        {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize"},
      {GDK_WINDOW_EDGE_SOUTH, "s-resize"},       {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize"}};
  GdkCursor* cursor = edge ? gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), names.at(*edge)) : nullptr;
  gdk_window_set_cursor(gdk_window, cursor);  // null: the web view's own cursor again
  if (cursor != nullptr) g_object_unref(cursor);
  return edge.has_value();
}

// ---------------------------------------------------------------- building

WebKitWebContext* make_context(AppData& d, const WindowConfig& config) {
  auto dir = config.data_dir.string();
  auto cache = (config.data_dir / "cache").string();
  auto* manager = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                                  cache.c_str(), nullptr);
  auto* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // Keeps the disk cache, so a start or a Refresh does not fetch the whole web
  // app again, with smaller memory caches than a browser's.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  auto cookies_file = (config.data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_web_context_register_uri_scheme(context, local_scheme.c_str(), serve_local_page, &d, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_local(security, local_scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, local_scheme.c_str());
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
  return context;
}

bool has_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

WebKitWebView* make_view(WebKitWebContext* context, const WindowConfig& config) {
  auto* content = webkit_user_content_manager_new();
  for (const auto& s : config.scripts) {
    auto* script = webkit_user_script_new(
        s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  auto* settings = webkit_settings_new();
  if (!config.user_agent.empty()) webkit_settings_set_user_agent(settings, config.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // Without a GPU, accelerated compositing only costs memory (a software GL
  // context per page) and buys no smoothness.
  if (!has_gpu()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
             config.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  return view;
}

void connect_window(WindowData* w) {
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w);
  g_signal_connect(w->view, "button-press-event", G_CALLBACK(on_button_press), w);
  g_signal_connect(w->view, "button-release-event", G_CALLBACK(on_button_release), w);
  g_signal_connect(w->view, "motion-notify-event", G_CALLBACK(on_motion), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus), w);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus), w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(on_window_state), w);
  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
}

Result<Window> create_on_main(App app, WindowConfig config) {
  auto& d = data(app);
  auto w = std::make_shared<WindowData>();
  w->id = next_window_id++;
  w->core = app.core;
  w->config = std::move(config);
  auto* context = make_context(d, w->config);
  w->view = make_view(context, w->config);
  g_object_unref(context);
  w->window = GTK_WINDOW(gtk_application_window_new(d.application));
  gtk_window_set_title(w->window, w->config.title.c_str());
  gtk_window_set_default_size(w->window, w->config.width, w->config.height);
  gtk_window_set_resizable(w->window, w->config.resizable);
  gtk_window_set_decorated(w->window, w->config.decorations);
  gtk_widget_set_app_paintable(GTK_WIDGET(w->window), FALSE);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));
  connect_window(w.get());
  {
    std::lock_guard lock(windows_mutex);
    windows[w->id] = w;
  }
  webkit_web_view_load_uri(w->view, resolve_url(w->config.url).c_str());
  if (w->config.visible) gtk_widget_show(GTK_WIDGET(w->window));
  return Window{w->id};
}

}  // namespace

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

#define WINDOW_OP(name, body)                                                           \
  Status name(App app, Window window) {                                                 \
    return with_window(app, window.id, [](WindowData& w) -> Status { body; return {}; }); \
  }

WINDOW_OP(show, gtk_widget_show(GTK_WIDGET(w.window)))
WINDOW_OP(hide, gtk_widget_hide(GTK_WIDGET(w.window)))
WINDOW_OP(minimize, gtk_window_iconify(w.window))
WINDOW_OP(unminimize, gtk_window_deiconify(w.window))
WINDOW_OP(maximize, gtk_window_maximize(w.window))
WINDOW_OP(unmaximize, gtk_window_unmaximize(w.window))
WINDOW_OP(destroy, gtk_widget_destroy(GTK_WIDGET(w.window)))
#undef WINDOW_OP

Status raise_and_focus(App app, Window window) {
  return with_window(app, window.id, [](WindowData& w) -> Status {
    // The time of the user's last event lets the window manager give us the focus.
    guint32 time = gtk_get_current_event_time();
    gtk_window_present_with_time(w.window, time != GDK_CURRENT_TIME ? time : g_get_monotonic_time() / 1000);
    return {};
  });
}

Status set_decorations(App app, Window window, bool on) {
  return with_window(app, window.id, [on](WindowData& w) -> Status {
    gtk_window_set_decorated(w.window, on);
    return {};
  });
}

Status set_shadow(App app, Window window, bool) {
  // An undecorated GTK window draws no frame of its own; the window manager's
  // compositor, where there is one, gives it its shadow.
  return with_window(app, window.id, [](WindowData&) -> Status { return {}; });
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

Result<bool> is_minimized(App app, Window window) {
  return gtk::call_on_main_result<bool>(app, [id = window.id]() -> Result<bool> {
    auto w = gtk::find_window(id);
    if (!w || w->window == nullptr) return fail("window is gone");
    return w->minimized;
  });
}

Status set_opacity(App app, Window window, double value) {
  return with_window(app, window.id, [value](WindowData& w) -> Status {
    if (value >= 1.0) {
      gtk_widget_set_opacity(GTK_WIDGET(w.window), 1.0);  // needs no compositor
      return {};
    }
    if (!gdk_screen_is_composited(gtk_widget_get_screen(GTK_WIDGET(w.window))))
      return fail("set_opacity: the desktop has no compositor");
    gtk_widget_set_opacity(GTK_WIDGET(w.window), value);
    return {};
  });
}

Status navigate(App app, WebView view, const std::string& url) {
  return with_window(app, view.id, [url](WindowData& w) -> Status {
    gtk::load(w, gtk::resolve_url(url));
    return {};
  });
}

Status eval(App app, WebView view, const std::string& script) {
  return with_window(app, view.id, [script](WindowData& w) -> Status {
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return {};
  });
}

namespace {

struct EvalJob {
  std::function<void(Result<std::string>)> done;
};

void finish_eval(GObject* view, GAsyncResult* result, gpointer p) {
  std::unique_ptr<EvalJob> job(static_cast<EvalJob*>(p));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    std::string text = error != nullptr ? error->message : "no value";
    if (error != nullptr) g_error_free(error);
    job->done(fail("eval: " + text));
    return;
  }
  std::string out;
  if (!jsc_value_is_null(value) && !jsc_value_is_undefined(value)) {
    char* text = jsc_value_to_string(value);
    out = text != nullptr ? text : "";
    g_free(text);
  }
  g_object_unref(value);
  job->done(std::move(out));
}

}  // namespace

Status eval_for_result(App app, WebView view, const std::string& script,
                       std::function<void(Result<std::string>)> done) {
  auto shared_done = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  auto start = [id = view.id, script, shared_done]() -> Status {
    auto w = gtk::find_window(id);
    if (!w || w->view == nullptr) return fail("eval: window is gone");
    auto* job = new EvalJob{std::move(*shared_done)};
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, finish_eval, job);
    return {};
  };
  auto out = std::make_shared<Status>(fail("eval: no answer"));
  auto st = gtk::call_on_main(app, [out, start] { *out = start(); });
  if (!st) return fail("eval: " + st.error());
  return *out;
}

}  // namespace shell
