// Pieces of the GTK backend's desktop facilities that tests check on their own.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace shell::gtk {

// The program path as one Exec argument of a desktop entry, before the entry's
// own string escaping: double-quoted, with ", `, $ and \ escaped, and % doubled.
std::string desktop_exec_argument(std::string_view path);

// The whole autostart entry for the program at `exe`.
std::string autostart_entry(const std::string& name, const std::filesystem::path& exe);

// Whether open_url would hand the address on (http, https, mailto, tel).
Status check_open_url(const std::string& url);

// The download folder GLib reports, or none when it only reports the home folder.
Result<std::filesystem::path> pick_downloads_dir(const char* special, const char* home);

}  // namespace shell::gtk
