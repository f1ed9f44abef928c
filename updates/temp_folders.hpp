// The folders update downloads are written in, "rolodeck-update-XXXXXX"
// under the temporary folder, and what becomes of them when the program
// ends before it is done with one.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace rolodeck::updates {

inline constexpr std::string_view update_folder_prefix = "rolodeck-update-";
// A folder older than this was left by a run that ended mid-download (a
// SIGKILL, a crash, a power cut): no download or hand-off lasts so long.
inline constexpr std::chrono::hours stale_folder_age{24};

// A new owner-only folder under `root`, removed by remove_folders_in_progress()
// until release_folder() is called for it. Refused once the program is ending.
std::expected<std::filesystem::path, std::string> make_update_folder(const std::filesystem::path& root);
// The folder is the installer's now (or already removed): the end of the
// program leaves it alone.
void release_folder(const std::filesystem::path& folder);
// The program is ending (a Quit, a SIGTERM): every folder still being filled
// goes, and no new one is made. Safe to call from any thread, and more than once.
void remove_folders_in_progress();

// This user's own folders under `root` older than stale_folder_age at `now`;
// gives how many went. Anything else of that name (another user's, a link)
// is left where it is.
int remove_stale_update_folders(const std::filesystem::path& root, std::filesystem::file_time_type now);

}  // namespace rolodeck::updates
