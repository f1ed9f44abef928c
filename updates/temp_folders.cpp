#include "updates/temp_folders.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace rolodeck::updates {

namespace fs = std::filesystem;

namespace {

// The folders being filled, and whether the program is ending. A download
// thread adds and removes its folder; the thread that ends the program
// removes what is left. The lock is held across the removal, so no download
// makes a folder after it.
struct InProgress {
  std::mutex mutex;
  std::vector<fs::path> folders;
  bool ending = false;
};

InProgress& in_progress() {
  static auto* state = new InProgress;  // never destroyed: workers may outlive main's locals
  return *state;
}

}  // namespace

std::expected<fs::path, std::string> make_update_folder(const fs::path& root) {
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  if (state.ending) return std::unexpected(std::string("mkdtemp: the program is ending"));
  std::string pattern = (root / (std::string(update_folder_prefix) + "XXXXXX")).string();
  // 0700: no other user can swap the file. Processes of this user can, so the
  // installing helper checks a copy of its own again as root.
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  state.folders.emplace_back(pattern);
  return fs::path(pattern);
}

void release_folder(const fs::path& folder) {
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  std::erase(state.folders, folder);
}

void remove_folders_in_progress() {
  auto& state = in_progress();
  std::lock_guard lock(state.mutex);
  state.ending = true;
  for (const auto& folder : state.folders) {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  state.folders.clear();
}

int remove_stale_update_folders(const fs::path& root, fs::file_time_type now) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return 0;
  int removed = 0;
  for (const auto& entry : it) {
    const fs::path path = entry.path();
    if (!path.filename().string().starts_with(update_folder_prefix)) continue;
    struct stat st {};
    // lstat: a link of that name (in a shared /tmp anyone may plant one) is
    // not followed, and only this user's own folders are touched.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    auto modified = fs::last_write_time(path, ec);
    if (ec || now - modified < stale_folder_age) continue;
    if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
  }
  return removed;
}

}  // namespace rolodeck::updates
