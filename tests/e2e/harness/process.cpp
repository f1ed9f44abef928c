/*
 * Starts child processes through GLib, polls them until they end, and finds the web engine's page
 * processes by reading /proc. Waiting goes through wait_until, which runs the default main context
 * between looks, so D-Bus services in the test keep answering; run is the exception and blocks. A
 * child started by spawn leads its own process group, and stop_process relies on that to reach
 * helpers that outlive it. Exit statuses can be collected once: wait_exit reaps, while alive only
 * looks.
 */
#include "harness/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <gio/gio.h>

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers borrow from `v`, which must outlive the result and stay unchanged. The closing
// nullptr ends the list, as exec-style arrays require.
std::vector<const char*> c_strings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const auto& s : v) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// Runs in the child before exec, making the group id equal its pid. Without it, stop_process's
// kill(-pid) would not find the child's helpers.
void own_group(gpointer) { setpgid(0, 0); }

}  // namespace

std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        const fs::path& output, int fd3) {
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected("open " + output.string() + ": " + std::strerror(errno));
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto a = c_strings(argv);
  auto e = c_strings(env);
  // Maps the caller's descriptor to number 3 in the child. A negative `fd3` passes no mapping at
  // all.
  int source[] = {fd3};
  int target[] = {3};
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD keeps the process our direct child; otherwise GLib would detach it
  // and waitpid in wait_exit could not collect its status.
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, a.data(), e.data(), GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), own_group, nullptr,
      in, out, out, fd3 >= 0 ? source : nullptr, fd3 >= 0 ? target : nullptr, fd3 >= 0 ? 1 : 0, &pid, nullptr,
      nullptr, nullptr, &error);
  ::close(out);
  ::close(in);
  if (!ok) {
    std::string text = "spawn " + argv[0] + ": " + error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return pid;
}

std::optional<int> wait_exit(pid_t pid, milliseconds timeout) {
  // No process counts as ended with -1, so callers don't sit out the timeout.
  if (pid <= 0) return -1;
  std::optional<int> status;
  wait_until(
      [&] {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        // Exit code 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
        if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else if (r < 0) status = -1;  // not our child or already reaped
        return status.has_value();
      },
      timeout, 20ms);
  return status;
}

bool alive(pid_t pid) {
  if (pid <= 0) return false;
  // Zeroed beforehand because waitid also returns 0 when nothing has ended yet; si_pid staying 0
  // is what tells a running child from an ended one.
  siginfo_t info{};
  // WNOWAIT: look without reaping, so wait_exit still gets the status.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

void stop_process(pid_t pid, milliseconds grace) {
  if (pid <= 0) return;
  // When TERM cannot be delivered, both waits are skipped and only the group kill below remains.
  if (::kill(pid, SIGTERM) == 0 && !wait_exit(pid, grace)) {
    ::kill(pid, SIGKILL);
    wait_exit(pid, 5s);
  }
  ::kill(-pid, SIGKILL);  // helpers left in its group (the web view's processes)
}

Output run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  // The timeout command enforces the limit, since g_spawn_sync has none: TERM after `limit`, KILL
  // two seconds later if the command is still there.
  std::vector<std::string> full{"timeout", "-k", "2", std::to_string(limit.count())};
  full.insert(full.end(), argv.begin(), argv.end());
  auto a = c_strings(full);
  gchar* out = nullptr;
  gint status = 0;
  Output result;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(a.data()), nullptr,
                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                   &status, nullptr)) {
    result.out = out ? out : "";
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  g_free(out);
  return result;
}

namespace {

std::optional<std::pair<std::string, pid_t>> name_and_parent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name stands in parentheses and may itself contain some, so the last ')' ends it: "42 (a)
  // b) S 7" gives the name "a) b" and parent 7.
  auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::make_pair(text.substr(open + 1, close - open - 1), parent);
}

}  // namespace

std::vector<pid_t> web_processes(pid_t app) {
  std::map<pid_t, std::pair<std::string, pid_t>> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (auto info = name_and_parent(pid)) all[pid] = *info;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, info] : all) {
    if (info.first.rfind("WebKitWebProces", 0) != 0) continue;  // the kernel keeps 15 characters
    // Climbs from parent to parent, since sandbox helpers may stand between the program and the
    // page process. A parent missing from the snapshot gives 0 and ends the climb.
    for (pid_t up = info.second; up > 1; up = all.count(up) ? all[up].second : 0)
      if (up == app) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

int kill_web_processes(pid_t app) {
  auto pids = web_processes(app);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return static_cast<int>(pids.size());
}

bool kill_web_processes_until(pid_t app, const std::function<bool()>& done, milliseconds timeout) {
  // Each is given half a second to tell the engine its pid first: killed
  // sooner, it takes the whole program down (see harness.hpp).
  std::map<pid_t, std::chrono::steady_clock::time_point> seen;
  return wait_until([&] {
    auto now = std::chrono::steady_clock::now();
    for (pid_t pid : web_processes(app)) {
      // emplace leaves an existing entry alone, so `at->second` stays the time of the first
      // sighting and the half second counts from there.
      auto [at, fresh] = seen.emplace(pid, now);
      if (!fresh && now - at->second >= 500ms) ::kill(pid, SIGKILL);
    }
    return done();
  }, timeout, 50ms);
}

bool wait_until(const std::function<bool()>& done, milliseconds timeout, milliseconds step) {
  auto end = Clock::now() + timeout;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Checked before the deadline, so `done` gets at least one look even with a zero timeout, and
    // one more after the last sleep.
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::optional<fs::perms> file_mode(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return st.permissions() & fs::perms::mask;
}

}  // namespace e2e
