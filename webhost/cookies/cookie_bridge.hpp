// Writes saved cookies into the main web view's cookie store.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace rolodeck::cookies {

inline constexpr std::chrono::milliseconds cookie_write_wait = std::chrono::seconds(20);

// The store's SameSite kind for a saved text; exact and case-sensitive.
shell::SameSite same_site_kind(std::string_view text);

// Gives the number of cookies written, or an error text. Never on the main thread:
// it waits (at most `wait`) for the write that runs there. A write that answers
// after the wait still runs to its end; only its answer is dropped.
std::expected<int, std::string> apply_cookies_to_webview(shell::App app, shell::WebView view,
                                                         const std::vector<StoredCookie>& cookies,
                                                         std::chrono::milliseconds wait = cookie_write_wait);

}  // namespace rolodeck::cookies
