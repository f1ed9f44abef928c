// What the updater tells: the log and the message boxes.
#pragma once

#include <string>

#include "shell/types.hpp"

namespace rolodeck::updates {

// One "[updater] ..." line on standard error.
void log(const std::string& line);
// Posts the box to the main thread and returns without waiting for it.
void show_update_message(shell::App app, const std::string& title, const std::string& text);

}  // namespace rolodeck::updates
