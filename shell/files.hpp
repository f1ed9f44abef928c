// File-system operations for the program's private data (the saved sign-in
// lives next to the settings), shared by every backend on POSIX systems.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace shell {

// Creates the folder and its missing parents owner-only (0700), created that
// way rather than fixed afterwards. An existing folder is left as it is.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

}  // namespace shell
