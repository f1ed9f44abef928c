/*
 * Reads version text into its parts, writes the parts back as text, and ranks two versions.
 * Parsing cuts pieces off the right end, build metadata and then pre-release, until only the three
 * numbers remain. The ranking leans on what parsing has refused: identifiers compare correctly
 * only because numeric ones carry no leading zeros.
 */
#include "updates/version.hpp"

#include <algorithm>
#include <charconv>

namespace rolodeck::updates {

namespace {

std::unexpected<std::string> bad(std::string_view text, std::string_view why) {
  return std::unexpected("version: \"" + std::string(text) + "\" is not a semantic version (" + std::string(why) + ")");
}

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept, and empty text gives one empty piece, so "1.2.3-" yields an empty
// identifier that the caller then refuses instead of passing as "1.2.3".
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  while (true) {
    auto at = s.find(sep);
    out.emplace_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

// "0" passes and "01" does not. A number past 64 bits, such as 18446744073709551616, fails in
// from_chars and is refused, not wrapped.
bool number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// SemVer rule 11.4: numeric identifiers compare as numbers and rank below
// alphanumeric ones; alphanumeric ones compare in ASCII order; a shorter list
// that is a prefix of a longer one ranks lower.
std::strong_ordering compare_ids(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    bool an = is_digits(a[i]);
    bool bn = is_digits(b[i]);
    if (an && bn) {
      // No leading zeros, so the longer text is the larger number.
      if (a[i].size() != b[i].size()) return a[i].size() <=> b[i].size();
      // At equal length, text order is number order, so numeric identifiers too long for 64 bits
      // still compare correctly.
      if (auto c = a[i].compare(b[i]); c != 0) return c <=> 0;
    } else if (an != bn) {
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]); c != 0) {
      return c <=> 0;
    }
  }
  return a.size() <=> b.size();
}

}  // namespace

std::expected<Version, std::string> parse_version(std::string_view text) {
  std::string_view rest = text;
  Version v;
  // Build metadata goes first because it may itself hold a "-": in "1.0.0+a-b" the dash must not
  // start a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = split(rest.substr(plus + 1), '.');
    rest = rest.substr(0, plus);
    for (const auto& id : v.build)
      if (!is_identifier(id)) return bad(text, "build metadata");
  }
  // Only the first dash splits, so "1.0.0-rc-1" has the single identifier "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = split(rest.substr(dash + 1), '.');
    rest = rest.substr(0, dash);
    for (const auto& id : v.pre)
      if (!is_identifier(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad(text, "pre-release");
  }
  auto core = split(rest, '.');
  if (core.size() != 3) return bad(text, "expected major.minor.patch");
  if (!number(core[0], v.major) || !number(core[1], v.minor) || !number(core[2], v.patch))
    return bad(text, "expected major.minor.patch");
  return v;
}

std::expected<Version, std::string> parse_release_version(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  // An error from here quotes the text without its leading "v".
  return parse_version(text);
}

std::string to_string(const Version& v) {
  std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  auto join = [&out](char lead, const std::vector<std::string>& ids) {
    if (ids.empty()) return;
    out += lead;
    for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "." : "") + ids[i];
  };
  join('-', v.pre);
  join('+', v.build);
  return out;
}

std::weak_ordering compare(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // Must come before compare_ids, which would take the empty list for a prefix and rank 2.0.0
  // below 2.0.0-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  return compare_ids(a.pre, b.pre);
}

}  // namespace rolodeck::updates
