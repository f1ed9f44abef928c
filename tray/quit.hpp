// The Quit sequence and the bounded run of the before-quit hook.
#pragma once

#include "shell/types.hpp"

namespace rolodeck::tray {

// Runs the stored hook on the thread "before-quit", waiting at most 5 seconds.
void run_before_quit_hook(shell::App app, bool consume);
// Sets the quit flag and ends the program from the thread "quit"; returns at
// once. Only the first Quit or exit request ends the program; a later Quit
// does nothing more than set the flag.
void quit_app(shell::App app);

}  // namespace rolodeck::tray
