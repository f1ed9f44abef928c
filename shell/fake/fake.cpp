/*
 * Implements the application shell in memory, so that tests can drive a program without real
 * windows, trays or a browser. One World holds the state: port functions usually record their
 * call, return an injected failure if there is one, and change records under its lock. Work for
 * the main thread waits in a queue that runs only when pump() is called, directly or through
 * run(), run_as_worker() or pump_until(). The fire functions play the system's part by calling
 * handlers taken from the window, tray or builder. Between tests reset() empties the world, and
 * make_app() builds a new application in it.
 */
#include "shell/fake/fake.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace shell {
namespace {

// Reached through world() and guarded by mutex. The program's handlers and tasks are copied or
// moved out of it and called with the lock released, so that they may wait for other threads that
// use the shell.
struct World {
  // Recursive because locked functions call others that lock again, as write_cookies() does with
  // queue_cookie_job().
  std::recursive_mutex mutex;
  // The present application, whose address current() compares handles with. Null before build()
  // and after reset().
  std::unique_ptr<AppCore> core;
  // Cores of earlier worlds. Detached threads of a finished test may still hold
  // their application and reach its managed state; the core stays valid for
  // them, while their port calls fail (see current()).
  std::vector<std::unique_ptr<AppCore>> retired;
  Builder builder;
  AppContext context;
  std::function<void(App, ExitRequest&)> on_exit_requested;
  std::thread::id main_thread;
  std::vector<std::string> calls;
  // Operation name to error text. An entry is not used up by a call; it stays until
  // clear_failure() or reset().
  std::map<std::string, std::string> failures;
  // Writes are accepted and forgotten, so their callback never comes. This wins over the hold
  // below, which parks writes until release_cookie_writes().
  bool hang_cookie_writes = false;
  bool hold_cookie_writes = false;
  std::vector<std::pair<WebView, std::pair<std::vector<CookieDraft>, std::function<void(Result<std::vector<CookieWriteResult>>)>>>>
      held_cookie_writes;
  // Keyed by cookie name; it fails that one draft, not the whole write.
  std::map<std::string, std::pair<CookieStep, std::string>> cookie_step_failures;
  std::map<std::uint64_t, fake::WindowRecord> windows;
  std::map<std::uint64_t, fake::TrayRecord> trays;
  // Shared by windows and trays. It starts again at 1 after reset(), so a handle from an earlier
  // test can carry the id of a new window; current() is what keeps the two apart.
  std::uint64_t next_id = 1;
  std::vector<fake::Notification> notifications;
  std::vector<std::string> opened;
  // Empty until autostart is first switched, so a test can tell untouched from switched off.
  std::optional<bool> autostart;
  std::vector<LiveCookie> jar;
  int cookie_lists = 0;
  std::optional<int> exit_code;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::pair<std::string, std::string>> fatal_errors;
  std::optional<std::filesystem::path> downloads = std::filesystem::path("/tmp/fake-downloads");
  // Tasks for the main thread, run oldest first by pump().
  std::deque<std::function<void()>> queue;
};

World& world() {
  static World w;
  return w;
}

using Lock = std::lock_guard<std::recursive_mutex>;

// The gate of hold_cookie_lists(): apart from the world's lock, so that a held
// call waits without blocking the test that lifts the hold.
struct ListGate {
  // reset() takes this mutex while it holds the world's, so code that holds this one must not go
  // on to lock the world.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  int tickets = -1;  // how many more calls the hold takes; -1: all
  int waiting = 0;
};

ListGate& list_gate() {
  static ListGate g;
  return g;
}

// Blocks the calling thread while a list hold applies to it. The caller must have released the
// world's lock first, or other threads would be stuck at that lock for as long as the hold lasts.
void pass_list_gate() {
  auto& g = list_gate();
  std::unique_lock lock(g.mutex);
  if (!g.hold || g.tickets == 0) return;
  // With a count of 2, the first two calls lower it to 1 and 0 and wait, and the third finds 0 and
  // passes. A count of -1 is never lowered, so the hold takes every call.
  if (g.tickets > 0) --g.tickets;
  ++g.waiting;
  g.changed.notify_all();
  // The predicate sends a thread back to sleep when the wakeup was spurious or came from another
  // call arriving at the gate.
  g.changed.wait(lock, [&] { return !g.hold; });
  --g.waiting;
}

void record(const std::string& line) {
  Lock lock(world().mutex);
  world().calls.push_back(line);
}

std::optional<std::string> failure(const std::string& op) {
  Lock lock(world().mutex);
  auto it = world().failures.find(op);
  if (it == world().failures.end()) return std::nullopt;
  return it->second;
}

// Whether the handle belongs to this world, not to one that reset() retired.
bool current(App app) {
  Lock lock(world().mutex);
  // Comparing addresses is enough because retired cores stay allocated, so a new core cannot
  // receive an old one's address. The null test refuses an empty handle after reset(), when both
  // sides would be null.
  return app.core != nullptr && app.core == world().core.get();
}

// Records the call and gives the injected failure, if any. A call through the
// application of an earlier world fails unrecorded, so that a thread a test
// left behind never acts on the next test's windows.
Status call(App app, const std::string& op, const std::string& args = {}) {
  if (!current(app)) return fail("the application was reset");
  // Recorded before the failure is looked up, so a call that is made to fail still shows in
  // calls().
  record(args.empty() ? op : op + " " + args);
  if (auto f = failure(op)) return fail(*f);
  return {};
}

// The caller must hold the world's lock, and keep it for as long as it uses the pointer. Null for
// an unknown or destroyed window.
fake::WindowRecord* find(Window w) {
  auto it = world().windows.find(w.id);
  if (it == world().windows.end() || it->second.destroyed) return nullptr;
  return &it->second;
}

// Skips destroyed records, which stay in the map, so a label can be used again once its window is
// gone. The locking rule of find() applies here too.
fake::WindowRecord* find_label(const std::string& label) {
  for (auto& [id, rec] : world().windows)
    if (!rec.destroyed && rec.config.label == label) return &rec;
  return nullptr;
}

// Also names destroyed windows, so a call on one is still recorded under its label; an unknown id
// gives a question mark.
std::string label_of(Window w) {
  Lock lock(world().mutex);
  auto it = world().windows.find(w.id);
  return it == world().windows.end() ? std::string("?") : it->second.config.label;
}

// Applies a change to a live window's record under the lock.
Status with_window(App app, const std::string& op, Window w, const std::function<void(fake::WindowRecord&)>& change,
                   const std::string& extra = {}) {
  // Turning off the shadow of a window labelled main is recorded as set_shadow main off. The
  // window is looked up only afterwards, so a call on a missing window is recorded and then fails.
  auto st = call(app, op, label_of(w) + (extra.empty() ? "" : " " + extra));
  if (!st) return st;
  Lock lock(world().mutex);
  auto* rec = find(w);
  if (rec == nullptr) return fail("window not found");
  change(*rec);
  return {};
}

App current_app() {
  Lock lock(world().mutex);
  return App{world().core.get()};
}

}  // namespace

