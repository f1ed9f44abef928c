// Starting a detached program and ending the process for a hand-off.
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "shell/gtk/backend.hpp"

extern char** environ;

namespace shell {

Status spawn_detached(const std::vector<std::string>& argv) {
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
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, raw[0], &actions, &attr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail("spawn: " + argv[0] + ": " + std::strerror(rc));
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
    for (auto tray : trays) (void)hide_tray(app, tray);
  };
  // Tray calls belong on the main thread; a loop that does not answer in time
  // leaves the icon to the desktop, which drops it when the process is gone.
  (void)gtk::call_on_main(app, clean_up, std::chrono::seconds(2));
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace shell
