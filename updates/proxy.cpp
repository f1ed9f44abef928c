/*
 * Walks the desktop's proxy list in order and gives the first usable entry, keeping an empty
 * string (go direct) apart from none (no choice made).
 */
#include "shell/common/url.hpp"
#include "updates/proxy.hpp"

#include "shell/desktop.hpp"
#include "updates/messages.hpp"

namespace rolodeck::updates {

std::optional<std::string> proxy_from_desktop(const std::string& url) {
  auto proxies = shell::proxies_for(url);
  if (!proxies) {
    log("no proxy settings for " + url + " (" + proxies.error() + "); libcurl's own rule applies");
    return std::nullopt;
  }
  for (const auto& proxy : *proxies) {
    // A direct entry ends the search, even if proxies follow it.
    if (proxy == "direct://") return std::string();
    auto parts = shell::parse_url(proxy);
    if (!parts) continue;
    for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
      if (parts->scheme == known) return proxy;
  }
  return std::nullopt;
}

}  // namespace rolodeck::updates
