/*
 * Drives the fake backend from a test: it scripts failures and delays ahead of the program's
 * calls, plays the desktop, the web view and the user, and reads back what the program did. State
 * lives in the shared world(), read and changed under its mutex; held cookie listings wait in
 * list_gate(), which has a mutex of its own. The fire_ functions copy the program's callback out
 * under the lock and call it after letting go, on the calling thread and before they return. Work
 * queued for the main thread runs when pump() is called, so a test acts, pumps, then looks at the
 * results.
 */
#include "shell/fake/world.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <type_traits>

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- test controls

namespace fake {

void reset() {
  auto& w = world();
  // The old application's end first, without the world's lock: its threads
  // finish their calls into it (a held cookie listing let go), and none
  // starts another.
  hold_cookie_lists(false);
  AppCore* old = nullptr;
  {
    Lock lock(w.mutex);
    old = w.core.get();
  }
  if (old != nullptr) shell::close(old);
  Lock lock(w.mutex);
  // The old core is kept, not destroyed: an App is a bare pointer to it, and one still in
  // somebody's hands must not dangle.
  if (w.core) w.retired.push_back(std::move(w.core));
  w.builder = {};
  w.context = {};
  w.on_exit_requested = {};
  w.calls.clear();
  w.failures.clear();
  w.hang_cookie_writes = false;
  w.hold_cookie_writes = false;
  w.held_cookie_writes.clear();
  hold_cookie_lists(false);
  w.cookie_step_failures.clear();
  w.windows.clear();
  w.trays.clear();
  w.next_id = 1;
  w.notifications.clear();
  w.notification_actions.clear();
  w.opened.clear();
  w.autostart.reset();
  w.jar.clear();
  w.cookie_lists = 0;
  w.exit_code.reset();
  w.boxes.clear();
  w.questions.clear();
  w.download_decisions.clear();
  w.spawned.clear();
  w.spawned_after_exit.clear();
  w.notice_chosen.clear();
  w.proxies = {"direct://"};
  w.process_exit.reset();
  w.fatal_errors.clear();
  w.downloads = std::filesystem::path("/tmp/fake-downloads");
  w.queue.clear();
  reset_clock();
}

// Goes through the same build() as the program, so an application still there is closed first and
// the calling thread becomes the main thread. The Builder is empty: no setup, no callbacks. Needs
// build() to succeed, so no failure may be scripted for "build".
App make_app(std::vector<std::string> args) {
  AppContext ctx;
  ctx.product_name = "Rolodeck";
  ctx.version = "2.0.6";
  ctx.identifier = "app.rolodeck.Rolodeck";
  ctx.args = std::move(args);
  // 32 x 32 pixels at four bytes each: 4096 bytes, all 0xff.
  ctx.default_window_icon = Icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0xff)};
  Builder b;
  auto app = build(std::move(b), std::move(ctx));
  // Drops the "build" entry that build() has just recorded, so a test's list starts with its own
  // calls.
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

// Matches the start of a recorded call, not the whole: "exit 1" is also found in "exit 101", and
// an empty prefix in any call.
bool called(const std::string& prefix) {
  Lock lock(world().mutex);
  return std::any_of(world().calls.begin(), world().calls.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// `op` is the name the port function asks failure() for, such as "build" or "app_data_dir". A
// second call for the same name replaces the text.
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
    // Taking the jobs and ending the hold happen under one lock, so no write can slip in between
    // and be left behind.
    held.swap(world().held_cookie_writes);
    world().hold_cookie_writes = false;
  }
  for (auto& [view, job] : held) queue_cookie_job(std::move(job.first), std::move(job.second));
  // The jobs were moved from, but their entries are still in `held`, so its size is the number
  // released.
  return static_cast<int>(held.size());
}

// Turning the hold on leaves listings already held where they are. Turning it off moves their
// answers to the main queue, so the program gets them at the next pump(), not inside this call.
void hold_cookie_lists(bool on, int count) {
  auto& g = list_gate();
  std::vector<std::function<void()>> released;
  {
    // Scoped so that the gate's mutex is let go before the world's is taken below.
    std::lock_guard lock(g.mutex);
    g.hold = on;
    g.tickets = on ? count : -1;
    if (!on) released.swap(g.held);
  }
  Lock lock(world().mutex);
  for (auto& answer : released) world().queue.push_back(std::move(answer));
}

