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

#include "shell/types.hpp"
#include "updates/mapped_file.hpp"
#include "updates/installer.hpp"
#include "updates/updater.hpp"

namespace rolodeck::updates {

// An installer as received: written, as it arrives, to an owner-only file in
// a folder made for this attempt (0700 under the temporary folder), and, when
// its signature is of the prehashed form, hashed on the way (BLAKE2b-512, the
// digest that form signs; a legacy signature signs the file itself). Nothing
// of it stays in memory. Nothing in the folder is run before verification.
struct Download {
  std::filesystem::path folder;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::optional<std::array<std::uint8_t, 64>> blake2b;
};
// On failure the folder is already gone.
std::expected<Download, std::string> download_installer(const Updater& updater, const PendingUpdate& update,
                                                        const std::filesystem::path& temp_root);

// The signature check against the configured key, plus the release's own
// claims: the trusted comment must name this release's version and the file
// the release's address points at.
std::expected<void, std::string> verify_installer(
    const Updater& updater, const PendingUpdate& update, std::span<const std::uint8_t> bytes,
    const std::optional<std::array<std::uint8_t, 64>>& blake2b = std::nullopt);

// The name of the file an address points at: the last piece of its path,
// percent-decoded; refused when it is no plain file name.
std::expected<std::string, std::string> url_file_name(const std::string& url);

// What is handed to the installing side: the verified download under the name
// it was signed for, and its signature file beside it, in the attempt's folder.
struct Handover {
  std::filesystem::path folder;  // made for this attempt; removed when it fails
  std::filesystem::path file;
  std::filesystem::path signature;
};

// The detached command line: the install command with the package and its
// signature file appended; when it ends, whatever its result, the folder is
// removed and the program starts again with its own arguments.
std::vector<std::string> deb_handoff_argv(const std::vector<std::string>& install_command,
                                          const std::filesystem::path& package,
                                          const std::filesystem::path& signature,
                                          const std::filesystem::path& folder,
                                          const std::filesystem::path& program,
                                          const std::vector<std::string>& program_args);

// Download and verification: everything short of the hand-off. A ZIP is
// unpacked by the installing side, on its own checked copy. On failure
// nothing is left on disk.
std::expected<Handover, std::string> fetch_installer(const Updater& updater, const PendingUpdate& update);

// The hand-off: the installer starts detached and the process ends with
// status 0. When the installer cannot be started, its folder is removed and
// the error given.
std::expected<void, std::string> hand_off(shell::App app, const Updater& updater, const Handover& handover);

}  // namespace rolodeck::updates
