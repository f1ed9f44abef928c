// The proxy the updater's requests take, as the desktop's settings give it.
#pragma once

#include <optional>
#include <string>

namespace rolodeck::updates {

// The web view follows the desktop's proxy settings; the feed and the
// installer go the same way. The first proxy libcurl can speak is taken; ""
// means none ("direct://"), also when the environment names one. None known:
// libcurl's own rule applies.
std::optional<std::string> proxy_from_desktop(const std::string& url);

}  // namespace rolodeck::updates