// ---------------------------------------------------------------- application

Result<App> build(Builder builder, AppContext context) {
  record("build");
  if (auto f = failure("build")) return fail(*f);
  Lock lock(world().mutex);
  auto& w = world();
  // Only the application is replaced here; windows, cookies and queued tasks of the previous one
  // stay until reset().
  if (w.core) w.retired.push_back(std::move(w.core));
  w.core = std::make_unique<AppCore>();
  w.builder = std::move(builder);
  w.context = std::move(context);
  // The thread that builds the application counts as the main thread from here on, which decides
  // how exit() behaves.
  w.main_thread = std::this_thread::get_id();
  return App{w.core.get()};
}

int run(App app, std::function<void(App, ExitRequest&)> on_exit_requested) {
  record("run");
  std::function<Status(App)> setup;
  {
    Lock lock(world().mutex);
    world().on_exit_requested = std::move(on_exit_requested);
    // Copied out so that setup runs without the lock.
    setup = world().builder.setup;
  }
  if (setup) {
    auto st = setup(app);
    // A failed setup ends the run before any queued task is started.
    if (!st) return 101;
  }
  fake::pump();
  Lock lock(world().mutex);
  // The run ends when the queue is empty, not when an exit is requested; -1 tells that no exit
  // request went through.
  return world().exit_code.value_or(-1);
}

