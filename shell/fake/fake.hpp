// The in-memory backend for unit tests. It records every port call, keeps the
// state a desktop would keep (windows, web views, cookies, tray, notifications),
// and lets a test fire the events the desktop would send.
//
// One world per process; reset() starts a fresh one. Thread-safe: workers of the
// program under test may call the port while the test thread fires events.
// The thread that built the application is the main thread. As on the real
// desktop, run_on_main(), the answers of write_cookies() and exit() from other
// threads are queued for it; the test runs them with pump() / pump_until(), or
// runs a worker's code with run_as_worker(). Timers (run_after) wait on a clock
// of the test's own: advance() moves it. After reset() the old application
// handle stays valid for threads that still hold it, but its port calls fail.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace shell::fake {

struct WindowRecord {
  Window window;
  WindowConfig config;
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool always_on_top = false;
  bool decorations = true;
  bool focused = false;
  bool destroyed = false;
  WindowPlacement placement;         // from the config's size until set_placement
  double zoom = 1.0;
  int prints = 0;                    // print dialogs opened
  Rgba background{};
  std::string url;                   // last navigation target
  std::vector<std::string> evals;    // scripts run in the page, in order
  int reloads = 0;                   // reload() calls
  int ended_processes = 0;           // end_page_process() calls
  bool hardware_acceleration = true;
  std::optional<Notice> notice;      // the notice shown over the web view
};

struct TrayRecord {
  TrayIcon tray;
  TrayConfig config;
  std::vector<MenuItem> menu;
  bool hidden = false;
  bool rechecking = false;  // recheck_tray_host is on
};

struct Notification {
  std::string title;
  std::string body;
  std::vector<std::string> actions = {};  // their labels, "" for the notification's own click
};

// Fresh world: no app, no windows, no failures, empty logs.
void reset();

// Builds an application as build() would, with the given arguments.
App make_app(std::vector<std::string> args = {});
// The application of this world (built by make_app() or build()).
App app();

// Every port call, as "op arg ..." lines in call order (for example
// "show main", "navigate main https://x/").
std::vector<std::string> calls();
void clear_calls();
// Whether some recorded call starts with the text.
bool called(const std::string& prefix);

// Makes the named port operation fail with the text until reset() or
// clear_failure(). Names are the function names: "navigate", "list_cookies",
// "create_window", "create_tray", "run_on_main", "notify", ...
void fail(const std::string& op, std::string error = "fake failure");
void clear_failure(const std::string& op);
// write_cookies: accept the job but never call `done` (it is dropped unanswered).
void hang_cookie_writes(bool on);
// write_cookies: accept the job and keep it unanswered until release_cookie_writes().
void hold_cookie_writes(bool on);
// Queues the held jobs for the main thread (a pump answers them late) and stops
// holding; gives how many there were.
int release_cookie_writes();
// list_cookies: each listing's answer (the jar as it was when it was asked
// for) waits until the hold is lifted, then comes through pump(); with a
// count only that many next listings wait, later ones pass.
// held_cookie_lists() gives how many answers wait right now.
void hold_cookie_lists(bool on, int count = -1);
int held_cookie_lists();
// write_cookies: this draft (by name) fails at the step.
void fail_cookie_step(const std::string& name, CookieStep step, std::string message);

// Snapshots (copies) of the world.
std::optional<WindowRecord> window(const std::string& label);
std::optional<TrayRecord> tray(const std::string& id);
std::vector<Notification> notifications();
std::vector<std::string> opened_urls();
// The user chooses the action with that label ("" for a click on it) of the
// notification at `index`; gives false when it has none such.
bool choose_notification_action(std::size_t index, const std::string& label);
std::optional<bool> autostart();  // none: never enabled or disabled
std::vector<LiveCookie> cookies();
void set_cookies(std::vector<LiveCookie> jar);  // the page changed its cookies: watchers are told
int cookie_list_count();  // how often list_cookies ran
std::optional<int> exit_code();  // the code of the exit request that went through
std::vector<std::pair<std::string, std::string>> message_boxes();
struct Question {
  std::string title, text, yes, no;
  bool answered = false;
};
// Every question_box so far, in order.
std::vector<Question> questions();
// The user answers the question at `index` (true: the `yes` button).
void answer_question(std::size_t index, bool yes);
// What proxies_for answers from now on (at reset: {"direct://"}).
void set_proxies(std::vector<std::string> proxies);
std::vector<std::vector<std::string>> spawned();  // argv of every spawn_detached, in order
std::optional<int> process_exit();                // the status given to exit_process
std::vector<std::vector<std::string>> spawned_after_exit();  // argv of every spawn_after_exit
std::vector<std::pair<std::string, std::string>> fatal_errors();  // (title, text)
void set_downloads_dir(std::optional<std::filesystem::path> dir);  // none: the desktop has none
// The monitors the desktop reports (none by default).
void set_monitors(std::vector<Rect> monitors);
// The user moves, resizes, maximises the window by hand.
void move_window(const std::string& label, WindowPlacement place);

