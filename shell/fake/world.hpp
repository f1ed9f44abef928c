// Internals of the in-memory backend shared between its files: the one world
// of a process and the helpers every port operation uses. Only shell/fake
// includes this.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/fake/fake.hpp"

namespace shell::fake::detail {

struct World {
  std::recursive_mutex mutex;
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
  std::map<std::string, std::string> failures;
  bool hang_cookie_writes = false;
  bool hold_cookie_writes = false;
  std::vector<std::pair<WebView, std::pair<std::vector<CookieDraft>, std::function<void(Result<std::vector<CookieWriteResult>>)>>>>
      held_cookie_writes;
  std::map<std::string, std::pair<CookieStep, std::string>> cookie_step_failures;
  std::map<std::uint64_t, WindowRecord> windows;
  std::map<std::uint64_t, TrayRecord> trays;
  std::uint64_t next_id = 1;
  std::vector<Notification> notifications;
  std::vector<std::vector<NotificationAction>> notification_actions;  // by notification
  std::vector<std::string> opened;
  std::optional<bool> autostart;
  std::vector<LiveCookie> jar;
  int cookie_lists = 0;
  std::optional<int> exit_code;
  std::vector<std::pair<std::string, std::string>> boxes;
  std::vector<std::pair<Question, std::function<void(bool)>>> questions;
  std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> download_decisions;
  std::vector<std::vector<std::string>> spawned;
  std::vector<std::vector<std::string>> spawned_after_exit;
  std::map<std::uint64_t, std::function<void(int)>> notice_chosen;
  std::vector<std::string> proxies{"direct://"};  // what proxies_for answers
  std::optional<int> process_exit;
  std::vector<std::pair<std::string, std::string>> fatal_errors;
  std::optional<std::filesystem::path> downloads = std::filesystem::path("/tmp/fake-downloads");
  std::vector<Rect> monitors;
  std::vector<std::function<void()>> resume_callbacks;
  std::vector<std::function<void()>> cookie_watchers;
  std::deque<std::function<void()>> queue;
};

World& world();

using Lock = std::lock_guard<std::recursive_mutex>;

// The hold of hold_cookie_lists(): the answers of the listings it took, kept
// until the hold is lifted.
struct ListGate {
  std::mutex mutex;
  bool hold = false;
  int tickets = -1;  // how many more listings the hold takes; -1: all
  std::vector<std::function<void()>> held;
};

ListGate& list_gate();
// Keeps a listing's answer while the hold lasts (true), or leaves it to be
// queued now (false).
bool hold_list_answer(std::function<void()>& answer);
void record(const std::string& line);
// The injected failure of the operation, if any.
std::optional<std::string> failure(const std::string& op);
// Whether the handle belongs to this world, not to one that reset() retired.
bool current(App app);
// Records the call and gives the injected failure, if any. A call through the
// application of an earlier world fails unrecorded, so that a thread a test
// left behind never acts on the next test's windows.
Status call(App app, const std::string& op, const std::string& args = {});
// A live window's record; callers hold the lock.
WindowRecord* find(Window w);
WindowRecord* find_label(const std::string& label);
std::string label_of(Window w);
// Applies a change to a live window's record under the lock.
Status with_window(App app, const std::string& op, Window w, const std::function<void(WindowRecord&)>& change,
                   const std::string& extra = {});
App current_app();
// reset(): the clock back at zero, its pending timers dropped unrun.
void reset_clock();

using CookieDone = std::function<void(Result<std::vector<CookieWriteResult>>)>;
// The job as the real backend runs it: on the main thread, later, with `done`
// called there.
void queue_cookie_job(std::vector<CookieDraft> drafts, CookieDone done);

// Runs the timers due at the clock's present time (pump() does, once the
// queue is empty); gives how many ran.
int run_due_timers();

}  // namespace shell::fake::detail
