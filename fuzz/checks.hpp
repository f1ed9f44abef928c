// What the fuzzers check for each reader of outside input: beyond not crashing,
// whatever a reader accepts must come out of its writer the same (a setting or
// a cookie the program reads, then saves, must read back as it was).
//
// Each check gives a description of the fault it found, or nothing. The
// libFuzzer programs in this folder abort on a fault; the unit tests run every
// seed and every kept regression input through the same checks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rolodeck::fuzz {

using Fault = std::optional<std::string>;

struct Target {
  const char* name;  // also the folder of its seeds and regression inputs
  Fault (*check)(std::string_view input);
};

// settings.json as the program reads it at start, then writes it back.
Fault check_settings(std::string_view input);
// cookies.json as the session restore reads it, then the next save writes it.
Fault check_cookies(std::string_view input);
// A release feed's manifest, the platform choice and the version read from it.
Fault check_manifest(std::string_view input);
// update-attempt.json as the next start reads it, and the pause it puts on
// a silent check at any time the clock may show.
Fault check_attempt(std::string_view input);
// A minisign public-key file.
Fault check_minisign_key(std::string_view input);
// A minisign signature file, also in the feed's Base64 form, verified against a
// fixed key and fixed data: no input may pass.
Fault check_minisign_signature(std::string_view input);

inline constexpr Target targets[] = {
    {"settings", check_settings},
    {"cookies", check_cookies},
    {"manifest", check_manifest},
    {"attempt", check_attempt},
    {"minisign_key", check_minisign_key},
    {"minisign_signature", check_minisign_signature},
};

}  // namespace rolodeck::fuzz
