// Recognising a downloaded installer, unpacking a ZIP that carries one, and
// the package to install from a verified file.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace rolodeck::updates {

enum class InstallerKind { Zip, Nsis, Msi, Deb };

// By the first bytes; "invalid updater binary format" for anything else.
std::expected<InstallerKind, std::string> recognise_installer(std::span<const std::uint8_t> bytes);

// Unpacks the archive into `folder` (which must exist and be empty) and gives
// the regular files it wrote, in archive order. Refuses, before writing it, any
// entry that would land outside the folder (absolute path, "..") and any link;
// stops past `max_total` bytes of content.
std::expected<std::vector<std::filesystem::path>, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                                                          const std::filesystem::path& folder,
                                                                          std::uint64_t max_total);

// The first file whose extension (case-insensitive, without the dot) is one of
// `extensions`; "binary for the current target not found in the archive" otherwise.
std::expected<std::filesystem::path, std::string> find_installer(const std::vector<std::filesystem::path>& files,
                                                                 const std::vector<std::string>& extensions);

struct PreparedInstaller {
  std::filesystem::path folder;
  std::filesystem::path file;
  InstallerKind kind = InstallerKind::Deb;
};

// From a verified file in `folder`: the .deb itself (renamed after the
// release) or the .deb of a ZIP, unpacked beside it. Other kinds are Windows
// installers and fail here. The caller removes the folder on failure.
std::expected<PreparedInstaller, std::string> prepare_installer(const std::filesystem::path& folder,
                                                                const std::filesystem::path& file,
                                                                const std::string& version);

}  // namespace rolodeck::updates
