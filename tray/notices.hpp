// Tells the user something they must know and cannot see otherwise: a
// desktop notification, or a message box where no notification can be shown
// (no notification service, no session bus).
#pragma once

#include <string>

#include "shell/types.hpp"

namespace rolodeck::tray {

// Any thread.
void tell_user(shell::App app, const std::string& text);

// A save of the settings or the sign-in failed with `error` (the system's
// message): the first such failure of a run is told, with what it says of
// the disk; later ones are not, whatever they say.
void tell_unsaved(shell::App app, const std::string& error);

}  // namespace rolodeck::tray
