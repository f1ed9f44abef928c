// Writes saved cookies into the main web view's cookie store.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace rolodeck::cookies {

// Gives the number of cookies written, or an error text. Never on the main thread:
// it waits (at most 20 seconds) for the write that runs there.
std::expected<int, std::string> apply_cookies_to_webview(shell::App app, shell::WebView view,
                                                         const std::vector<StoredCookie>& cookies);

}  // namespace rolodeck::cookies
