// Remembers whether the user works on the web app's global or China-mainland
// host ("icloudHost" in settings.json) and keeps the home URL on it.
#pragma once

#include <optional>
#include <string>

#include "shell/types.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

// One of the two web hosts, or none.
std::optional<std::string> canonical_web_host(std::string_view host);
void save_host_preference(shell::App app, const std::string& host);
void clear_host_preference(shell::App app);
void follow_host(shell::App app, HomeUrl& home, const std::string& host);
// The start URL with the chosen host (mainland hint first, then the saved
// preference), saving the preference when it changed; the URL unchanged when
// nothing was chosen.
std::string choose_start_url(shell::App app, const std::string& start_url);

}  // namespace rolodeck::webhost
