/*
 * Turns a feed's JSON document into a ReleaseManifest, then picks the download address and
 * signature for the caller's platform keys. manifest_from_json runs first and its result goes to
 * choose_platform. A `platforms` object ends the parse before the top-level `url` and `signature`
 * are looked at; without one, both are required. The first error stops the parse and goes back as
 * text, so no half-filled manifest gets out.
 */
#include "shell/common/url.hpp"
#include "updates/manifest.hpp"

#include "updates/http.hpp"

namespace rolodeck::updates {

namespace {

using Json = nlohmann::json;

std::unexpected<std::string> bad(std::string text) { return std::unexpected(std::move(text)); }

// Reads exactly n decimal digits at a fixed place; a sign, a space or a place past the end gives
// none. With the widths of 2 and 4 used here the int cannot overflow.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  if (at + n > s.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The month indexes the table, so it must already be 1 to 12. 2000 divides by 400 and is a leap
// year, 1900 is not, so their Februaries get 29 and 28 days.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// An optional string member: absent or null is none, anything but a string is an error.
std::expected<std::optional<std::string>, std::string> optional_string(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return bad(std::string("manifest: `") + key + "` must be a string");
  return it->get<std::string>();
}

std::expected<std::string, std::string> checked_url(const std::string& text) {
  if (auto ok = shell::parse_url(text); !ok) return bad("manifest: `url`: " + ok.error());
  return text;
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  // full-date "T" partial-time time-offset, e.g. 2026-12-14T10:22:52.5+01:00
  auto year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
  auto hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
  // The seconds end at index 18, so with all six numbers present the text has at least 19
  // characters and the separator lookups below stay inside it.
  if (!year || !month || !day || !hour || !minute || !second) return false;
  if (s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') return false;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return false;
  if (*hour > 23 || *minute > 59 || *second > 60) return false;  // 60: a leap second
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at == s.size()) return false;  // the offset is required
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  // For "+01:00" the hours sit at at + 1, the colon at at + 3 and the minutes at at + 4. Minutes
  // that were read prove that s[at + 3] exists, and the size test refuses text after them.
  auto oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
  return oh && om && s.size() == at + 6 && s[at + 3] == ':' && *oh <= 23 && *om <= 59;
}

std::expected<ReleaseManifest, std::string> manifest_from_json(const Json& doc) {
  if (!doc.is_object()) return bad("manifest: expected a JSON object");
  ReleaseManifest m;

  auto version_it = doc.find("version");
  // `name` is consulted only when `version` is absent; a null `version` fails the string test
  // instead.
  if (version_it == doc.end()) version_it = doc.find("name");
  if (version_it == doc.end()) return bad("manifest: missing field `version`");
  if (!version_it->is_string()) return bad("manifest: `version` must be a string");
  auto version = parse_release_version(version_it->get<std::string>());
  if (!version) return bad("manifest: " + version.error());
  m.version = std::move(*version);

  auto notes = optional_string(doc, "notes");
  if (!notes) return bad(notes.error());
  m.notes = std::move(*notes);

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return bad(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date))
    return bad("manifest: `pub_date` \"" + **pub_date + "\" is not an RFC 3339 date-time");
  m.pub_date = std::move(*pub_date);

  // A null `platforms` falls through to the flat form, but an empty object counts as present and
  // leaves choose_platform nothing to find.
  if (auto platforms = doc.find("platforms"); platforms != doc.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return bad("manifest: `platforms` must be an object");
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return bad("manifest: platform `" + key + "` must be an object");
      PlatformEntry entry;
      auto url = optional_string(value, "url");
      auto signature = optional_string(value, "signature");
      // One malformed entry refuses the whole manifest, whichever platform it is for; an entry
      // that merely lacks a member is kept, and choose_platform passes over it.
      if (!url) return bad(url.error());
      if (!signature) return bad(signature.error());
      if (*url) {
        auto checked = checked_url(**url);
        if (!checked) return bad(checked.error());
      }
      entry.url = std::move(*url);
      entry.signature = std::move(*signature);
      entries.emplace(key, std::move(entry));
    }
    m.platforms = std::move(entries);
    return m;
  }

  auto url = optional_string(doc, "url");
  if (!url) return bad(url.error());
  if (!*url) return bad("the `url` field was not set on the updater response");
  auto checked = checked_url(**url);
  if (!checked) return bad(checked.error());
  auto signature = optional_string(doc, "signature");
  if (!signature) return bad(signature.error());
  if (!*signature) return bad("the `signature` field was not set on the updater response");
  m.url = std::move(**url);
  m.signature = std::move(**signature);
  return m;
}

std::expected<PlatformEntry, std::string> choose_platform(const ReleaseManifest& manifest,
                                                         const std::vector<std::string>& candidates) {
  if (!manifest.platforms) return PlatformEntry{manifest.url, manifest.signature};
  // Candidates are tried in the caller's order, so the preferred key must come first.
  for (const auto& key : candidates) {
    auto it = manifest.platforms->find(key);
    if (it != manifest.platforms->end() && it->second.url && it->second.signature) return it->second;
  }
  std::string list = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) list += (i ? ", \"" : "\"") + candidates[i] + "\"";
  list += "]";
  return bad("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace rolodeck::updates
