// What the top document may show, the same in every backend.
#include <string_view>

#include "shell/common/text.hpp"
#include "shell/common/url.hpp"
#include "shell/web_view.hpp"

namespace shell {
namespace {

bool on_site(const Site& site, std::string_view host) {
  auto want = ascii_lowercase(site.host);
  if (host == want) return true;
  return site.subdomains && host.size() > want.size() && host.ends_with(want) &&
         host[host.size() - want.size() - 1] == '.';
}

// An https page of one of the sites. Plain http is never one: anyone on the
// network could answer it, in a window that shows no address.
bool https_on_sites(const std::vector<Site>& sites, const std::string& url) {
  auto parts = parse_url(url);
  if (!parts || parts->scheme != "https" || parts->host.empty()) return false;
  auto host = ascii_lowercase(parts->host);
  for (const auto& site : sites)
    if (on_site(site, host)) return true;
  return false;
}

}  // namespace

bool top_level_allowed(const std::vector<Site>& sites, const std::string& url) {
  if (sites.empty()) return true;
  // about: and blob: addresses have no "//" and the parser may refuse them.
  auto scheme = ascii_lowercase(url.substr(0, url.find(':')));
  if (scheme == local_page_scheme || scheme == "about") return true;
  // A blob: document has the origin of the page that made it, written after
  // "blob:": only the sites' own. A frame of another site, or a sandboxed one
  // ("blob:null/..."), must not put its own page in the window.
  if (scheme == "blob") return https_on_sites(sites, url.substr(5));
  return https_on_sites(sites, url);
}

}  // namespace shell
