// Downloading, verifying and preparing a found release, and the hand-off to
// the package installer.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "updates/mapped_file.hpp"
#include "updates/installer.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

// An installer as received: written, as it arrives, to an owner-only file in
// a folder made for this attempt (0700 under the temporary folder), and hashed
// on the way (BLAKE2b-512, the digest a prehashed signature signs). Nothing of
// it stays in memory. Nothing in the folder is run before verification.
struct Download {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::array<std::uint8_t, 64> blake2b{};
};
// On failure the folder is already gone.
std::expected<Download, std::string> download_installer(const Updater& updater, const PendingUpdate& update,
                                                        const std::filesystem::path& temp_root);

// The signature check against the configured key, plus the release's own
// claim: the trusted comment must name this release's version.
std::expected<void, std::string> verify_installer(
    const Updater& updater, const PendingUpdate& update, std::span<const std::uint8_t> bytes,
    const std::optional<std::array<std::uint8_t, 64>>& blake2b = std::nullopt);

struct PreparedInstaller {
  std::filesystem::path folder;  // made for this attempt; removed when it fails
  std::filesystem::path file;
  InstallerKind kind = InstallerKind::Deb;
};

// From a verified download in `folder`: the .deb itself (renamed after the
// release) or the .deb of a ZIP, unpacked beside it. Other kinds are Windows
// installers and fail here. The caller removes the folder on failure.
std::expected<PreparedInstaller, std::string> prepare_installer(const std::filesystem::path& folder,
                                                                const std::filesystem::path& file,
                                                                const std::string& version);

// The detached command line: the install command with the package appended;
// when it ends, whatever its result, the folder is removed and the program
// starts again with its own arguments.
std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command,
                                          const std::filesystem::path& package, const std::filesystem::path& folder,
                                          const std::filesystem::path& program,
                                          const std::vector<std::string>& program_args);

// Download, verification and preparation: everything short of the hand-off.
// On failure nothing is left on disk.
std::expected<PreparedInstaller, std::string> fetch_installer(const Updater& updater, const PendingUpdate& update);

// The hand-off: the installer starts detached and the process ends with
// status 0. When the installer cannot be started, its folder is removed and
// the error given.
std::expected<void, std::string> hand_off(shell::App app, const Updater& updater, const PreparedInstaller& prepared);

}  // namespace rolodeck::updates