// As the real backend: on the main thread the request is handled at once,
// from any other thread it is handed to the main thread and handled there later.
void exit(App app, int code) {
  if (!current(app)) return;
  record("exit " + std::to_string(code));
  if (on_main_thread(app)) {
    fake::fire_exit_request(code);
    return;
  }
  Lock lock(world().mutex);
  world().queue.push_back([code] { fake::fire_exit_request(code); });
}

Status run_on_main(App app, std::function<void()> task) {
  auto st = call(app, "run_on_main");
  if (!st) return st;
  Lock lock(world().mutex);
  // Queued even when the caller is on the main thread, so the task never runs inside this call.
  world().queue.push_back(std::move(task));
  return {};
}

bool on_main_thread(App) {
  Lock lock(world().mutex);
  return std::this_thread::get_id() == world().main_thread;
}

// The reference points into the world's context and outlives the lock, so it must not be kept
// across build() or reset(), which replace the context.
const std::vector<std::string>& args(App) {
  Lock lock(world().mutex);
  return world().context.args;
}

std::string product_name(App) {
  Lock lock(world().mutex);
  return world().context.product_name;
}

std::string version(App) {
  Lock lock(world().mutex);
  return world().context.version;
}

std::optional<Icon> default_window_icon(App) {
  Lock lock(world().mutex);
  return world().context.default_window_icon;
}

Result<std::filesystem::path> app_data_dir(App) {
  if (auto f = failure("app_data_dir")) return fail(*f);
  const char* home = std::getenv("XDG_DATA_HOME");
  // An unset and an empty variable are treated alike. With XDG_DATA_HOME set to /x and no
  // identifier, the result is /x/app.test.
  std::filesystem::path base = home != nullptr && *home != '\0' ? home : "/tmp/fake-data";
  Lock lock(world().mutex);
  return base / (world().context.identifier.empty() ? "app.test" : world().context.identifier);
}

// ---------------------------------------------------------------- windows

Result<Window> create_window(App app, WindowConfig config) {
  auto st = call(app, "create_window", config.label);
  if (!st) return fail(st.error());
  Lock lock(world().mutex);
  Window w{world().next_id++};
  fake::WindowRecord rec;
  rec.window = w;
  // These fields are the window's live state, which the setters change, while rec.config keeps the
  // values it was created with. They must be filled before config is moved from.
  rec.visible = config.visible;
  rec.decorations = config.decorations;
  rec.shadow = config.shadow;
  rec.background = config.background;
  rec.url = config.url;
  rec.config = std::move(config);
  world().windows[w.id] = std::move(rec);
  return w;
}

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
  // The map is ordered by id and ids only grow within a world, so windows come out in the order of
  // their creation.
  for (auto& [id, rec] : world().windows)
    if (!rec.destroyed) out.push_back(rec.window);
  return out;
}

std::string label(App, Window window) { return label_of(window); }

// A web view carries its window's id, so the functions below turn one into the other without a
// lookup.
WebView webview(App, Window window) { return WebView{window.id}; }

std::string webview_label(App, WebView view) { return label_of(Window{view.id}); }

