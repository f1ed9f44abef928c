// The application: building it, its event loop, managed state, and the
// compiled-in context it was built with.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_core.hpp"
#include "shell/types.hpp"

namespace shell {

// Managed state and the application's life, through the application handle.
template <class T>
void manage(App app, std::shared_ptr<T> value) { shell::manage<T>(app.core, std::move(value)); }
template <class T>
std::shared_ptr<T> state(App app) { return shell::state<T>(app.core); }
template <class T>
std::shared_ptr<T> state_or_make(App app) { return shell::state_or_make<T>(app.core); }
// A thread that calls back into the application takes a hold first (see
// AppHold): empty once the application has ended, whose end waits for it.
inline AppHold hold(App app) { return AppHold(app.core); }
inline void on_close(App app, std::function<void()> wake) { shell::on_close(app.core, std::move(wake)); }

// Compiled-in configuration the backend needs to build the application.
struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> args;  // the process's arguments without argv[0]
  std::string local_page_html;    // served as the "index.html" asset
  std::string offline_page_html;  // served as the "offline.html" asset
  std::optional<Icon> default_window_icon;
};

// A request to end the event loop: from exit(), a signal (TERM, INT, HUP) or
// the desktop session ending. A handler may veto it.
struct ExitRequest {
  int code = 0;
  bool prevent = false;
};

// What the runner hands to build(): facilities and hooks, in a plain record.
struct Builder {
  // A second launch hands over to the running copy (on_second_launch).
  bool single_instance = false;

  std::function<void(App)> on_second_launch;
  // Actions a launch can carry to the running copy, by name ("quit"): a launch
  // whose arguments hold "--<name>" asks the running copy for that action (its
  // on_launch_action) instead of showing the window, and ends. When no copy
  // runs, the launch starts the program and calls on_launch_action after setup.
  std::vector<std::string> launch_actions;
  std::function<void(App, const std::string& action)> on_launch_action;
  std::function<void(App, Window, WindowEvent&)> on_window_event;
  // Page loads of every web view, besides the web view's own handler. The
  // program watches its one window through that handler; the contract tests
  // watch every window they make through this one.
  std::function<void(App, WebView, const std::string& url, PageLoadEvent)> on_page_load;
  // The desktop says the network is (back) up; main thread.
  std::function<void(App)> on_network_available;
  // Called once when the loop is ready; an error stops the program.
  std::function<Status(App)> setup;
};

// An option of the program's command line, "--<name>", taking no value.
struct CommandLineOption {
  std::string name;         // without the two dashes
  std::string description;  // one line for --help
};

// Reads the command line before anything else starts, as the desktop's
// programs do: "--help" (also "-h") lists the options and "--version" names the
// version, both on standard output; an option that is neither one of
// `options` nor one of those two is named in one line on standard error.
// Gives the exit status when the program is to end here (0 after --help or
// --version, 1 after an unknown option); nothing when it is to start. Needs no
// display. The context's arguments stay as they are.
std::optional<int> read_command_line(const AppContext& context, const std::vector<CommandLineOption>& options);

// Builds the application. Fails when the desktop cannot be reached.
Result<App> build(Builder builder, AppContext context);

// Runs the event loop on the calling thread until an exit request goes through;
// gives the exit status. on_exit_requested sees every exit request and may veto it.
// If another copy already runs (single instance), hands over to it and gives 0.
int run(App app, std::function<void(App, ExitRequest&)> on_exit_requested);

// Tells the desktop that the start has finished although no window shows (a
// start to the tray): a launcher's busy feedback for it ends. A window that
// maps tells it by itself.
void startup_complete(App app);

// Asks the application to exit with the status; the request passes the run
// handler like any other.
void exit(App app, int code);

// Runs the task on the main thread later. Fails when the loop cannot take it
// (not running, or shutting down); the caller then decides what to do.
Status run_on_main(App app, std::function<void()> task);

// A task of the main loop for later, from run_after(). Dropping or resetting
// the handle cancels the task if it has not run; that is harmless after it ran
// and from inside the task itself. Move-only; a default handle holds nothing.
namespace detail {
struct TimerTask;  // the backend's record of one task
}
class Timer {
 public:
  Timer() = default;
  explicit Timer(std::shared_ptr<detail::TimerTask> task) : task_(std::move(task)) {}
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept {
    if (this != &other) {
      reset();
      task_ = std::move(other.task_);
    }
    return *this;
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { reset(); }
  void reset();
  // Whether the task is still to run.
  bool pending() const;

 private:
  std::shared_ptr<detail::TimerTask> task_;
};

// Runs fn once on the main thread after `delay`, unless the handle goes first.
// Main thread only, as is the handle (GTK asserts it in debug builds, the fake
// backend always). The fake backend runs it when a test advances its clock
// (shell::fake::advance).
[[nodiscard]] Timer run_after(App app, std::chrono::milliseconds delay, std::function<void()> fn);

// Whether the calling thread is the main (event loop) thread.
bool on_main_thread(App app);

const std::vector<std::string>& args(App app);
std::string product_name(App app);
std::string version(App app);
std::optional<Icon> default_window_icon(App app);

// The per-user application data folder (<data home>/<identifier>), not created.
Result<std::filesystem::path> app_data_dir(App app);

}  // namespace shell
