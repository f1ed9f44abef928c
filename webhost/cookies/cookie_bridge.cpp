#include "webhost/cookies/cookie_bridge.hpp"
#include "shell/app.hpp"
#include "shell/cookies.hpp"

#include <algorithm>
#include <utility>
#include <cstdio>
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
  // Clamped, not refused: an expiry out of the store's range would fail the
  // write, and with it the restore, on every attempt.
  const std::int64_t expires = std::clamp<std::int64_t>(c.expiration_date, 0, latest_cookie_expiry);
  d.name = c.name;
  d.value = c.value;
  d.domain = c.domain;
  d.path = c.path;
  d.expires = static_cast<double>(expires);
  d.http_only = c.http_only;
  d.secure = c.secure;
  d.same_site = same_site_kind(c.same_site);
  return d;
}

std::string escaped_byte(unsigned char b) {
  static constexpr char hex[] = "0123456789abcdef";
  return {'\\', 'x', hex[b >> 4], hex[b & 15]};
}

// A name as a log line may show it: bytes outside printable ASCII as \xNN.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char b : text) {
    if (b >= 0x20 && b < 0x7f && b != '\\')
      out.push_back(static_cast<char>(b));
    else
      out += escaped_byte(b);
  }
  return out;
}

// One record on its way: handed to the store, or refused here before the
// store saw it.
struct Slot {
  std::string name;
  std::optional<std::string> refused;
};

// Turns the store's per-cookie results into the count or the error text; runs
// on the main thread, where the store answers. The store's results are in
// draft order, which is the slots' order without the refused ones.
Answer summarise(const std::vector<Slot>& slots, const shell::Result<std::vector<shell::CookieWriteResult>>& done) {
  if (!done) return std::unexpected(done.error());
  int written = 0;
  std::vector<std::string> failures;
  std::size_t next = 0;
  for (const auto& slot : slots) {
    if (slot.refused) {
      failures.push_back("CreateCookie " + printable(slot.name) + ": " + *slot.refused);
      continue;
    }
    if (next >= done->size()) break;
    const auto& r = (*done)[next++];
    if (r) {
      ++written;
      continue;
    }
    failures.push_back(std::string(step_name(r.error().step)) + " " + printable(slot.name) + ": " + r.error().message);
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

std::optional<std::string> cookie_header_problem(std::string_view name, std::string_view value) {
  for (unsigned char b : name)
    if (b <= 0x20 || b >= 0x7f || b == ';' || b == '=')
      return "the name holds a byte a Cookie header cannot carry (" + escaped_byte(b) + ")";
  for (unsigned char b : value)
    if (b < 0x20 || b >= 0x7f || b == ';')
      return "the value holds a byte a Cookie header cannot carry (" + escaped_byte(b) + ")";
  return std::nullopt;
}

shell::SameSite same_site_kind(std::string_view text) {
  if (text == "none" || text == "no_restriction") return shell::SameSite::None;
  if (text == "strict") return shell::SameSite::Strict;
  return shell::SameSite::Lax;
}

void apply_cookies_to_webview(shell::App app, shell::WebView view, const std::vector<StoredCookie>& cookies,
                              ApplyDone done, std::chrono::milliseconds wait) {
  std::vector<shell::CookieDraft> drafts;
  std::vector<Slot> slots;
  for (const auto& c : cookies) {
    if (c.name.empty() || c.domain.empty()) continue;  // neither written nor failed
    auto problem = cookie_header_problem(c.name, c.value);
    if (!problem) drafts.push_back(to_draft(c));
    slots.push_back({c.name, std::move(problem)});
  }

  // Answered once: by the store or by the time-out, whichever comes first;
  // the other finds `done` taken.
  struct Job {
    ApplyDone done;
    shell::Timer time_out;
    void answer(Answer a) {
      time_out.reset();
      if (auto d = std::exchange(done, nullptr)) d(std::move(a));
    }
  };
  auto job = std::make_shared<Job>();
  job->done = std::move(done);
  auto st = shell::write_cookies(app, view, std::move(drafts),
                                 [job, slots = std::move(slots)](shell::Result<std::vector<shell::CookieWriteResult>> r) {
                                   job->answer(summarise(slots, r));
                                 });
  if (!st) return job->answer(std::unexpected("with_webview: " + st.error()));
  if (!job->done) return;  // answered already
  job->time_out = shell::run_after(app, wait, [job, wait] {
    job->answer(std::unexpected("cookie set wait: timed out after " + std::to_string(wait.count()) + " ms"));
  });
}

}  // namespace rolodeck::cookies
