#include "updates/release_signature.hpp"

#include "updates/minisign.hpp"

namespace rolodeck::updates {

std::expected<Version, std::string> signed_release_version(std::string_view comment, std::string_view file_name) {
  // A feed could pair an old signed installer with a newer version number, or
  // point at another signed file under this release's name: only what the
  // signer named settles which release and which file this is, so a
  // signature that names either not is refused.
  auto named = trusted_comment_version(comment);
  if (!named)
    return std::unexpected("signature: the trusted comment names no version (the release must be signed with "
                           "\"version:<version>\" in its trusted comment)");
  auto version = parse_release_version(*named);
  if (!version) return std::unexpected("signature: the signed version \"" + *named + "\" is not a version");
  auto file = trusted_comment_field(comment, "file");
  if (!file)
    return std::unexpected("signature: the trusted comment names no file (the release must be signed with "
                           "\"file:<name>\" in its trusted comment)");
  if (*file != file_name)
    return std::unexpected("signature: the signed file \"" + *file + "\" is not the release's file " +
                           std::string(file_name));
  return version;
}

}  // namespace rolodeck::updates