Status set_decorations(App app, Window w, bool on) {
  return with_window(app, "set_decorations", w, [&](auto& r) { r.decorations = on; }, on ? "on" : "off");
}
Status set_shadow(App app, Window w, bool on) {
  return with_window(app, "set_shadow", w, [&](auto& r) { r.shadow = on; }, on ? "on" : "off");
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
  // Hiding also takes the focus away, and show() does not give it back.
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
  // Reading goes through with_window() as well, so the query is recorded and can be made to fail.
  // The lambda has run before with_window() returns, so capturing the local by reference works.
  auto st = with_window(app, "is_maximized", w, [&](auto& r) { out = r.maximized; });
  if (!st) return fail(st.error());
  return out;
}
Status raise_and_focus(App app, Window w) {
  return with_window(app, "raise_and_focus", w, [](auto& r) { r.focused = true; });
}
Status destroy(App app, Window w) {
  // The record stays in the map for fake::window() to inspect, but find() and find_label() no
  // longer return it.
  return with_window(app, "destroy", w, [](auto& r) { r.destroyed = true; r.visible = false; });
}
Status set_opacity(App app, Window w, double value) {
  char buf[32];
  // The %g format drops trailing zeros, so 0.5 is recorded as 0.5 and 1.0 as 1.
  std::snprintf(buf, sizeof buf, "%g", value);
  return with_window(app, "set_opacity", w, [&](auto& r) { r.opacity = value; }, buf);
}

Status navigate(App app, WebView v, const std::string& url) {
  // Only the url is stored; the on_navigation handler is not asked here but in fire_navigation().
  return with_window(app, "navigate", Window{v.id}, [&](auto& r) { r.url = url; }, url);
}

Status eval(App app, WebView v, const std::string& script) {
  // The script is kept in the window's record and is not part of the recorded call line.
  return with_window(app, "eval", Window{v.id}, [&](auto& r) { r.evals.push_back(script); });
}

// ---------------------------------------------------------------- cookies

Result<std::vector<LiveCookie>> list_cookies(App app, WebView v) {
  auto st = call(app, "list_cookies", label_of(Window{v.id}));
  if (!st) return fail(st.error());
  std::vector<LiveCookie> jar;
  {
    Lock lock(world().mutex);
    world().cookie_lists++;
    // Copied before the gate, so a held call returns the jar as it was when the call came in,
    // without later changes. The count above includes held calls.
    jar = world().jar;
  }
  pass_list_gate();
  return jar;
}

Status delete_cookie(App app, WebView v, const LiveCookie& c) {
  auto st = call(app, "delete_cookie", label_of(Window{v.id}) + " " + c.name);
  if (!st) return st;
  Lock lock(world().mutex);
  auto& jar = world().jar;
  // All three fields must match. Removing nothing is still a success.
  jar.erase(std::remove_if(jar.begin(), jar.end(),
                           [&](const LiveCookie& x) {
                             return x.name == c.name && x.domain == c.domain && x.path == c.path;
                           }),
            jar.end());
  return {};
}

Status clear_browsing_data(App app, WebView v) {
  auto st = call(app, "clear_browsing_data", label_of(Window{v.id}));
  if (!st) return st;
  Lock lock(world().mutex);
  world().jar.clear();
  return {};
}

namespace {

// Writes the drafts into the jar and gives one result per draft; main thread.
std::vector<CookieWriteResult> store_drafts(const std::vector<CookieDraft>& drafts) {
  Lock lock(world().mutex);
  std::vector<CookieWriteResult> results;
  for (const auto& d : drafts) {
    // A planned failure leaves the jar alone for this draft and the loop goes on, so results stay
    // in step with drafts.
    auto it = world().cookie_step_failures.find(d.name);
    if (it != world().cookie_step_failures.end()) {
      results.push_back(std::unexpected(CookieStepError{it->second.first, it->second.second}));
      continue;
    }
    LiveCookie c;
    c.name = d.name;
    c.value = d.value;
    c.domain = d.domain;
    c.path = d.path;
    c.expires = static_cast<std::int64_t>(d.expires);
    c.secure = d.secure;
    c.http_only = d.http_only;
    c.same_site = d.same_site;
    auto& jar = world().jar;
    // A draft with the name, domain and path of an existing cookie replaces it and moves to the
    // end of the jar. Two such drafts in one write both succeed, and the later value remains.
    std::erase_if(jar, [&](const LiveCookie& x) { return x.name == c.name && x.domain == c.domain && x.path == c.path; });
    jar.push_back(std::move(c));
    results.push_back({});
  }
  return results;
}

using CookieDone = std::function<void(Result<std::vector<CookieWriteResult>>)>;

// The job as the real backend runs it: on the main thread, later, with `done`
// called there.
void queue_cookie_job(std::vector<CookieDraft> drafts, CookieDone done) {
  Lock lock(world().mutex);
  world().queue.push_back([drafts = std::move(drafts), done = std::move(done)] {
    // Looked up when the job runs, not when it is queued, so a failure set in between still
    // counts. It answers the whole batch with one error and writes nothing.
    if (auto f = failure("cookie_manager")) return done(fail("CookieManager: " + *f));  // the store itself is missing
    done(store_drafts(drafts));
  });
}

}  // namespace

