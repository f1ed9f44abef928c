/*
 * Plays the desktop's windows and web views by editing WindowRecord entries in the shared world,
 * under its mutex. A change to a window goes through with_window, which logs the call, returns an
 * injected failure if there is one, looks for a live window and only then runs the small lambda on
 * its record. So a call on a missing or destroyed window is logged and then fails, with nothing
 * changed. The lambdas may capture locals by reference because they run before with_window
 * returns. A refused navigation is the one thing here that is queued for the main thread.
 */
#include "shell/fake/world.hpp"

#include <cstdio>

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- windows

Result<Window> create_window(App app, WindowConfig config) {
  // Runs before anything is stored, so an injected failure uses up no id and leaves no record.
  // Labels are not checked for duplicates: find_label gives the live window with the lowest id.
  auto st = call(app, "create_window", config.label);
  if (!st) return fail(st.error());
  Lock lock(world().mutex);
  Window w{world().next_id++};
  fake::WindowRecord rec;
  rec.window = w;
  rec.visible = config.visible;
  rec.decorations = config.decorations;
  rec.background = config.background;
  rec.url = config.web_view.url;
  rec.placement = WindowPlacement{Rect{0, 0, config.width, config.height}, false, false};
  // Moved last, since the lines above still read from config.
  rec.config = std::move(config);
  world().windows[w.id] = std::move(rec);
  return w;
}

// Neither logged nor open to injected failures; a retired application simply finds no window.
std::optional<Window> window_by_label(App app, const std::string& label) {
  if (!current(app)) return std::nullopt;
  Lock lock(world().mutex);
  if (auto* rec = find_label(label)) return rec->window;
  return std::nullopt;
}

std::vector<Window> windows(App app) {
  std::vector<Window> out;
  if (!current(app)) return out;
  Lock lock(world().mutex);
  for (auto& [id, rec] : world().windows)
    if (!rec.destroyed) out.push_back(rec.window);
  return out;
}

// Still answers for a destroyed window, whose record stays in the map; an unknown id gives "?".
std::string label(App, Window window) { return label_of(window); }

// A web view shares its window's id, which is why the web view operations can look up
// Window{v.id}.
WebView webview(App, Window window) { return WebView{window.id}; }

std::string webview_label(App, WebView view) { return label_of(Window{view.id}); }

Status set_decorations(App app, Window w, bool on) {
  return with_window(app, "set_decorations", w, [&](auto& r) { r.decorations = on; }, on ? "on" : "off");
}
Status set_background(App app, Window w, Rgba c) {
  return with_window(app, "set_background", w, [&](auto& r) { r.background = c; });
}
Status set_always_on_top(App app, Window w, bool on) {
  return with_window(app, "set_always_on_top", w, [&](auto& r) { r.always_on_top = on; }, on ? "on" : "off");
}
Status show(App app, Window w) {
  return with_window(app, "show", w, [](auto& r) { r.visible = true; });
}
Status hide(App app, Window w) {
  return with_window(app, "hide", w, [](auto& r) { r.visible = false; r.focused = false; });
}
Status minimize(App app, Window w) {
  return with_window(app, "minimize", w, [](auto& r) { r.minimized = true; });
}
Status unminimize(App app, Window w) {
  return with_window(app, "unminimize", w, [](auto& r) { r.minimized = false; });
}
Status maximize(App app, Window w) {
  return with_window(app, "maximize", w, [](auto& r) { r.maximized = true; });
}
Status unmaximize(App app, Window w) {
  return with_window(app, "unmaximize", w, [](auto& r) { r.maximized = false; });
}
Result<bool> is_maximized(App app, Window w) {
  bool out = false;
  auto st = with_window(app, "is_maximized", w, [&](auto& r) { out = r.maximized; });
  if (!st) return fail(st.error());
  return out;
}
Status raise_and_focus(App app, Window w) {
  return with_window(app, "raise_and_focus", w, [](auto& r) { r.focused = true; });
}
Status reload(App app, WebView v) {
  return with_window(app, "reload", Window{v.id}, [](auto& r) { ++r.reloads; });
}
Status end_page_process(App app, WebView v) {
  return with_window(app, "end_page_process", Window{v.id}, [](auto& r) { ++r.ended_processes; });
}
Status disable_hardware_acceleration(App app, WebView v) {
  return with_window(app, "disable_hardware_acceleration", Window{v.id},
                     [](auto& r) { r.hardware_acceleration = false; });
}
Status show_notice(App app, Window w, Notice notice, std::function<void(int)> chosen) {
  auto st = with_window(app, "show_notice", w, [&](auto& r) { r.notice = notice; }, notice.heading);
  if (!st) return st;
  // Reached only when the record took the notice, so a failed call leaves the earlier callback in
  // place.
  Lock lock(world().mutex);
  world().notice_chosen[w.id] = std::move(chosen);
  return {};
}
Status hide_notice(App app, Window w) {
  auto st = with_window(app, "hide_notice", w, [](auto& r) { r.notice.reset(); });
  if (!st) return st;
  Lock lock(world().mutex);
  world().notice_chosen.erase(w.id);
  return {};
}
// The record is marked, not erased: tests can still inspect it, while find() skips it, so a second
// destroy gives "window not found".
Status destroy(App app, Window w) {
  return with_window(app, "destroy", w, [](auto& r) { r.destroyed = true; r.visible = false; });
}

