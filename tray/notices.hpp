// Tells the user something they must know and cannot see otherwise: a
// desktop notification, or a message box where no notification can be shown
// (no notification service, no session bus).
#pragma once

#include <string>

#include "shell/shell.hpp"

namespace rolodeck::tray {

// Any thread.
void tell_user(shell::App app, const std::string& text);

}  // namespace rolodeck::tray