Status write_cookies(App app, WebView v, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done) {
  // A failure injected for write_cookies is returned at once and done is never called, unlike one
  // for cookie_manager, which arrives through done.
  auto st = call(app, "write_cookies", label_of(Window{v.id}) + " " + std::to_string(drafts.size()));
  if (!st) return st;
  Lock lock(world().mutex);
  if (world().hang_cookie_writes) return {};
  if (world().hold_cookie_writes) {
    world().held_cookie_writes.push_back({v, {std::move(drafts), std::move(done)}});
    return {};
  }
  queue_cookie_job(std::move(drafts), std::move(done));
  return {};
}

// ---------------------------------------------------------------- tray

Result<TrayIcon> create_tray(App app, TrayConfig config) {
  auto st = call(app, "create_tray", config.id);
  if (!st) return fail(st.error());
  Lock lock(world().mutex);
  TrayIcon t{world().next_id++};
  fake::TrayRecord rec;
  rec.tray = t;
  rec.menu = config.menu;
  rec.config = std::move(config);
  world().trays[t.id] = std::move(rec);
  return t;
}

std::optional<TrayIcon> tray_by_id(App app, const std::string& id) {
  if (!current(app)) return std::nullopt;
  Lock lock(world().mutex);
  for (auto& [key, rec] : world().trays)
    if (rec.config.id == id) return rec.tray;
  return std::nullopt;
}

Status set_tray_menu(App app, TrayIcon t, std::vector<MenuItem> menu) {
  auto st = call(app, "set_tray_menu");
  if (!st) return st;
  Lock lock(world().mutex);
  auto it = world().trays.find(t.id);
  if (it == world().trays.end()) return fail("tray not found");
  // Changes only the record's live menu; config.menu keeps what create_tray() was given.
  it->second.menu = std::move(menu);
  return {};
}

Status hide_tray(App app, TrayIcon t) {
  auto st = call(app, "hide_tray");
  if (!st) return st;
  Lock lock(world().mutex);
  auto it = world().trays.find(t.id);
  if (it == world().trays.end()) return fail("tray not found");
  // The record stays, so tray_by_id() still finds the tray and events can still be fired at it.
  it->second.hidden = true;
  return {};
}

// ---------------------------------------------------------------- facilities

Status open_url(App app, const std::string& url) {
  auto st = call(app, "open_url", url);
  if (!st) return st;
  // The comparison is case-sensitive, and a url without a colon is compared whole, so example.com
  // is refused. A refused url shows in calls() but not in opened_urls().
  auto scheme = url.substr(0, url.find(':'));
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return fail("open_url: scheme not allowed");
  Lock lock(world().mutex);
  world().opened.push_back(url);
  return {};
}

Status notify(App app, const std::string& title, const std::string& body) {
  auto st = call(app, "notify", title);
  if (!st) return st;
  Lock lock(world().mutex);
  world().notifications.push_back({title, body});
  return {};
}

Status autostart_enable(App app) {
  auto st = call(app, "autostart_enable");
  if (!st) return st;
  Lock lock(world().mutex);
  world().autostart = true;
  return {};
}

Status autostart_disable(App app) {
  auto st = call(app, "autostart_disable");
  if (!st) return st;
  Lock lock(world().mutex);
  world().autostart = false;
  return {};
}

