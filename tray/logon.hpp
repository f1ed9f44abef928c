// Start at log-on follows the "startMinimised" setting.
#pragma once

#include "shell/types.hpp"

namespace rolodeck::tray {

void sync_start_at_logon(shell::App app);

}  // namespace rolodeck::tray
