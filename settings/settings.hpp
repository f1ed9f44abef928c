// settings.json: the user's settings record, its exact file format, reading
// with repair and defaults, and its one writer.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rolodeck::settings {

struct PersistedSettings {
  double opacity = 1.0;
  bool always_on_top = false;
  bool start_minimised = false;
  std::optional<nlohmann::json> window_bounds;  // carried through, never read
  std::map<std::string, nlohmann::json> extra;  // every other key, in key order ("icloudHost" lives here)
};

// Clamps to 0.35 ... 1.0, maps non-finite values and ~0.94 to 1.0.
double normalize_opacity(double value);

// Reads the file once at set-up: defaults and `initial` seed a missing or
// unreadable file, which is then written. Fails when the file exists but cannot
// be read (no access, not UTF-8), leaving it untouched. When the fresh record
// cannot be written (a full or read-only disk) it is still the result, and
// `unsaved` gets the write's error.
std::expected<PersistedSettings, std::string> load_settings(const std::filesystem::path& path,
                                                            const std::map<std::string, nlohmann::json>& initial,
                                                            std::string* unsaved = nullptr);

// Writes the record in the pretty format. Callers hold the settings lock.
std::expected<void, std::string> save_settings(const std::filesystem::path& path, const PersistedSettings& settings);

// The file's record, or nothing when the text is unreadable (not JSON, trailing
// text, not an object, a known key twice). A known key whose value has
// another type (a later version's file) takes its default alone, the rest
// kept; `fell_back` gets a line for each such key. The text is taken as
// UTF-8; load_settings checks that first.
std::optional<PersistedSettings> parse_settings(std::string_view text, std::vector<std::string>* fell_back = nullptr);

// The file's exact text for the record, as save_settings writes it.
std::expected<std::string, std::string> settings_text(const PersistedSettings& settings);

// The record as the file's object (same members and order), not pretty-printed.
nlohmann::ordered_json settings_to_json(const PersistedSettings& settings);

}  // namespace rolodeck::settings
