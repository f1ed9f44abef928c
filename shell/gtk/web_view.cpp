// The web view of a window: its profile and settings, and the events it
// reports to the program (navigations, pop-ups, page loads, failed loads).
#include <cstdio>
#include <filesystem>

#include "shell/common/url.hpp"
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell {
namespace gtk {
namespace {


NavigationAction navigation_action(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return {uri != nullptr ? uri : "", webkit_navigation_action_is_user_gesture(action) != FALSE};
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          WindowData* w) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  // A new window is decided in on_create, which every pop-up reaches
  // (window.open skips this decision altogether).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto action = navigation_action(nav);
  w->last_navigation = action;
  remember_navigation(*w, action);
  if (w->config.events.on_navigation && w->config.events.on_navigation(action) == NavigationDecision::Cancel) {
    w->last_navigation = {};  // the program has dealt with it: a failure it causes hands nothing on
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Without the engine's rule the limit is kept here, before the request
  // leaves (a redirect asks again). The engine does not say here whether a
  // frame or the top document asks, so a frame is held to the same sites.
  if (!w->rules_in_force && !top_level_allowed(w->config.web_view.top_level_sites, action.url)) {
    webkit_policy_decision_ignore(decision);
    if (w->config.events.on_top_level_refused) w->config.events.on_top_level_refused(action);
    return TRUE;
  }
  return FALSE;
}

// A page asks for a new window: the program decides where the address goes;
// the answer is always no second window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, WindowData* w) {
  if (w->config.events.on_new_window) w->config.events.on_new_window(navigation_action(action));
  return nullptr;
}

void emit_page_load(WindowData* w, PageLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(w->view);
  std::string url = uri != nullptr ? uri : "";
  WebView view{w->id};
  if (w->config.events.on_page_load) w->config.events.on_page_load(view, url, event);
  auto& d = data(handle_of(w));
  if (d.builder.on_page_load) d.builder.on_page_load(handle_of(w), view, url, event);
}

// The first page is over (painted, or waited for long enough).
void first_page_shown(WindowData* w) {
  w->first_load.page_shown = true;
  load_waiting(w);
}

// Stops a top-level load the sites do not allow. The engine's rule or the
// navigation's own check already refuses it before its request leaves; this
// is the last line behind them.
bool stop_if_refused(WindowData* w) {
  const char* uri = webkit_web_view_get_uri(w->view);
  if (uri == nullptr || top_level_allowed(w->config.web_view.top_level_sites, uri)) return false;
  webkit_web_view_stop_loading(w->view);
  return true;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, WindowData* w) {
  if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) && stop_if_refused(w)) return;
  if (event == WEBKIT_LOAD_STARTED) emit_page_load(w, PageLoadEvent::Started);
  // The web view's address is the new page's only from here on.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->page_ended = false;  // a live process drew this page
    w->retried_cancelled = false;
    emit_page_load(w, PageLoadEvent::Committed);
  }
  if (event == WEBKIT_LOAD_FINISHED) {
    emit_page_load(w, PageLoadEvent::Finished);
    if (!w->first_load.page_shown) first_page_shown(w);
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
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, WindowData* w) {
  std::string failed = failing_uri != nullptr ? failing_uri : "";
  if (!top_level_allowed(w->config.web_view.top_level_sites, failed)) {
    NavigationAction refused{failed, w->last_navigation.url == failed && w->last_navigation.user_gesture};
    if (w->config.events.on_top_level_refused) w->config.events.on_top_level_refused(refused);
    return TRUE;  // the page stays as it was, with no error page over it
  }
  // The engine at times reports a certificate it refused as a cancelled
  // transfer, without its TLS signal: one more try of the same address tells
  // a refused certificate from a lost network.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) && !w->retried_cancelled &&
      g_str_has_prefix(failed.c_str(), "https:")) {
    w->retried_cancelled = true;
    webkit_web_view_load_uri(w->view, failed.c_str());
    return TRUE;
  }
  if (!w->config.events.on_load_failed || error == nullptr) return FALSE;
  return w->config.events.on_load_failed(WebView{w->id}, failing_uri != nullptr ? failing_uri : "", load_failure(error))
             ? TRUE
             : FALSE;
}

// Takes the time it is given (the certificate's getters hand over their own).
std::optional<std::int64_t> seconds(GDateTime* given) {
  g_autoptr(GDateTime) time = given;
  if (time == nullptr) return std::nullopt;
  return g_date_time_to_unix(time);
}

