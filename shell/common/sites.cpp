// What the top document may show, the same in every backend.
#include <string_view>

#include "shell/common/text.hpp"
#include "shell/common/url.hpp"
#include "shell/shell.hpp"

namespace shell {
namespace {

bool on_site(const Site& site, std::string_view host) {
  auto want = ascii_lowercase(site.host);
  if (host == want) return true;
  return site.subdomains && host.size() > want.size() && host.ends_with(want) &&
         host[host.size() - want.size() - 1] == '.';
}

}  // namespace

bool top_level_allowed(const std::vector<Site>& sites, const std::string& url) {
  if (sites.empty()) return true;
  auto parts = parse_url(url);
  // about: and blob: addresses have no "//" and the parser may refuse them.
  std::string scheme = parts ? parts->scheme : ascii_lowercase(url.substr(0, url.find(':')));
  if (scheme == local_page_scheme || scheme == "about" || scheme == "blob") return true;
  if (!parts || (scheme != "http" && scheme != "https") || parts->host.empty()) return false;
  auto host = ascii_lowercase(parts->host);
  for (const auto& site : sites)
    if (on_site(site, host)) return true;
  return false;
}

}  // namespace shell
