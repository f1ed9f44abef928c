/*
 * Holds dpkg-deb's answer against the expected package name and signed version, byte for byte, and
 * reads a user id from its text form. Text that fails is quoted in the error through shown_text.
 */
#include "updates/package_fields.hpp"

#include <charconv>

namespace rolodeck::updates {

namespace {

// "Package: x" lines hold no control characters; anything else is shown escaped.
std::string shown_text(std::string_view text) {
  std::string out;
  // Unsigned, so that bytes from 0x80 up pass unchanged as UTF-8 and the hex indexes stay within 0
  // to 15; an escape byte becomes "\x1b".
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      static constexpr char hex[] = "0123456789abcdef";
      out += {'\\', 'x', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

}  // namespace

std::expected<void, std::string> check_package_fields(std::string_view shown, std::string_view signed_version) {
  auto newline = shown.find('\n');
  // The second line feed must be the last character: in "rolodeck\n2.0.7\n" they are at 8 and 14,
  // with a size of 15.
  if (newline == std::string_view::npos || !shown.ends_with('\n') || shown.find('\n', newline + 1) != shown.size() - 1)
    return std::unexpected("package: dpkg-deb did not show one Package and one Version: \"" + shown_text(shown) + "\"");
  const std::string_view package = shown.substr(0, newline);
  // Leaves out both line feeds: 15 - 8 - 2 is the 5 characters of "2.0.7".
  const std::string_view version = shown.substr(newline + 1, shown.size() - newline - 2);
  if (package != package_name)
    return std::unexpected("package: the package is \"" + shown_text(package) + "\", not " + std::string(package_name));
  if (version != signed_version)
    return std::unexpected("package: the package's version \"" + shown_text(version) + "\" is not the signed version " +
                           std::string(signed_version));
  return {};
}

std::expected<std::optional<uid_t>, std::string> caller_uid(const char* pkexec_uid) {
  if (pkexec_uid == nullptr) return std::nullopt;
  const std::string_view text(pkexec_uid);
  unsigned long value = 0;
  // from_chars takes no leading space or plus sign, reports overflow through ec, and stops early
  // on "1000x", which the end test catches.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // uid_t(-1) is "no user" to the set*id calls.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value >= static_cast<uid_t>(-1))
    return std::unexpected("PKEXEC_UID: \"" + shown_text(text) + "\" is not a user id");
  return static_cast<uid_t>(value);
}

}  // namespace rolodeck::updates
