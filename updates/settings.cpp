/*
 * Turns the compiled-in constants into updater settings, refusing them when an endpoint is not
 * https, and works out how the running program was installed. For the latter it looks up the
 * executable's own path in the file lists dpkg keeps on disk.
 */
#include <unistd.h>

#include <fstream>

#include "config/build_config.hpp"
#include "shell/common/url.hpp"
#include "updates/build_config.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

namespace fs = std::filesystem;

std::expected<void, std::string> validate_endpoints(const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints) {
    // An address that cannot be parsed gets the same error as one with another scheme; an empty
    // list passes.
    auto parts = shell::parse_url(endpoint);
    if (!parts || parts->scheme != "https")
      return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  return {};
}

std::expected<UpdaterSettings, std::string> settings_from_config() {
  UpdaterSettings s;
  s.endpoints = {std::string(build::feed_url)};
  s.pubkey = std::string(build::pubkey);
  s.install_mode = InstallMode::Passive;
  for (auto word : build::deb_install_command) s.deb_install_command.emplace_back(word);
  if (auto ok = validate_endpoints(s.endpoints); !ok) return std::unexpected(ok.error());
  return s;
}

namespace {

// Whether dpkg lists this executable as a file of the package.
bool installed_by_package(const fs::path& exe) {
  // A list that does not exist yields no lines, so the search just moves on to the next name.
  for (const char* list : {"/var/lib/dpkg/info/rolodeck.list", "/var/lib/dpkg/info/rolodeck:amd64.list"}) {
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);)
      if (line == exe.string()) return true;
  }
  return false;
}

}  // namespace

Target current_target() {
  Target t;
  std::error_code ec;
  // The lists hold full paths, one per line, and are matched exactly, so the link must be resolved
  // first; on failure the kind stays "unknown".
  auto exe = fs::canonical("/proc/self/exe", ec);
  if (!ec && installed_by_package(exe)) t.installer_kind = "deb";
  return t;
}

std::string user_agent() { return "rolodeck-updater/" + std::string(config::version); }

}  // namespace rolodeck::updates