int held_cookie_lists() {
  auto& g = list_gate();
  std::lock_guard lock(g.mutex);
  return static_cast<int>(g.held.size());
}

// Keyed by the cookie's name with one step for each: a later call for the same name replaces the
// step and its message.
void fail_cookie_step(const std::string& name, CookieStep step, std::string message) {
  Lock lock(world().mutex);
  world().cookie_step_failures[name] = {step, std::move(message)};
}

// Returns a copy, which later events do not change. A window closed by fire_close_request() keeps
// its record, with `destroyed` set.
std::optional<WindowRecord> window(const std::string& label) {
  Lock lock(world().mutex);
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

// `label` "" picks the click on the notification itself. False when the index is past the end, no
// action has the label or the action has no function. Where two actions share a label, the later
// one counts.
bool choose_notification_action(std::size_t index, const std::string& label) {
  std::function<void()> invoked;
  {
    Lock lock(world().mutex);
    if (index >= world().notification_actions.size()) return false;
    for (const auto& a : world().notification_actions[index])
      if (a.label == label) invoked = a.invoked;
  }
  if (!invoked) return false;
  invoked();  // outside the lock: the program calls the port from it
  return true;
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

// Replaces the whole jar, then calls the watchers here and now, not through the queue. They are
// promised the main thread, so call it from there.
void set_cookies(std::vector<LiveCookie> jar) {
  std::vector<std::function<void()>> watchers;
  {
    Lock lock(world().mutex);
    world().jar = std::move(jar);
    watchers = world().cookie_watchers;
  }
  for (auto& fn : watchers) fn();  // as the engine tells a change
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

void set_proxies(std::vector<std::string> proxies) {
  Lock lock(world().mutex);
  world().proxies = std::move(proxies);
}

std::vector<std::vector<std::string>> spawned_after_exit() {
  Lock lock(world().mutex);
  return world().spawned_after_exit;
}

std::vector<std::vector<std::string>> spawned() {
  Lock lock(world().mutex);
  return world().spawned;
}

std::optional<int> process_exit() {
  Lock lock(world().mutex);
  return world().process_exit;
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
// Copies a handler (or a setting) of a window's web view out under the lock.
template <class Part, class F>
F handler(const std::string& label, F Part::*member, Window* out = nullptr) {
  Lock lock(world().mutex);
  auto* rec = find_label(label);
  // An unknown label gives an empty handler, which callers skip, and leaves *out as it was;
  // fire_page_load() tells a missing window by that.
  if (rec == nullptr) return {};
  if (out != nullptr) *out = rec->window;
  // Must be decided at compile time: a member pointer fits only the struct it belongs to, so the
  // other branch would not compile.
  if constexpr (std::is_same_v<Part, WebViewEvents>) return rec->config.events.*member;
  else return rec->config.web_view.*member;
}
}  // namespace

NavigationDecision fire_navigation(const std::string& label, const std::string& url, bool user_gesture) {
  auto fn = handler(label, &WebViewEvents::on_navigation);
  // A window without a handler lets every address through.
  return fn ? fn(NavigationAction{url, user_gesture}) : NavigationDecision::Allow;
}

NavigationDecision fire_top_level_navigation(const std::string& label, const std::string& url, bool user_gesture) {
  // The web view asks the program first; its rule refuses what the program let through.
  if (fire_navigation(label, url, user_gesture) == NavigationDecision::Cancel) return NavigationDecision::Cancel;
  if (top_level_allowed(handler(label, &WebViewConfig::top_level_sites), url)) return NavigationDecision::Allow;
  // Reached only when the sites rule refuses. A Cancel from the program itself has returned above
  // and is not reported to it again.
  if (auto fn = handler(label, &WebViewEvents::on_top_level_refused)) fn(NavigationAction{url, user_gesture});
  return NavigationDecision::Cancel;
}

void fire_new_window(const std::string& label, const std::string& url, bool user_gesture) {
  if (auto fn = handler(label, &WebViewEvents::on_new_window)) fn(NavigationAction{url, user_gesture});
}

void fire_script_message(const std::string& label, const std::string& name, const std::string& text) {
  // Works on a copy of the handler list; each handler registered under the name gets the text,
  // duplicates included.
  for (const auto& h : handler(label, &WebViewConfig::message_handlers))
    if (h.name == name && h.on_message) h.on_message(text);
}

bool fire_load_failed(const std::string& label, const std::string& url, LoadFailure failure) {
  Window w;
  auto fn = handler(label, &WebViewEvents::on_load_failed, &w);
  // False when there is no such window or no handler; otherwise the handler's own answer.
  return fn && fn(WebView{w.id}, url, failure);
}

void fire_shortcut(const std::string& label, Shortcut shortcut) {
  if (auto fn = handler(label, &WebViewEvents::on_shortcut)) fn(shortcut);
}

void fire_page_process_ended(const std::string& label, PageProcessEnd end) {
  Window w;
  if (auto fn = handler(label, &WebViewEvents::on_page_process_ended, &w)) fn(WebView{w.id}, end);
}

void fire_page_responsive(const std::string& label, bool responsive) {
  Window w;
  if (auto fn = handler(label, &WebViewEvents::on_page_responsive, &w)) fn(WebView{w.id}, responsive);
}

void fire_bar_button(const std::string& label, BarButton button) {
  if (auto fn = handler(label, &WebViewEvents::on_bar_button)) fn(button);
}

bool choose_notice(const std::string& label, int button) {
  std::function<void(int)> chosen;
  {
    Lock lock(world().mutex);
    auto* rec = find_label(label);
    if (rec == nullptr || !rec->notice) return false;
    // The notice and its callback are taken away before the callback runs. One notice is thus
    // answered once, and a new notice put up from inside the callback is not wiped.
    rec->notice.reset();
    chosen = std::move(world().notice_chosen[rec->window.id]);
    world().notice_chosen.erase(rec->window.id);
  }
  if (chosen) chosen(button);
  return true;
}

void fire_open_link_in_browser(const std::string& label, const std::string& url) {
  if (auto fn = handler(label, &WebViewEvents::on_open_link_in_browser)) fn(url);
}

void set_monitors(std::vector<Rect> monitors) {
  Lock lock(world().mutex);
  world().monitors = std::move(monitors);
}

// Changes the record alone and sends no window event. The maximized state is stored twice, and
// both copies are set together here.
void move_window(const std::string& label, WindowPlacement place) {
  Lock lock(world().mutex);
  if (auto* rec = find_label(label)) {
    rec->placement = place;
    rec->maximized = place.maximized;
  }
}

void fire_page_load(const std::string& label, const std::string& url, PageLoadEvent event) {
  Window w;
  auto fn = handler(label, &WebViewEvents::on_page_load, &w);
  if (!w) return;
  // The window's own handler comes before the builder's hook, which runs even when the window has
  // none.
  if (fn) fn(WebView{w.id}, url, event);
  std::function<void(App, WebView, const std::string&, PageLoadEvent)> hook;
  {
    Lock lock(world().mutex);
    hook = world().builder.on_page_load;
  }
  if (hook) hook(current_app(), WebView{w.id}, url, event);
}

std::filesystem::path fire_download_requested(const std::string& label, DownloadRequest request) {
  auto fn = handler(label, &WebViewEvents::on_download_requested);
  // With no handler the proposed destination stands, and no decision is recorded.
  if (!fn) return request.destination;
  // Shared, not local, because the handler may keep the answer function and call it after this
  // function has returned.
  auto chosen = std::make_shared<std::filesystem::path>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  fn(request, [url = request.url, chosen, answered](std::optional<std::filesystem::path> destination) {
    if (answered->exchange(true)) return;  // as the web view: the first answer is the one taken
    if (destination) *chosen = *destination;
    Lock lock(world().mutex);
    world().download_decisions.emplace_back(url, std::move(destination));
  });
  // Empty when the download was cancelled and also when no answer has come yet.
  // download_decisions() tells them apart: a cancel has an entry without a path, a pending request
  // has no entry.
  return *chosen;
}

std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> download_decisions() {
  Lock lock(world().mutex);
  return world().download_decisions;
}

std::vector<Question> questions() {
  Lock lock(world().mutex);
  std::vector<Question> out;
  for (const auto& [q, fn] : world().questions) out.push_back(q);
  return out;
}

void answer_question(std::size_t index, bool yes) {
  std::function<void(bool)> fn;
  {
    Lock lock(world().mutex);
    // at() throws std::out_of_range for a question that was never asked.
    auto& entry = world().questions.at(index);
    if (entry.first.answered) return;
    // Marked before the callback runs, so a second answer, even one given from inside it, does
    // nothing.
    entry.first.answered = true;
    fn = entry.second;
  }
  if (fn) fn(yes);
}

void fire_download_finished(const std::string& label, DownloadFinished finished) {
  if (auto fn = handler(label, &WebViewEvents::on_download_finished)) fn(finished);
}

namespace {
std::optional<TrayConfig> tray_config(const std::string& id) {
  Lock lock(world().mutex);
  for (auto& [key, rec] : world().trays)
    if (rec.config.id == id) return rec.config;
  return std::nullopt;
}
}  // namespace

// `item_id` is passed on as given, without a look at whether the tray's menu has such an item.
void fire_menu(const std::string& tray_id, const std::string& item_id) {
  auto cfg = tray_config(tray_id);
  if (cfg && cfg->on_menu) cfg->on_menu(current_app(), item_id);
}

void fire_resume() {
  std::vector<std::function<void()>> callbacks;
  {
    Lock lock(world().mutex);
    // A copy, so a callback that registers another one does not disturb the loop; the new one is
    // first called at the next resume.
    callbacks = world().resume_callbacks;
  }
  for (auto& fn : callbacks) fn();
}

void fire_network_available() {
  std::function<void(App)> fn;
  {
    Lock lock(world().mutex);
    fn = world().builder.on_network_available;
  }
  if (fn) fn(current_app());
}

void fire_tray_event(const std::string& tray_id, TrayEvent event) {
  auto cfg = tray_config(tray_id);
  if (cfg && cfg->on_event) cfg->on_event(current_app(), event);
}

void fire_tray_host(const std::string& tray_id, bool host) {
  auto cfg = tray_config(tray_id);
  if (cfg && cfg->on_host_changed) cfg->on_host_changed(current_app(), host);
}

void fire_launch_action(const std::string& action) {
  std::function<void(App, const std::string&)> fn;
  {
    Lock lock(world().mutex);
    fn = world().builder.on_launch_action;
  }
  if (fn) fn(current_app(), action);
}

namespace {
// False only when no window has the label; without a handler in the builder it is still true. `ev`
// is passed by reference so that the handler's prevent_close reaches the caller.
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
    // Looked up again, since the lock was let go while the handler ran and the earlier record may
    // be gone.
    if (auto* rec = find_label(label)) rec->destroyed = true;
  }
  // True only when the program kept the window open; false for a closed window and for an unknown
  // label alike.
  return ev.prevent_close;
}

void fire_focus(const std::string& label, bool focused) {
  WindowEvent ev{WindowEventKind::Focused, focused};
  {
    Lock lock(world().mutex);
    // Recorded before the event goes out, so a handler that asks for the focus already sees the
    // new state.
    if (auto* rec = find_label(label)) rec->focused = focused;
  }
  window_event(label, ev);
}

void fire_second_launch() {
  std::function<void(App)> fn;
  {
    Lock lock(world().mutex);
    // Without the single-instance facility a second launch is a second copy
    // of its own; this one never hears of it.
    if (!world().builder.single_instance) return;
    fn = world().builder.on_second_launch;
  }
  if (fn) fn(current_app());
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
  // The first accepted code stays: after 0, a later request with 1 still leaves 0, which is what
  // run() returns.
  if (!world().exit_code) world().exit_code = code;
  return true;
}

// Runs until the queue is empty and no timer is due, and returns how many tasks and timers ran.
// Two tasks and a due timer that queues a third give 2 + 1 + 1 = 4. Work that always queues more
// work would keep it from returning.
int pump() {
  int ran = 0;
  for (;;) {
    std::function<void()> task;
    {
      Lock lock(world().mutex);
      if (!world().queue.empty()) {
        // One task is taken at a time and run without the lock, so what it queues is run by this
        // same call.
        task = std::move(world().queue.front());
        world().queue.pop_front();
      }
    }
    if (!task) {
      // As the main loop does: a timer due now runs once the queue is empty.
      int timers = run_due_timers();  // a timer may queue more
      if (timers == 0) return ran;
      ran += timers;
      continue;
    }
    task();
    ran++;
  }
}

// Runs `fn` on a second thread while this one serves the main queue, so `fn` may wait for work it
// hands to the main thread. Call it on the main thread. An exception leaving `fn` ends the
// process, as in any std::thread.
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
  // Runs what the worker queued between the last pass of the loop and its end.
  pump();
}

bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pump();
    // Tested after a pump and before the deadline, so even a zero timeout gives `pred` one chance.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace fake

}  // namespace shell
