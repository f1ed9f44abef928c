#include "shell/files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

namespace shell {

std::expected<void, std::string> create_private_directories(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  if (auto parent = dir.parent_path(); !parent.empty() && parent != dir) {
    if (auto st = create_private_directories(parent); !st) return st;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::generic_category().message(errno));
  if (!std::filesystem::is_directory(dir, ec)) return std::unexpected(std::generic_category().message(ENOTDIR));
  return {};
}

void remove_orphaned_temp_files(const std::filesystem::path& dir, std::string_view prefix, std::string_view suffix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::string_view rest(name);
    if (!rest.starts_with(prefix) || !rest.ends_with(suffix) || rest.size() <= prefix.size() + suffix.size()) continue;
    rest.remove_prefix(prefix.size());
    pid_t pid = 0;
    auto [after, parsed] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    const char* pid_end = rest.data() + rest.size() - suffix.size();
    if (parsed != std::errc() || pid <= 0 || (after != pid_end && *after != '.')) continue;
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // its owner may still be saving
    std::error_code ignored;
    if (it->is_regular_file(ignored) && !it->is_symlink(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace shell
