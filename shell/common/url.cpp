#include "shell/common/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace shell {
namespace {

struct CurluDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Curlu = std::unique_ptr<CURLU, CurluDeleter>;

// A browser reads a backslash in the host part of an address as "/", and
// libcurl as part of a user name: "https://a.example\@b.example/" is
// a.example's page to the web view and b.example's to libcurl. Such an
// address is refused here, so that no check reads another host than the
// browser would.
bool backslash_in_authority(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon, 3, "://") != 0) return false;
  auto start = colon + 3;
  auto end = url.find_first_of("/?#", start);
  return url.find('\\', start) < end;
}

std::expected<Curlu, std::string> parse(const std::string& url) {
  if (backslash_in_authority(url))
    return std::unexpected("url: \"" + url + "\": a backslash in the host part, which browsers read as \"/\"");
  Curlu u(curl_url());
  if (!u) return std::unexpected(std::string("url: out of memory"));
  // Any scheme (about:, blob:, mailto:), and keep the path exactly as written.
  unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS;
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), flags); rc != CURLUE_OK)
    return std::unexpected("url: \"" + url + "\": " + curl_url_strerror(rc));
  return u;
}

std::string part(CURLU* u, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(u, which, &out, 0) != CURLUE_OK || out == nullptr) return {};
  std::string text(out);
  curl_free(out);
  return text;
}

}  // namespace

std::expected<UrlParts, std::string> parse_url(const std::string& url) {
  auto u = parse(url);
  if (!u) return std::unexpected(u.error());
  UrlParts p;
  p.scheme = part(u->get(), CURLUPART_SCHEME);
  p.host = part(u->get(), CURLUPART_HOST);
  p.path = part(u->get(), CURLUPART_PATH);
  p.query = part(u->get(), CURLUPART_QUERY);
  p.fragment = part(u->get(), CURLUPART_FRAGMENT);
  if (p.scheme.empty()) return std::unexpected("url: \"" + url + "\": no scheme");
  return p;
}

std::optional<std::string> replace_host(const std::string& url, const std::string& host) {
  auto u = parse(url);
  if (!u || host.empty()) return std::nullopt;
  if (curl_url_set(u->get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto text = part(u->get(), CURLUPART_URL);
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> https_form(const std::string& url) {
  auto u = parse(url);
  if (!u || part(u->get(), CURLUPART_SCHEME) != "http") return std::nullopt;
  if (curl_url_set(u->get(), CURLUPART_SCHEME, "https", 0) != CURLUE_OK) return std::nullopt;
  // http's own port is no https port.
  if (part(u->get(), CURLUPART_PORT) == "80" && curl_url_set(u->get(), CURLUPART_PORT, nullptr, 0) != CURLUE_OK)
    return std::nullopt;
  auto text = part(u->get(), CURLUPART_URL);
  if (text.empty()) return std::nullopt;
  return text;
}

std::string url_escaped(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) return "";
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

}  // namespace shell