// The site's certificate could not be trusted (an expired one, one not valid
// yet, an unknown issuer): the program says so in its own page, which offers
// no way past the check.
gboolean on_tls_errors(WebKitWebView*, gchar* failing_uri, GTlsCertificate* certificate, GTlsCertificateFlags flags,
                       WindowData* w) {
  if (!w->config.events.on_certificate_failed) return FALSE;
  std::string url = failing_uri != nullptr ? failing_uri : "";
  CertificateProblem problem;
  auto parts = parse_url(url);
  problem.host = parts ? parts->host : "";
  problem.expired = (flags & G_TLS_CERTIFICATE_EXPIRED) != 0;
  problem.not_yet_valid = (flags & G_TLS_CERTIFICATE_NOT_ACTIVATED) != 0;
  problem.unknown_issuer = (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) != 0;
  if (certificate != nullptr) {
    problem.not_before = seconds(g_tls_certificate_get_not_valid_before(certificate));
    problem.not_after = seconds(g_tls_certificate_get_not_valid_after(certificate));
  }
  problem.now = g_get_real_time() / G_USEC_PER_SEC;
  return w->config.events.on_certificate_failed(WebView{w->id}, url, problem) ? TRUE : FALSE;
}

// The page's process is gone: the view keeps its last picture until a load
// starts a new one.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, WindowData* w) {
  w->page_ended = true;
  // The next process starts answering afresh; the program learns of the end below.
  forget_pings(*w);
  w->engine_unresponsive = w->page_unresponsive = false;
  PageProcessEnd end = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? PageProcessEnd::OutOfMemory
                       : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? PageProcessEnd::ByProgram
                                                                          : PageProcessEnd::Crashed;
  if (w->config.events.on_page_process_ended) w->config.events.on_page_process_ended(WebView{w->id}, end);
}

void on_responsive_changed(GObject*, GParamSpec*, WindowData* w) {
  w->engine_unresponsive = webkit_web_view_get_is_web_process_responsive(w->view) == FALSE;
  tell_responsiveness(*w);
}

constexpr guint first_load_wait_ms = 1500;

gboolean deferred_timeout(std::uint64_t window) {
  if (auto w = find_window(window); w && !w->first_load.page_shown) first_page_shown(w.get());
  return G_SOURCE_REMOVE;
}


// Memory-pressure limits for the web and network processes. Past a third of
// the limit a process drops its caches, past half it also collects garbage
// hard; nothing is ever killed. The web app in steady use stays below the
// first threshold, so these only take back what Refreshes and long days let
// grow (the library's default limit is the whole machine's memory).
constexpr guint web_process_memory_limit_mb = 384;
constexpr guint network_process_memory_limit_mb = 128;

WebKitMemoryPressureSettings* memory_pressure(guint limit_mb) {
  auto* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit_mb);
  return settings;
}

WebKitWebContext* make_context(AppData& d, const WindowConfig& config) {
  auto dir = config.web_view.data_dir.string();
  auto cache = (config.web_view.data_dir / "cache").string();
  g_autoptr(WebKitMemoryPressureSettings) network_pressure = memory_pressure(network_process_memory_limit_mb);
  webkit_website_data_manager_set_memory_pressure_settings(network_pressure);  // before the manager exists
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  g_autoptr(WebKitMemoryPressureSettings) web_pressure = memory_pressure(web_process_memory_limit_mb);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                                  "memory-pressure-settings", web_pressure, nullptr));
  // Keeps the disk cache, so a start or a Refresh does not fetch the whole web
  // app again, with smaller memory caches than a browser's.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  auto cookies_file = (config.web_view.data_dir / "cookies.sqlite").string();
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                               cookies_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  register_local_pages(context, d);
  connect<&on_download_started>(context, "download-started", nullptr);
  return context;
}

// Which window's which message handler a signal connection serves. The
// window is looked up again by id, so a message that comes after the window
// has gone does nothing.
struct MessageTarget {
  std::uint64_t window;
  std::size_t handler;
};

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, MessageTarget* target) {
  auto w = find_window(target->window);
  if (!w || target->handler >= w->config.web_view.message_handlers.size()) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  g_autofree char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  const auto& handler = w->config.web_view.message_handlers[target->handler];
  // A trusted press on a bar button that the user's press did not land on:
  // the page drew the button somewhere else (restyled, scaled, moved).
  if (handler.title_bar_only && w->last_input_kind != WindowData::Input::BarButtonPress &&
      w->last_input_kind != WindowData::Input::Key) {
    std::fprintf(stderr, "[webview] title bar: %s with no press on its buttons, dropped\n", message.c_str());
    return;
  }
  // A copy: the handler may close the window, and its config with it.
  auto on_message = handler.on_message;
  if (on_message) on_message(message);
}

