// URLs through libcurl's parser: the pieces the program looks at, and host
// replacement. Never parsed by hand; the one parser of the program.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace shell {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // empty when the URL has none
  std::string path;    // as written (not percent-decoded); empty when none
  std::string query;
  std::string fragment;
};

// Parses an absolute URL of any scheme; the error names the URL and why
// ("url: \"...\": ...").
std::expected<UrlParts, std::string> parse_url(const std::string& url);

// The text with every byte but letters, digits and "-._~" percent-encoded,
// for a query value.
std::string url_escaped(const std::string& text);

// The URL with its host replaced, keeping scheme, port, path, query and fragment;
// none when the URL does not parse or the host is refused.
std::optional<std::string> replace_host(const std::string& url, const std::string& host);

// An http URL as https, keeping host, path, query and fragment (and a port
// other than 80); none when the URL does not parse or is not http.
std::optional<std::string> https_form(const std::string& url);

}  // namespace shell
