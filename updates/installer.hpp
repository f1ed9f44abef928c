// Recognising a downloaded installer and unpacking a ZIP that carries one.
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

}  // namespace rolodeck::updates