// Events the desktop would send. Each calls the program's handlers on the
// calling thread, as the main loop would.
NavigationDecision fire_navigation(const std::string& label, const std::string& url, bool user_gesture = true);
// A navigation of the top document: decided by on_navigation like any other,
// then, when allowed there, refused as the real web view refuses it under the
// window's top_level_sites (on_top_level_refused).
NavigationDecision fire_top_level_navigation(const std::string& label, const std::string& url,
                                             bool user_gesture = true);
void fire_new_window(const std::string& label, const std::string& url, bool user_gesture = true);
// A script of the handler's world posts a text to the named message handler
// (a title bar button pressed, for example). Nothing happens without one.
void fire_script_message(const std::string& label, const std::string& name, const std::string& text);
void fire_page_load(const std::string& label, const std::string& url, PageLoadEvent event);
// Gives whether the program shows a page of its own in place of the error.
bool fire_load_failed(const std::string& label, const std::string& url, LoadFailure failure);
// Gives the destination the program chose at once; an empty path when it
// cancelled the download or keeps it waiting (download_decisions() tells).
std::filesystem::path fire_download_requested(const std::string& label, DownloadRequest request);
// Every answer to a download request so far, in order: (url, destination or
// none). As in the web view, only a request's first answer counts: a second
// one is ignored and not recorded.
std::vector<std::pair<std::string, std::optional<std::filesystem::path>>> download_decisions();
void fire_download_finished(const std::string& label, DownloadFinished finished);
void fire_menu(const std::string& tray_id, const std::string& item_id);
// The machine has woken from a suspend: every on_resume callback.
void fire_resume();
// The desktop says the network is back: the builder's on_network_available.
void fire_network_available();
void fire_tray_event(const std::string& tray_id, TrayEvent event);
// A panel came (true) or went (false): the tray's on_host_changed.
void fire_tray_host(const std::string& tray_id, bool host);
// A later launch that carries an action: the builder's on_launch_action.
void fire_launch_action(const std::string& action);
// Gives true when the program kept the window (prevented the close).
bool fire_close_request(const std::string& label);
void fire_focus(const std::string& label, bool focused);
void fire_shortcut(const std::string& label, Shortcut shortcut);
void fire_page_process_ended(const std::string& label, PageProcessEnd end);
void fire_page_responsive(const std::string& label, bool responsive);
void fire_bar_button(const std::string& label, BarButton button);
// The user presses the notice's button (0 or 1); gives false when none is shown.
bool choose_notice(const std::string& label, int button);
void fire_open_link_in_browser(const std::string& label, const std::string& url);
// A second launch of the program; reaches on_second_launch only with the
// single-instance facility.
void fire_second_launch();
// An exit request from outside (a signal); gives true when it went through.
bool fire_exit_request(int code = 0);

// Runs fn on a fresh thread, as a worker of the program, while this (main)
// thread pumps; returns when fn has returned.
void run_as_worker(const std::function<void()>& fn);

// The clock of run_after() timers, at zero after reset(); only this moves it.
// Runs the queued main-thread tasks, then each timer that comes due within
// `by`, in order (the same time: in the order they were set), each followed by
// the tasks it queued, as the main loop would; timers set meanwhile run too
// when they come due in time. On the calling (main) thread.
void advance(std::chrono::milliseconds by);
std::chrono::milliseconds clock_now();
int pending_timers();  // timers set and not yet run or cancelled

// Runs queued main-thread tasks, and then the timers due at the clock's
// present time (run_after(0) and the like), as the main loop does; gives how
// many ran.
int pump();
// Pumps until pred() holds or the time is up; gives pred()'s last answer.
bool pump_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace shell::fake
