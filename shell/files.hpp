// File-system operations for the program's private data (the saved sign-in
// lives next to the settings), shared by every backend on POSIX systems.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Creates the folder and its missing parents owner-only (0700), created that
// way rather than fixed afterwards. An existing folder is left as it is.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

// Removes the temporary files that saves of killed processes left in `dir`:
// names "<prefix><pid><rest>" whose <rest> ends with `suffix`, where <pid> is
// a process that no longer exists. A live process's file (this one's, or
// another copy's mid-save) stays. Best effort: errors are ignored.
void remove_orphaned_temp_files(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix);

}  // namespace shell
