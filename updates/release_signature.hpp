// What the publisher's signature vouches for beyond the bytes: the release's
// version and the name of the file it was made for, both in the trusted
// comment ("version:<version> file:<name>", as scripts/release writes it).
// The program checks them before the hand-off and the installing helper
// checks them again, as root, on its own copy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "updates/version.hpp"

namespace rolodeck::updates {

// The signed version, once the comment is known to name `file_name`.
std::expected<Version, std::string> signed_release_version(std::string_view trusted_comment,
                                                           std::string_view file_name);

}  // namespace rolodeck::updates
