// What the installing helper checks in a package and in who asked for it,
// apart from the signature: pure functions over the texts it reads.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace rolodeck::updates {

// The only package the helper installs.
inline constexpr std::string_view package_name = "rolodeck";

// dpkg-deb's answer to --showformat='${Package}\n${Version}\n' for the copy,
// against the version the publisher signed: the package must be this
// program's, at exactly that version. The signature vouches for the bytes;
// only the control file says what dpkg will do with them.
std::expected<void, std::string> check_package_fields(std::string_view shown, std::string_view signed_version);

// The user pkexec ran the helper for, from its PKEXEC_UID; none when the
// variable is not set (root ran the helper itself).
std::expected<std::optional<uid_t>, std::string> caller_uid(const char* pkexec_uid);

}  // namespace rolodeck::updates
