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

// Writes the text to a fresh file next to `path` (".<name>.<pid>.<n>.tmp",
// created with `mode`, or with the existing file's permissions when
// `keep_mode`), flushes it to disk, renames it over `path` and syncs the
// folder: a crash leaves the old or the new file, never half of one. Errors
// carry the failing step ("create: ...", "write: ...", "rename: ...").
std::expected<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text,
                                              unsigned mode = 0600, bool keep_mode = false);

}  // namespace shell
