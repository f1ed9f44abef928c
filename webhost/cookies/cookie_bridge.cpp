#include "webhost/cookies/cookie_bridge.hpp"

#include <cstdio>
#include <future>
#include <memory>

namespace rolodeck::cookies {

namespace {

using Answer = std::expected<int, std::string>;

const char* step_name(shell::CookieStep step) {
  switch (step) {
    case shell::CookieStep::Create: return "CreateCookie";
    case shell::CookieStep::SetExpires: return "SetExpires";
    case shell::CookieStep::SetHttpOnly: return "SetIsHttpOnly";
    case shell::CookieStep::SetSecure: return "SetIsSecure";
    case shell::CookieStep::SetSameSite: return "SetSameSite";
    case shell::CookieStep::AddOrUpdate: return "AddOrUpdateCookie";
  }
  return "?";
}

shell::CookieDraft to_draft(const StoredCookie& c) {
  shell::CookieDraft d;
  d.name = c.name;
  d.value = c.value;
  d.domain = c.domain;
  d.path = c.path;
  d.expires = static_cast<double>(c.expiration_date);
  d.http_only = c.http_only;
  d.secure = c.secure;
  d.same_site = same_site_kind(c.same_site);
  return d;
}

// Turns the store's per-cookie results into the count or the error text; runs
// on the main thread, where the store answers.
Answer summarise(const std::vector<std::string>& names, const shell::Result<std::vector<shell::CookieWriteResult>>& done) {
  if (!done) return std::unexpected(done.error());
  int written = 0;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < done->size(); ++i) {
    const auto& r = (*done)[i];
    if (r) {
      ++written;
      continue;
    }
    const std::string& name = i < names.size() ? names[i] : std::string();
    failures.push_back(std::string(step_name(r.error().step)) + " " + name + ": " + r.error().message);
  }
  if (written > 0 && !failures.empty())
    std::fprintf(stderr, "[cookies] webview2 applied %d, %zu failed (e.g. %s)\n", written, failures.size(),
                 failures.front().c_str());
  if (written > 0) return written;
  if (failures.empty()) return std::unexpected(std::string("no cookies to apply"));
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i) joined += (i > 0 ? "; " : "") + failures[i];
  return std::unexpected(joined);
}

}  // namespace

shell::SameSite same_site_kind(std::string_view text) {
  if (text == "none" || text == "no_restriction") return shell::SameSite::None;
  if (text == "strict") return shell::SameSite::Strict;
  return shell::SameSite::Lax;
}

std::expected<int, std::string> apply_cookies_to_webview(shell::App app, shell::WebView view,
                                                         const std::vector<StoredCookie>& cookies,
                                                         std::chrono::milliseconds wait) {
  std::vector<shell::CookieDraft> drafts;
  std::vector<std::string> names;
  for (const auto& c : cookies) {
    if (c.name.empty() || c.domain.empty()) continue;  // neither written nor failed
    drafts.push_back(to_draft(c));
    names.push_back(c.name);
  }

  // The answer may come after this function gave up: the job owns everything it
  // touches, and setting a promise nobody waits on any more is harmless.
  auto channel = std::make_shared<std::promise<Answer>>();
  auto answer = channel->get_future();
  // Only the job holds the sending end: a job dropped unanswered breaks the promise.
  auto job = [channel = std::move(channel), names = std::move(names)](shell::Result<std::vector<shell::CookieWriteResult>> done) {
    try {
      channel->set_value(summarise(names, done));
    } catch (const std::future_error&) {
      // answered twice: the store called back more than once; keep the first
    }
  };
  if (auto st = shell::write_cookies(app, view, std::move(drafts), std::move(job)); !st)
    return std::unexpected("with_webview: " + st.error());

  try {
    if (answer.wait_for(wait) != std::future_status::ready)
      return std::unexpected("cookie set wait: timed out after " + std::to_string(wait.count()) + " ms");
    return answer.get();
  } catch (const std::future_error& e) {
    // The store dropped the job without answering.
    return std::unexpected(std::string("cookie set wait: ") + e.what());
  }
}

}  // namespace rolodeck::cookies
