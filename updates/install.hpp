// Downloading, verifying and preparing a found release, and the hand-off to
// the package installer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "updates/buffer.hpp"
#include "updates/installer.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

// The installer's bytes, in memory (nothing is written before verification),
// with their BLAKE2b-512, computed while they arrived.
struct Download {
  ByteBuffer bytes;
  std::array<std::uint8_t, 64> blake2b{};
};
std::expected<Download, std::string> download_installer(const Updater& updater, const PendingUpdate& update);

// The signature check against the configured key, plus the release's own
// claim: a trusted comment that names a version must name this release's.
std::expected<void, std::string> verify_installer(
    const Updater& updater, const PendingUpdate& update, std::span<const std::uint8_t> bytes,
    const std::optional<std::array<std::uint8_t, 64>>& blake2b = std::nullopt);

struct PreparedInstaller {
  std::filesystem::path folder;  // made for this attempt; removed when it fails
  std::filesystem::path file;
  InstallerKind kind = InstallerKind::Deb;
};

// Writes a verified .deb (or the .deb of a verified ZIP) into a fresh private
// folder under `temp_root`. Other kinds are Windows installers and fail here.
std::expected<PreparedInstaller, std::string> prepare_installer(std::span<const std::uint8_t> bytes,
                                                                const std::string& version,
                                                                const std::filesystem::path& temp_root);

// The detached command line: the install command with the package appended,
// then, whatever its result, the program started again.
std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command,
                                          const std::filesystem::path& package, const std::filesystem::path& program);

// All of the above, then the hand-off: the installer starts detached and the
// process ends with status 0. Gives an error when anything before that fails.
std::expected<void, std::string> download_and_install(shell::App app, const Updater& updater,
                                                      const PendingUpdate& update);

}  // namespace rolodeck::updates
