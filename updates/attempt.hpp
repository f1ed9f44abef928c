// The record of the last hand-off to the package installer. It lives in the
// program's data folder, so the copy that the hand-off starts again knows
// which version it tried to install and whether that is the one now running.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace rolodeck::updates {

struct InstallAttempt {
  std::string version;   // the release handed to the installer
  std::string from;      // the version that was running then
  std::int64_t at = 0;   // when, in seconds since the epoch (wall clock: it spans restarts)
};

// A silent check does not hand the same release over again for this long
// after an attempt that left the old version running.
constexpr std::chrono::hours failed_attempt_pause{24};

// The last second of year 9999 (UTC): a record's time past it, or before
// 1970, is taken as no record.
constexpr std::int64_t latest_attempt_time = 253402300799;

std::filesystem::path attempt_file(const std::filesystem::path& data_dir);

std::expected<void, std::string> save_attempt(const std::filesystem::path& data_dir, const InstallAttempt& attempt);
// None when there is no record or it cannot be read.
std::optional<InstallAttempt> load_attempt(const std::filesystem::path& data_dir);
// The file's text as written, and as read (none for anything else).
std::string attempt_text(const InstallAttempt& attempt);
std::optional<InstallAttempt> parse_attempt(std::string_view text);
void forget_attempt(const std::filesystem::path& data_dir);

// Whether a silent check that found `version` while `current` runs must leave
// it alone at `now`: the same release was handed over from this same version
// less than `failed_attempt_pause` ago, and did not install.
bool silent_retry_blocked(const InstallAttempt& attempt, const std::string& version, const std::string& current,
                          std::int64_t now);

std::int64_t wall_clock_now();

}  // namespace rolodeck::updates
