// The web view's cookie store.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace shell {

enum class SameSite { Strict, Lax, None };

// A cookie as the web view lists it.
struct LiveCookie {
  std::string name;
  std::string value;
  std::optional<std::string> domain;
  std::optional<std::string> path;
  std::optional<std::int64_t> expires;  // seconds since the Unix epoch, UTC; none: session cookie
  std::optional<bool> secure;
  std::optional<bool> http_only;
  std::optional<SameSite> same_site;
};

// Lists every cookie of the web view's store and returns at once; `done` gets
// the list (or the store's error) exactly once, on the main thread, later.
// Fails at once when the job cannot be scheduled; `done` is then never called.
Status list_cookies(App app, WebView view, std::function<void(Result<std::vector<LiveCookie>>)> done);
// Calls `changed` on the main thread after each change of the web view's
// cookie store (a cookie added, changed or removed, by the page or by this
// program) for as long as the program runs. Main thread: in place when it returns.
Status watch_cookies(App app, WebView view, std::function<void()> changed);
// Deletes one cookie, given as listed; `done` as for list_cookies.
Status delete_cookie(App app, WebView view, const LiveCookie& cookie, std::function<void(Status)> done);
// Clears every kind of website data of the web view's profile; `done` as for list_cookies.
Status clear_browsing_data(App app, WebView view, std::function<void(Status)> done);

// A cookie to write, field by field.
struct CookieDraft {
  std::string name, value, domain, path;
  double expires = 0;  // seconds since the Unix epoch
  bool http_only = false;
  bool secure = false;
  SameSite same_site = SameSite::Lax;
};

// The step of a cookie write that failed, with the store's text.
enum class CookieStep { Create, SetExpires, SetHttpOnly, SetSecure, SetSameSite, AddOrUpdate };
struct CookieStepError {
  CookieStep step;
  std::string message;
};
using CookieWriteResult = std::expected<void, CookieStepError>;

// Schedules the write of the drafts into the web view's cookie store on the main
// thread and returns at once. `done` is called exactly once, on the main thread,
// with either the store-level error (no cookie manager: "CookieManager: ...") or
// one result per draft in order. Fails at once when the job cannot be scheduled.
Status write_cookies(App app, WebView view, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done);

}  // namespace shell
