// File-system operations for the program's private data (the saved sign-in
// lives next to the settings), shared by every backend on POSIX systems.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace shell {

// Creates the folder and its missing parents owner-only (0700), created that
// way rather than fixed afterwards. An existing folder is left as it is.
std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir);

// The same, and the folder itself made owner-only whatever mode it had (its
// parents are left as they are). A folder of another user's is refused.
std::expected<void, std::string> make_private_directory(const std::filesystem::path& dir);

// Moves the file at `from` to `to`, on the same file system, without ever
// replacing what is at `to` or writing through it: only an empty regular file
// there (a name reserved by creating it empty) gives way. Anything else there,
// a link's included, is left alone and the move fails ("rename: ...").
std::expected<void, std::string> move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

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

// Writes the text over the file in place: truncated first, so that on a
// full disk the text has the room the old content took; then flushed. For a
// small file that must not keep its old content when replace_file cannot
// make a new one. Not atomic.
std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view text);

// What an error text of a file operation (with the system's message, as
// replace_file gives it) says of the disk under it.
enum class DiskProblem { Full, ReadOnly, NoAccess, Other };
DiskProblem disk_problem(std::string_view error);

// The most any of the program's own data files (settings, saved sign-in,
// update record) is read: far above what a real one holds.
inline constexpr std::size_t data_file_max_bytes = std::size_t{1} << 20;

enum class ReadProblem {
  Missing,  // nothing at the path
  Refused,  // not a regular file (a FIFO, a device, a socket), or larger than the bound
  Failed,   // there, but it cannot be read (no permission, a folder, an I/O error)
};
struct ReadError {
  ReadProblem problem;
  std::string message;  // "read: ..." with the reason
};

// The whole text of a data file of ours. Only a regular file (a link to one
// is fine) of at most `max_bytes` is read; it is opened without blocking and
// looked at before a byte is read, so a FIFO in its place cannot hang the
// caller and a device or a huge file cannot flood it.
std::expected<std::string, ReadError> read_data_file(const std::filesystem::path& path,
                                                     std::size_t max_bytes = data_file_max_bytes);

}  // namespace shell
