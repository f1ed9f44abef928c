#include "shell/files.hpp"

#include <sys/stat.h>

#include <cerrno>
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

}  // namespace shell