Status message_box(App app, const std::string& title, const std::string& text) {
  auto st = call(app, "message_box", title);
  if (!st) return st;
  Lock lock(world().mutex);
  world().boxes.emplace_back(title, text);
  return {};
}

Status show_fatal_error(App app, const std::string& title, const std::string& text) {
  auto st = call(app, "show_fatal_error", title);
  if (!st) return st;
  Lock lock(world().mutex);
  world().fatal_errors.emplace_back(title, text);
  return {};
}

Result<std::filesystem::path> downloads_dir() {
  record("downloads_dir");
  Lock lock(world().mutex);
  if (!world().downloads) return fail("no download folder");
  return *world().downloads;
}

// ---------------------------------------------------------------- test controls

namespace fake {

void reset() {
  auto& w = world();
  Lock lock(w.mutex);
  if (w.core) w.retired.push_back(std::move(w.core));
  w.builder = {};
  w.context = {};
  w.on_exit_requested = {};
  w.calls.clear();
  w.failures.clear();
  w.hang_cookie_writes = false;
  w.hold_cookie_writes = false;
  w.held_cookie_writes.clear();
  // Wakes threads still waiting in list_cookies(). They wait without the world's lock, so doing
  // this under that lock cannot deadlock with them. The waiting count is left alone, because each
  // thread lowers it on its way out.
  hold_cookie_lists(false);
  w.cookie_step_failures.clear();
  w.windows.clear();
  w.trays.clear();
  w.next_id = 1;
  w.notifications.clear();
  w.opened.clear();
  w.autostart.reset();
  w.jar.clear();
  w.cookie_lists = 0;
  w.exit_code.reset();
  w.boxes.clear();
  w.fatal_errors.clear();
  w.downloads = std::filesystem::path("/tmp/fake-downloads");
  w.queue.clear();
}

App make_app(std::vector<std::string> args) {
  AppContext ctx;
  ctx.product_name = "Rolodeck";
  ctx.version = "2.0.6";
  ctx.identifier = "app.rolodeck.Rolodeck";
  ctx.args = std::move(args);
  // 32 by 32 pixels at four bytes each make 4096 bytes.
  ctx.default_window_icon = Icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};
  Builder b;
  auto app = build(std::move(b), std::move(ctx));
  // Drops the entry left by build(), so a test sees only the calls that follow. The result is
  // unwrapped next, which requires that no failure is set for build.
  clear_calls();
  return *app;
}

App app() { return current_app(); }

std::vector<std::string> calls() {
  Lock lock(world().mutex);
  return world().calls;
}

void clear_calls() {
  Lock lock(world().mutex);
  world().calls.clear();
}

