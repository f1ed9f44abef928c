// The release feed's manifest: what a feed serves and how this program reads it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "updates/version.hpp"

namespace rolodeck::updates {

struct PlatformEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

struct ReleaseManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, as served
  // With "platforms" only that object counts; without it, url and signature
  // are the flat form's and serve every platform.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::string url;
  std::string signature;
};

// The manifest read from a parsed JSON document. Errors are conversion errors:
// the endpoint loop skips to the next endpoint on them.
std::expected<ReleaseManifest, std::string> manifest_from_json(const nlohmann::json& doc);

// Whether the text is an RFC 3339 date-time (calendar checked, offset required).
bool is_rfc3339(std::string_view text);

// The entry for the first candidate key that has both an address and a
// signature (the flat form serves every key).
std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                         const std::vector<std::string>& candidates);

}  // namespace rolodeck::updates
