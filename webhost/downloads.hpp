// Downloads go to the Downloads folder under a name that never replaces a file.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/downloads.hpp"

namespace rolodeck::webhost {

// Downloads no click started come in bursts: a few a minute are saved at
// once; past that one question asks whether the page may save more, and the
// answer holds for the rest of the burst, which ends after a minute without
// such a download. A click allows the few downloads it starts within a moment
// (saved, not counted); one it starts later is the page's own, and more of
// them at once bring the question straight away.
struct DownloadBurst {
  using Clock = std::chrono::steady_clock;
  enum class Verdict { Save, Ask, Wait, Refuse };
  enum class Answer { None, Asking, Allowed, Refused };

  std::deque<Clock::time_point> saved;  // unclicked ones saved without asking, within the last minute
  std::optional<Clock::time_point> last;
  Answer answer = Answer::None;
  std::size_t waiting = 0;  // held for the question's answer
  // The click whose downloads are counted, and how many it started.
  std::optional<Clock::time_point> counted_click;
  std::size_t from_click = 0;

  // `click`: when the click that led to the download came; none when no
  // click did.
  Verdict admit(std::optional<Clock::time_point> click, Clock::time_point now);
  void answered(bool allow, Clock::time_point now);
};

// A download request of the page: answered at once, or after the user was
// asked (see DownloadBurst). Main thread.
void request_download(shell::App app, const std::string& title, const shell::DownloadRequest& request,
                      shell::DownloadDecision decide);

// The download folder: the desktop's, then $HOME/Downloads, then ./Downloads.
std::filesystem::path download_folder();
// Where the download is written; reserves the name so a second download cannot take it.
// Its name leaves `name_reserve` bytes of the file system's limit free.
std::filesystem::path choose_download_path(const std::filesystem::path& proposed, const std::string& url,
                                           std::size_t name_reserve = 0);
// The download's end: removes the empty file reserved for a download that failed
// or was cancelled, and tells the user, naming the file that was asked for.
// Downloads under way at the same time end in one notification.
void finish_download(shell::App app, const std::string& title, const shell::DownloadFinished& done);
void notify_download_finished(shell::App app, const std::string& title,
                              const std::optional<std::filesystem::path>& path, bool success, const std::string& cause = "");

}  // namespace rolodeck::webhost
