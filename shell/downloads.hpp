// Downloads: what the web view asks, how the program answers, what it reports
// when a file is done, and where files go.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/types.hpp"

namespace shell {

struct DownloadRequest {
  std::string url;
  std::filesystem::path destination;  // proposed by the web view; the handler may replace it
  // Bytes the web view adds to the file's name while it writes it (a
  // temporary name beside the destination): the destination's name must
  // leave room for them.
  std::size_t name_reserve = 0;
  // The user's click or key press led to it (the navigation that became the
  // download was the user's), as NavigationAction::user_gesture.
  bool user_gesture = false;
  // When that click or key press came, where the web view can tell: the
  // downloads one click starts share it. None: taken as a click just now.
  std::optional<std::chrono::steady_clock::time_point> gesture_at;
};

// The handler's answer to a download request, given exactly once on the main
// thread, at once or later: where to write the file, or none to cancel the
// download. Until it is given the download waits. A cancelled download
// reports no finish.
using DownloadDecision = std::function<void(std::optional<std::filesystem::path> destination)>;

struct DownloadFinished {
  std::string url;
  std::optional<std::filesystem::path> path;
  bool success = false;
  std::string error = {};  // why it failed, in the engine's or the system's words; "" when not known
};

// The user's download folder as the desktop names it, or an error.
Result<std::filesystem::path> downloads_dir();

}  // namespace shell
