// Processes of the test desktop: the helpers below start, wait for and end
// them; every wait is bounded and keeps the test's D-Bus services answering.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/common.hpp"

namespace e2e {

// Starts a process in a process group of its own, stdin from /dev/null, stdout
// and stderr appended to `output`. `fd3`, when given, becomes the child's fd 3.
std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        const fs::path& output, int fd3 = -1);
// The exit status once the process ends (128 + signal number when a signal
// ended it), or nothing when it still runs after `timeout`. Reaps the process.
std::optional<int> wait_exit(pid_t pid, milliseconds timeout);
// TERM, then KILL after `grace`; then KILL to whatever is left of its group.
void stop_process(pid_t pid, milliseconds grace = 5s);
bool alive(pid_t pid);

struct Output {
  int status = -1;
  std::string out;
};
// Runs a short command with the test's environment, bounded by `limit`.
Output run(const std::vector<std::string>& argv, std::chrono::seconds limit = 20s);

// Polls `done` until it holds or `timeout` passes, dispatching the test's D-Bus
// events in between. Gives whether it held.
bool wait_until(const std::function<bool()>& done, milliseconds timeout, milliseconds step = 50ms);

// Lets time pass while still answering the program on D-Bus.
inline void settle(milliseconds time) {
  wait_until([] { return false; }, time);
}

std::string read_file(const fs::path& path);
std::optional<fs::perms> file_mode(const fs::path& path);

// The web engine's page processes (WebKitWebProcess) that descend from `app`.
std::vector<pid_t> web_processes(pid_t app);
// Kills them all at once, as the out-of-memory killer or a driver fault
// would; gives how many there were.
int kill_web_processes(pid_t app);
// Kills every page process of `app` shortly after it appears, until `done`
// holds or `timeout` passes: an engine whose page processes do not last.
// (A page process that dies before it has told the engine its pid, such as
// a binary bound over the engine's that exits at once, is no stand-in: under
// the engine's bubblewrap sandbox the engine then aborts the whole program,
// "readPIDFromPeer: Unexpected short read from PID socket".) Gives whether
// `done` held.
bool kill_web_processes_until(pid_t app, const std::function<bool()>& done, milliseconds timeout);

}  // namespace e2e
