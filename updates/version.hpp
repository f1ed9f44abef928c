// Semantic versions (SemVer 2.0.0): parsing, precedence and the text form.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace rolodeck::updates {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata
};

// Strict SemVer 2.0.0: no leading zeros in numbers, no empty identifiers.
std::expected<Version, std::string> parse_version(std::string_view text);
// Same, after skipping any number of leading "v" characters (release feeds write "v2.0.7").
std::expected<Version, std::string> parse_release_version(std::string_view text);

// major.minor.patch[-pre][+build]
std::string to_string(const Version& v);

// Precedence: numbers, then pre-release (none ranks above any). Build
// metadata plays no part (SemVer 2.0.0 rule 10): 2.0.6+deb1 is 2.0.6, so
// versions that differ only there are equivalent, not equal.
std::weak_ordering compare(const Version& a, const Version& b);
inline bool is_newer(const Version& release, const Version& current) { return compare(release, current) > 0; }

}  // namespace rolodeck::updates
