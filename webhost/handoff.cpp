/*
 * Filters what leaves for the desktop's handlers. hand_to_desktop checks the user's gesture first,
 * then cuts a mailto: address down to its permitted fields, and takes the one-second slot last, so
 * a request without a gesture never uses it up. url_scheme is a plain text scan, so the checks
 * built on it work on addresses that no URL parser has accepted.
 */
#include "webhost/handoff.hpp"

#include <cstdio>
#include <curl/curl.h>

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>

#include "shell/common/text.hpp"
#include "shell/common/url.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "shell/web_view.hpp"

namespace rolodeck::webhost {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto min_interval = std::chrono::seconds(1);
constexpr std::array<std::string_view, 5> mail_fields = {"to", "cc", "bcc", "subject", "body"};

// The time of the last hand-over, per application: a page calling window.open
// in a loop must not start the browser again and again.
struct HandoffState {
  std::mutex mutex;
  std::optional<Clock::time_point> last;
};

std::shared_ptr<HandoffState> handoff_state(shell::App app) { return shell::state_or_make<HandoffState>(app); }

bool take_slot(shell::App app) {
  auto state = handoff_state(app);
  std::lock_guard lock(state->mutex);
  auto now = Clock::now();
  // A refused call leaves the stored time alone, so a page that keeps asking is let through again
  // after one second instead of being shut out for as long as it asks.
  if (state->last && now - *state->last < min_interval) return false;
  state->last = now;
  return true;
}

// The length from curl is kept because a decoded name may hold a zero byte. When curl gives null
// the text is returned undecoded.
std::string percent_decoded(std::string_view text) {
  int length = 0;
  char* out = curl_easy_unescape(nullptr, text.data(), static_cast<int>(text.size()), &length);
  if (out == nullptr) return std::string(text);
  std::string decoded(out, static_cast<std::size_t>(length));
  curl_free(out);
  return decoded;
}

// Only the name is decoded, and only for the comparison: "%54O=x" counts as "to". A pair without
// '=' is compared whole.
bool is_mail_field(std::string_view pair) {
  auto name = shell::ascii_lowercase(percent_decoded(pair.substr(0, pair.find('='))));
  for (auto field : mail_fields)
    if (name == field) return true;
  return false;
}

}  // namespace

std::string url_scheme(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    // Digits, '+', '-' and '.' count only after the first character: "a1:x" gives "a1", "1a:x"
    // gives "".
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
  }
  return shell::ascii_lowercase(url.substr(0, colon));
}

bool is_mail_or_phone(const std::string& url) {
  auto scheme = url_scheme(url);
  return scheme == "mailto" || scheme == "tel";
}

std::string without_mail_attachments(const std::string& mailto_url) {
  std::string_view url = mailto_url;
  // The fragment goes first, so a '?' behind '#' is not taken for the start of the query.
  url = url.substr(0, url.find('#'));
  auto question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, question));
  std::string_view query = url.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    if (!pair.empty() && is_mail_field(pair)) {
      // The first kept field gets '?', later ones '&': "mailto:a?attach=f&cc=b" becomes
      // "mailto:a?cc=b", and with no field kept no '?' remains.
      out += separator;
      out += pair;
      separator = '&';
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

void hand_to_desktop(shell::App app, const shell::NavigationAction& action) {
  if (!action.user_gesture) return;
  auto url = url_scheme(action.url) == "mailto" ? without_mail_attachments(action.url) : action.url;
  if (!take_slot(app)) return;
  // The port refuses every scheme but web, mail and phone. The address is not
  // logged: its query may hold what the page put there.
  if (auto st = shell::open_url(app, url); !st)
    std::fprintf(stderr, "[webview] the desktop did not open a %s link: %s\n", url_scheme(url).c_str(), st.error().c_str());
}

}  // namespace rolodeck::webhost