bool called(const std::string& prefix) {
  Lock lock(world().mutex);
  // Matches the start of the line only, so show is also found in show_fatal_error; add the label
  // to the prefix to be exact.
  return std::any_of(world().calls.begin(), world().calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The key is the operation's name without arguments, so the failure hits that operation on
// whichever window it is called. A second text for the same name replaces the first.
void fail(const std::string& op, std::string error) {
  Lock lock(world().mutex);
  world().failures[op] = std::move(error);
}

void clear_failure(const std::string& op) {
  Lock lock(world().mutex);
  world().failures.erase(op);
}

void hang_cookie_writes(bool on) {
  Lock lock(world().mutex);
  world().hang_cookie_writes = on;
}

void hold_cookie_writes(bool on) {
  Lock lock(world().mutex);
  world().hold_cookie_writes = on;
}

int release_cookie_writes() {
  decltype(World::held_cookie_writes) held;
  {
    Lock lock(world().mutex);
    // Emptied under the same lock that lifts the hold, so a write arriving meanwhile either
    // belongs to this batch or goes straight to the queue.
    held.swap(world().held_cookie_writes);
    world().hold_cookie_writes = false;
  }
  // Jobs keep their order of arrival and still need pump() to run.
  for (auto& [view, job] : held) queue_cookie_job(std::move(job.first), std::move(job.second));
  return static_cast<int>(held.size());
}

void hold_cookie_lists(bool on, int count) {
  auto& g = list_gate();
  {
    std::lock_guard lock(g.mutex);
    g.hold = on;
    g.tickets = on ? count : -1;
  }
  g.changed.notify_all();
}

int held_cookie_lists() {
  auto& g = list_gate();
  std::lock_guard lock(g.mutex);
  return g.waiting;
}

void fail_cookie_step(const std::string& name, CookieStep step, std::string message) {
  Lock lock(world().mutex);
  world().cookie_step_failures[name] = {step, std::move(message)};
}

std::optional<WindowRecord> window(const std::string& label) {
  Lock lock(world().mutex);
  // Unlike find_label() this includes destroyed windows, so a test can check how one ended. If a
  // label was reused, the record with the lowest id is returned.
  for (auto& [id, rec] : world().windows)
    if (rec.config.label == label) return rec;
  return std::nullopt;
}

std::optional<TrayRecord> tray(const std::string& id) {
  Lock lock(world().mutex);
  for (auto& [key, rec] : world().trays)
    if (rec.config.id == id) return rec;
  return std::nullopt;
}

std::vector<Notification> notifications() {
  Lock lock(world().mutex);
  return world().notifications;
}

std::vector<std::string> opened_urls() {
  Lock lock(world().mutex);
  return world().opened;
}

std::optional<bool> autostart() {
  Lock lock(world().mutex);
  return world().autostart;
}

std::vector<LiveCookie> cookies() {
  Lock lock(world().mutex);
  return world().jar;
}

void set_cookies(std::vector<LiveCookie> jar) {
  Lock lock(world().mutex);
  world().jar = std::move(jar);
}

int cookie_list_count() {
  Lock lock(world().mutex);
  return world().cookie_lists;
}

std::optional<int> exit_code() {
  Lock lock(world().mutex);
  return world().exit_code;
}

std::vector<std::pair<std::string, std::string>> message_boxes() {
  Lock lock(world().mutex);
  return world().boxes;
}

std::vector<std::pair<std::string, std::string>> fatal_errors() {
  Lock lock(world().mutex);
  return world().fatal_errors;
}

void set_downloads_dir(std::optional<std::filesystem::path> dir) {
  Lock lock(world().mutex);
  world().downloads = std::move(dir);
}

namespace {
// Copies a handler out of a window's config under the lock.
template <class F>
F handler(const std::string& label, F WindowConfig::*member, Window* out = nullptr) {
  Lock lock(world().mutex);
  auto* rec = find_label(label);
  // A missing window gives an empty handler, just as a window without one does, so most callers
  // need a single test.
  if (rec == nullptr) return {};
  if (out != nullptr) *out = rec->window;
  return rec->config.*member;
}
}  // namespace

NavigationDecision fire_navigation(const std::string& label, const std::string& url) {
  auto fn = handler(label, &WindowConfig::on_navigation);
  // Without a window or a handler the navigation is allowed. The window's recorded url does not
  // change either way.
  return fn ? fn(url) : NavigationDecision::Allow;
}

void fire_new_window(const std::string& label, const std::string& url) {
  if (auto fn = handler(label, &WindowConfig::on_new_window)) fn(url);
}

void fire_page_load(const std::string& label, const std::string& url, PageLoadEvent event) {
  Window w;
  auto fn = handler(label, &WindowConfig::on_page_load, &w);
  // Filled in only when a live window was found. This tells a missing window from one without a
  // handler, for which the builder's hook below must still run.
  if (!w) return;
  if (fn) fn(WebView{w.id}, url, event);
  std::function<void(App, WebView, const std::string&, PageLoadEvent)> hook;
  {
    Lock lock(world().mutex);
    hook = world().builder.on_page_load;
  }
  if (hook) hook(current_app(), WebView{w.id}, url, event);
}

std::filesystem::path fire_download_requested(const std::string& label, DownloadRequest request) {
  if (auto fn = handler(label, &WindowConfig::on_download_requested)) fn(request);
  // The request is this function's own copy, and its destination is returned as it stands after
  // the handler has run.
  return request.destination;
}

void fire_download_finished(const std::string& label, DownloadFinished finished) {
  if (auto fn = handler(label, &WindowConfig::on_download_finished)) fn(finished);
}

namespace {
std::optional<TrayConfig> tray_config(const std::string& id) {
  // Gives a copy, so that the tray's handlers are called without the lock.
  Lock lock(world().mutex);
  for (auto& [key, rec] : world().trays)
    if (rec.config.id == id) return rec.config;
  return std::nullopt;
}
}  // namespace

void fire_menu(const std::string& tray_id, const std::string& item_id) {
  auto cfg = tray_config(tray_id);
  if (cfg && cfg->on_menu) cfg->on_menu(current_app(), item_id);
}

void fire_tray_event(const std::string& tray_id, TrayEvent event) {
  auto cfg = tray_config(tray_id);
  if (cfg && cfg->on_event) cfg->on_event(current_app(), event);
}

namespace {
// False means only that no live window has this label. The handler's answer comes back in ev.
bool window_event(const std::string& label, WindowEvent& ev) {
  std::function<void(App, Window, WindowEvent&)> fn;
  Window w;
  {
    Lock lock(world().mutex);
    auto* rec = find_label(label);
    if (rec == nullptr) return false;
    w = rec->window;
    fn = world().builder.on_window_event;
  }
  if (fn) fn(current_app(), w, ev);
  return true;
}
}  // namespace

bool fire_close_request(const std::string& label) {
  WindowEvent ev{WindowEventKind::CloseRequested};
  if (!window_event(label, ev)) return false;
  if (!ev.prevent_close) {
    Lock lock(world().mutex);
    // Looked up again, because the handler ran without the lock and may already have destroyed the
    // window.
    if (auto* rec = find_label(label)) rec->destroyed = true;
  }
  // True means the close was prevented; a window that closed and an unknown label both give false.
  return ev.prevent_close;
}

void fire_focus(const std::string& label, bool focused) {
  WindowEvent ev{WindowEventKind::Focused, focused};
  {
    Lock lock(world().mutex);
    // Updated before the event goes out, so the handler already finds the new state. The focus
    // flags of other windows are not touched.
    if (auto* rec = find_label(label)) rec->focused = focused;
  }
  window_event(label, ev);
}

void fire_second_launch(std::vector<std::string> args) {
  std::function<void(App, std::vector<std::string>, std::string)> fn;
  {
    Lock lock(world().mutex);
    // Without the single-instance facility a second launch is a second copy
    // of its own; this one never hears of it.
    if (!world().builder.single_instance) return;
    fn = world().builder.on_second_launch;
  }
  if (fn) fn(current_app(), std::move(args), "/");
}

bool fire_exit_request(int code) {
  std::function<void(App, ExitRequest&)> fn;
  {
    Lock lock(world().mutex);
    fn = world().on_exit_requested;
  }
  ExitRequest req{code};
  if (fn) fn(current_app(), req);
  if (req.prevent) return false;
  Lock lock(world().mutex);
  // The first code stays: requests with 0 and then 3 leave 0, though the second also returns true.
  // A prevented request never gets here.
  if (!world().exit_code) world().exit_code = code;
  return true;
}

int pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock lock(world().mutex);
      if (world().queue.empty()) return ran;
      // Moved out so that the task runs without the lock and can queue more work. That work runs
      // in this same call and is counted, so a task that keeps queueing itself would never let
      // pump() return.
      task = std::move(world().queue.front());
      world().queue.pop_front();
    }
    task();
    ran++;
  }
}

// Runs fn on a second thread while the caller keeps serving the queue, so fn may block until a
// task it queued for the main thread is done. Call it from the thread that built the application,
// or on_main_thread() will be false inside those tasks.
void run_as_worker(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    fn();
    done = true;
  });
  while (!done.load()) {
    if (pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  // Picks up tasks the worker queued after the last round of the loop.
  pump();
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    // Tested after pumping and before the deadline, so even a timeout of zero gives one pump and
    // one test. A task that runs long is not cut short.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace fake
}  // namespace shell
