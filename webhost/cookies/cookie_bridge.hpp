// Writes saved cookies into the main web view's cookie store.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "shell/cookies.hpp"
#include "webhost/cookies/cookie_store.hpp"

namespace rolodeck::cookies {

inline constexpr std::chrono::milliseconds cookie_write_wait = std::chrono::seconds(20);

// The store's SameSite kind for a saved text; exact and case-sensitive.
shell::SameSite same_site_kind(std::string_view text);

// The last second of year 9999 (UTC): the latest expiry the web view's date
// type holds. A saved expiry past it is written as this.
inline constexpr std::int64_t latest_cookie_expiry = 253402300799;

// Why a Cookie header could not carry this name or value as one cookie, or
// nothing when it can: a ";" would start another cookie, an "=" in a name
// would move the split, and control characters and bytes outside ASCII are
// not header text. cookies.json is a file the user (or anything running as
// the user) can edit, so each saved record is checked before it is written.
std::optional<std::string> cookie_header_problem(std::string_view name, std::string_view value);

using ApplyDone = std::function<void(std::expected<int, std::string>)>;

// Writes the cookies into the web view's store and returns at once; `done`
// gets the number written, or an error text, exactly once on the main thread:
// the store's answer, or a time-out once `wait` has passed without one (a
// write that answers later still runs to its end; only its answer is
// dropped), or at once when the write cannot be started. Main thread.
void apply_cookies_to_webview(shell::App app, shell::WebView view, const std::vector<StoredCookie>& cookies,
                              ApplyDone done, std::chrono::milliseconds wait = cookie_write_wait);

}  // namespace rolodeck::cookies
