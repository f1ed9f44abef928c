// Starting other processes, and this one again.
#pragma once

#include <string>
#include <vector>

#include "shell/types.hpp"

namespace shell {

// Starts argv[0] (looked up in PATH when it holds no slash) with these
// arguments, no shell in between, in a session of its own; not waited for, and
// it outlives this process. Fails when it cannot be started.
Status spawn_detached(const std::vector<std::string>& argv);

// The command line that starts this program again as it was started: the
// program's file (after its package was upgraded under the running copy,
// where the new one now lives), then the arguments it was started with.
Result<std::vector<std::string>> restart_command(App app);

// Starts argv as spawn_detached does, but only once this process has ended:
// a copy started sooner would find this one running and hand over to it.
Status spawn_after_exit(const std::vector<std::string>& argv);

// The hand-off's end: runs the exit clean-up (tray icons taken off the panel)
// and ends the process with the status at once, without the exit handling of
// run(). Does not return, except in the fake backend, which records the call.
void exit_process(App app, int code);

}  // namespace shell
