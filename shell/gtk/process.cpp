// Starting a detached program and ending the process for a hand-off.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstring>

#include "shell/gtk/backend.hpp"

extern char** environ;

namespace shell {

namespace {

Status spawn_with_fd3(const std::vector<std::string>& argv, int fd3) {
  if (argv.empty()) return fail("spawn: no program");
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  // A session of its own: the desktop ending this program's session or process
  // group must not take the installer with it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, raw[0], &actions, &attr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("spawn: " + argv[0] + ": " + std::strerror(rc));
  return {};
}

}  // namespace

Status spawn_detached(const std::vector<std::string>& argv) { return spawn_with_fd3(argv, -1); }

Result<std::vector<std::string>> restart_command(App app) {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("restart: cannot name the running program: " + ec.message());
  // After the package was upgraded under the running copy the link reads
  // "<path> (deleted)"; the path is where the new program now lives.
  if (constexpr std::string_view gone = " (deleted)"; program.string().ends_with(gone)) {
    auto text = program.string();
    program = text.substr(0, text.size() - gone.size());
  }
  std::vector<std::string> argv{program.string()};
  const auto& given = args(app);
  argv.insert(argv.end(), given.begin(), given.end());
  return argv;
}

// The waiter holds the read end of a pipe whose write end only this process
// has (close-on-exec, so no child of ours inherits it): the read ends when
// this process has ended, and only then does the waiter start the program.
Status spawn_after_exit(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail("spawn: no program");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
  std::vector<std::string> waiter = {"/bin/sh", "-c", "cat <&3 >/dev/null; exec 3<&-; exec \"$@\"",
                                     "rolodeck-restart"};
  waiter.insert(waiter.end(), argv.begin(), argv.end());
  // The read end becomes the waiter's fd 3 (dup2 clears close-on-exec there).
  auto st = spawn_with_fd3(waiter, fds[0]);
  ::close(fds[0]);
  if (!st) {
    ::close(fds[1]);
    return st;
  }
  // fds[1] stays open, on purpose, until the process ends.
  return {};
}

void exit_process(App app, int code) {
  auto clean_up = [app] {
    auto& d = gtk::data(app);
    std::vector<TrayIcon> trays;
    {
      std::lock_guard lock(d.trays_mutex);
      for (const auto& [id, t] : d.trays) trays.push_back(TrayIcon{id});
    }
    // Fails only for a tray already gone; the process ends next either way.
    for (auto tray : trays) (void)hide_tray(app, tray);
  };
  // Tray calls belong on the main thread; a loop that does not answer in time
  // leaves the icon to the desktop, which drops it when the process is gone.
  (void)gtk::call_on_main(app, clean_up, std::chrono::seconds(2));
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace shell