// Connected before the name is registered, so no message finds no listener.
void register_message_handlers(WindowData* w) {
  auto* content = webkit_web_view_get_user_content_manager(w->view);
  for (std::size_t i = 0; i < w->config.web_view.message_handlers.size(); ++i) {
    const auto& h = w->config.web_view.message_handlers[i];
    auto signal = "script-message-received::" + h.name;
    connect_owned<&on_script_message>(content, signal.c_str(), std::make_unique<MessageTarget>(w->id, i));
    if (!webkit_user_content_manager_register_script_message_handler_in_world(content, h.name.c_str(),
                                                                              h.world.c_str()))
      std::fprintf(stderr, "[webview] message handler %s: already registered\n", h.name.c_str());
  }
}

bool has_gpu() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

WebKitWebView* make_view(WebKitWebContext* context, const WindowConfig& config) {
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  for (const auto& s : config.web_view.scripts) {
    auto frames = s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    g_autoptr(WebKitUserScript) script = s.world.empty()
                       ? webkit_user_script_new(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                nullptr, nullptr)
                       : webkit_user_script_new_for_world(s.source.c_str(), frames,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                          s.world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  }
  for (const auto& s : config.web_view.style_sheets) {
    g_autoptr(WebKitUserStyleSheet) sheet = webkit_user_style_sheet_new(
        s.source.c_str(), s.all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, sheet);
  }
  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  if (!config.web_view.user_agent.empty()) webkit_settings_set_user_agent(settings, config.web_view.user_agent.c_str());
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // A single-page program never goes back: a page kept for Back (the local
  // page, the page before a Refresh) is memory held for nothing.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Without a GPU, accelerated compositing only costs memory (a software GL
  // context per page) and buys no smoothness.
  if (!has_gpu()) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  GdkRGBA bg{config.background.r / 255.0, config.background.g / 255.0, config.background.b / 255.0,
             config.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  return view;
}

}  // namespace

void load(WindowData& w, const std::string& url) {
  if (!w.first_load.holds()) return webkit_web_view_load_uri(w.view, url.c_str());
  if (!w.first_load.page_shown && !w.first_load.url)
    g_timeout_add(first_load_wait_ms, callback<&deferred_timeout>(), to_pointer(w.id));
  w.first_load.url = url;  // the latest request wins
}

void load_waiting(WindowData* w) {
  if (w->first_load.holds() || !w->first_load.url || w->view == nullptr) return;
  auto url = std::move(*w->first_load.url);
  w->first_load.url.reset();
  webkit_web_view_load_uri(w->view, url.c_str());
}

WebKitWebView* make_web_view(AppData& d, const WindowConfig& config) {
  g_autoptr(WebKitWebContext) context = make_context(d, config);
  return make_view(context, config);
}

void connect_web_view(WindowData* w) {
  connect<&on_decide_policy>(w->view, "decide-policy", w);
  connect<&on_load_changed>(w->view, "load-changed", w);
  connect<&on_create>(w->view, "create", w);
  connect<&on_load_failed>(w->view, "load-failed", w);
  connect<&on_tls_errors>(w->view, "load-failed-with-tls-errors", w);
  register_message_handlers(w);
  install_top_level_sites(w);
  connect<&on_web_process_terminated>(w->view, "web-process-terminated", w);
  connect<&on_responsive_changed>(w->view, "notify::is-web-process-responsive", w);
}

}  // namespace gtk

using gtk::WindowData;
using gtk::with_window;

Status navigate(App app, WebView view, const std::string& url) {
  return with_window(app, view.id, [url](WindowData& w) -> Status {
    gtk::load(w, gtk::resolve_url(url));
    return {};
  });
}

Status reload(App app, WebView view) {
  return with_window(app, view.id, [](WindowData& w) -> Status {
    if (webkit_web_view_get_uri(w.view) != nullptr) webkit_web_view_reload(w.view);
    else webkit_web_view_load_uri(w.view, gtk::resolve_url(w.config.web_view.url).c_str());
    return {};
  });
}

Status end_page_process(App app, WebView view) {
  return with_window(app, view.id, [](WindowData& w) -> Status {
    webkit_web_view_terminate_web_process(w.view);
    return {};
  });
}

Status disable_hardware_acceleration(App app, WebView view) {
  return with_window(app, view.id, [](WindowData& w) -> Status {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(w.view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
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

Status set_zoom(App app, WebView view, double level) {
  return with_window(app, view.id, [level](WindowData& w) -> Status {
    webkit_web_view_set_zoom_level(w.view, level);
    return {};
  });
}

// The same dialog as the page's own window.print().
Status print(App app, WebView view) {
  return with_window(app, view.id, [](WindowData& w) -> Status {
    g_autoptr(WebKitPrintOperation) operation = webkit_print_operation_new(w.view);
    webkit_print_operation_run_dialog(operation, w.window);
    return {};
  });
}

}  // namespace shell
