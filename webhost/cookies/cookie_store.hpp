// cookies.json: the saved sign-in cookies, and the pure functions around them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/files.hpp"
#include "shell/cookies.hpp"

namespace rolodeck::cookies {

// One saved cookie; the field order is the key order in the file.
struct StoredCookie {
  std::string url;
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = true;
  bool http_only = false;
  std::int64_t expiration_date = 0;
  std::string same_site;
  bool operator==(const StoredCookie&) const = default;
};

using shell::LiveCookie;

inline constexpr std::int64_t session_cookie_lifetime = 15552000;  // 180 days

std::expected<std::filesystem::path, std::string> cookies_file_path(shell::App app);
// A non-empty list, or nothing for every kind of failure (missing, unreadable,
// malformed in any way, or an empty array).
std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::filesystem::path& path);
// Parses the file's text with the same strictness (empty array included: nothing).
std::optional<std::vector<StoredCookie>> parse_stored_cookies(std::string_view text);
// Writes through "<stem>.tmp.<pid>" and a rename; the file is owner-only.
std::expected<void, std::string> write_stored_cookies(const std::filesystem::path& path,
                                                      const std::vector<StoredCookie>& cookies);
// Writes "[]" straight into the file.
std::expected<void, std::string> reset_stored_cookies(const std::filesystem::path& path);
// The file's exact text for a list ("[]" when empty), or the serialiser's error.
std::expected<std::string, std::string> serialize_stored_cookies(const std::vector<StoredCookie>& cookies);

// Owner-only folders for the saved sign-in.
using shell::create_private_directories;

std::optional<StoredCookie> to_stored_cookie(const LiveCookie& cookie, std::int64_t now);
void repair_stored_cookie(StoredCookie& cookie, std::int64_t now);
bool is_cookie_domain(std::string_view text);
std::string normalize_cookie_domain(std::string_view text);
bool is_auth_cookie_name(std::string_view name);
std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies);
std::optional<std::string> mainland_host_hint(shell::App app);

// Seconds since the Unix epoch, 0 before it.
std::int64_t now_seconds();

}  // namespace rolodeck::cookies
