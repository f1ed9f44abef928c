// Downloads go to the Downloads folder under a name that never replaces a file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace rolodeck::webhost {

// The download folder: the desktop's, then $HOME/Downloads, then ./Downloads.
std::filesystem::path download_folder();
// Where the download is written; reserves the name so a second download cannot take it.
// Its name leaves `name_reserve` bytes of the file system's limit free.
std::filesystem::path choose_download_path(const std::filesystem::path& proposed, const std::string& url,
                                           std::size_t name_reserve = 0);
// The download's end: removes the empty file reserved for a download that failed
// or was cancelled, and tells the user, naming the file that was asked for.
void finish_download(shell::App app, const std::string& title, const shell::DownloadFinished& done);
void notify_download_finished(shell::App app, const std::string& title,
                              const std::optional<std::filesystem::path>& path, bool success);

}  // namespace rolodeck::webhost