std::vector<Rect> monitors(App app) {
  // An injected failure looks the same to the caller as a desktop without monitors: an empty list.
  if (!call(app, "monitors")) return {};
  Lock lock(world().mutex);
  return world().monitors;
}

Result<WindowPlacement> placement(App app, Window w) {
  WindowPlacement out;
  // maximize() and unmaximize() change only the record's own flag, so it overrides the stored one:
  // 800x600 followed by maximize() reads back as 800x600, maximized.
  auto st = with_window(app, "placement", w, [&](auto& r) { out = r.placement; out.maximized = r.maximized; });
  if (!st) return fail(st.error());
  return out;
}

Status set_placement(App app, Window w, const WindowPlacement& p) {
  char buf[96];
  // Logged for example as "set_placement main 10,20 800x600 maximized". Four ints of 11 characters
  // with both suffixes still fit the buffer.
  std::snprintf(buf, sizeof buf, "%d,%d %dx%d%s%s", p.rect.x, p.rect.y, p.rect.width, p.rect.height,
                p.positioned ? "" : " unplaced", p.maximized ? " maximized" : "");
  return with_window(app, "set_placement", w, [&](auto& r) { r.placement = p; r.maximized = p.maximized; }, buf);
}

Status set_zoom(App app, WebView v, double level) {
  char buf[32];
  // The log gets the short form (1.0 becomes "1"), the record the full double.
  std::snprintf(buf, sizeof buf, "%g", level);
  return with_window(app, "set_zoom", Window{v.id}, [&](auto& r) { r.zoom = level; }, buf);
}

Status print(App app, WebView v) {
  return with_window(app, "print", Window{v.id}, [](auto& r) { ++r.prints; });
}

// As the web view: a page name is one of the program's own pages, and under
// top_level_sites another site is refused before it loads; the page stays,
// and on_top_level_refused hears of it later, on the main thread.
Status navigate(App app, WebView v, const std::string& url) {
  // Only the site check uses this expanded form; the log, the record and the refusal handler get
  // the url as passed in.
  auto target = url.find("://") == std::string::npos ? std::string(local_page_scheme) + "://localhost/" + url : url;
  bool allowed = true;
  std::function<void(const NavigationAction&)> refused;
  auto st = with_window(app, "navigate", Window{v.id}, [&](auto& r) {
    allowed = top_level_allowed(r.config.web_view.top_level_sites, target);
    if (allowed) r.url = url;
    else refused = r.config.events.on_top_level_refused;
  }, url);
  // A refusal still returns success, so the caller learns of it only through the handler.
  if (!st || allowed || !refused) return st;
  Lock lock(world().mutex);
  world().queue.push_back([refused, url] { refused(NavigationAction{url, false}); });
  return st;
}

Status eval(App app, WebView v, const std::string& script) {
  // The script is kept in evals, not run, and is left out of the log line.
  return with_window(app, "eval", Window{v.id}, [&](auto& r) { r.evals.push_back(script); });
}

}  // namespace shell
