// URLs through libcurl's parser: the pieces the host looks at, and host
// replacement. Never parsed by hand.
#pragma once

#include <optional>
#include <string>

namespace rolodeck::webhost {

struct UrlParts {
  std::string scheme;
  std::string host;  // empty when the URL has none
  std::string path;  // as written (not percent-decoded); empty when none
  std::string query;
  std::string fragment;
};

// Parses an absolute URL; none when it does not parse.
std::optional<UrlParts> parse_url(const std::string& url);

// The URL with its host replaced, keeping scheme, port, path, query and fragment;
// none when the URL does not parse or the host is refused.
std::optional<std::string> replace_host(const std::string& url, const std::string& host);

// ASCII lower-case; other bytes unchanged.
std::string ascii_lower(std::string text);

}  // namespace rolodeck::webhost
