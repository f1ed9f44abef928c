#include "webhost/cookies/cookie_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/build_config.hpp"
#include "shell/common/text.hpp"
#include "shell/app.hpp"
#include "shell/cookies.hpp"

namespace rolodeck::cookies {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// Two saves of one process share the temporary file's name; one lock keeps
// every write of the cookie file whole.
std::mutex file_mutex;


using shell::ascii_lowercase;
using shell::strip_leading_dots;

bool under_domain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

// Unicode White_Space.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Leading and trailing Unicode white space off; text that is not UTF-8 stops
// the trim where it begins.
std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = 0;  // just after the last character that stays
  bool leading = true;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    auto len = shell::utf8_sequence(text, i, &c);
    bool space = len > 0 && is_unicode_space(c);
    if (len == 0) len = 1;
    if (!space) {
      if (leading) begin = i;
      leading = false;
      end = i + len;
    }
    i += len;
  }
  if (leading) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string make_url(std::string_view domain, std::string_view path) {
  return "https://" + std::string(strip_leading_dots(domain)) + (path.empty() ? std::string("/") : std::string(path));
}

// --------------------------------------------------------------- reading

template <class T>
bool take(const json& object, const char* key, T& out) {
  auto it = object.find(key);
  if (it == object.end()) return false;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  }
  out = it->template get<T>();
  return true;
}

bool take_expiry(const json& object, std::int64_t& out) {
  auto it = object.find("expirationDate");
  if (it == object.end()) return false;
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    out = it->get<std::int64_t>();
    return true;
  }
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(v);
    return true;
  }
  return false;  // a fraction or an exponent makes it a float: not an integer
}

std::optional<StoredCookie> record_from_json(const json& object) {
  if (!object.is_object()) return std::nullopt;
  StoredCookie c;
  if (object.contains("url") && !take(object, "url", c.url)) return std::nullopt;
  if (!take(object, "name", c.name) || !take(object, "value", c.value) || !take(object, "domain", c.domain) ||
      !take(object, "path", c.path) || !take(object, "secure", c.secure) ||
      !take(object, "httpOnly", c.http_only) || !take_expiry(object, c.expiration_date) ||
      !take(object, "sameSite", c.same_site))
    return std::nullopt;
  return c;
}

// A FIFO, a device or a huge file in the file's place is taken as no file.
std::optional<std::string> read_file(const fs::path& path) {
  auto text = shell::read_data_file(path);
  if (text) return std::move(*text);
  if (text.error().problem == shell::ReadProblem::Refused)
    std::fprintf(stderr, "[cookies] %s; taken as no saved sign-in\n", text.error().message.c_str());
  return std::nullopt;
}

// --------------------------------------------------------------- writing

// The temporary files of saves that a kill cut short: each holds a copy of
// the sign-in cookies. Earlier versions named them "<stem>.tmp.<pid>".
void remove_orphaned_copies(const fs::path& path) {
  shell::remove_orphaned_temp_files(path.parent_path(), "." + path.filename().string() + ".", ".tmp");
  shell::remove_orphaned_temp_files(path.parent_path(), path.stem().string() + ".tmp.", "");
}

ordered_json record_to_json(const StoredCookie& c) {
  ordered_json o = ordered_json::object();
  o["url"] = c.url;
  o["name"] = c.name;
  o["value"] = c.value;
  o["domain"] = c.domain;
  o["path"] = c.path;
  o["secure"] = c.secure;
  o["httpOnly"] = c.http_only;
  o["expirationDate"] = c.expiration_date;
  o["sameSite"] = c.same_site;
  return o;
}

}  // namespace

std::int64_t now_seconds() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

bool is_cookie_domain(std::string_view text) {
  auto host = ascii_lowercase(strip_leading_dots(text));
  if (host.empty()) return false;
  return std::any_of(config::cookie_domains.begin(), config::cookie_domains.end(),
                     [&](std::string_view d) { return under_domain(host, d); });
}

std::string normalize_cookie_domain(std::string_view text) {
  auto domain = ascii_lowercase(trim_unicode_space(text));
  if (domain.empty() || domain.front() == '.') return domain;
  for (auto d : config::cookie_domains)
    if (domain == d) return "." + domain;
  return domain;
}

bool is_auth_cookie_name(std::string_view name) {
  auto lower = ascii_lowercase(name);
  return lower == "x-apple-webauth-token" || lower == "x-apple-ds-web-session-token";
}

std::optional<StoredCookie> to_stored_cookie(const LiveCookie& cookie, std::int64_t now) {
  if (!cookie.domain) return std::nullopt;
  auto d = strip_leading_dots(*cookie.domain);
  if (!is_cookie_domain(d)) return std::nullopt;

  StoredCookie c;
  c.name = cookie.name;
  c.value = cookie.value;
  c.domain = normalize_cookie_domain(d);
  c.path = cookie.path.value_or("/");
  c.url = make_url(c.domain, c.path);
  c.expiration_date = cookie.expires ? *cookie.expires : std::max<std::int64_t>(now, 0) + session_cookie_lifetime;
  c.secure = cookie.secure.value_or(true);
  c.http_only = cookie.http_only.value_or(false);
  switch (cookie.same_site.value_or(shell::SameSite::Lax)) {
    case shell::SameSite::Strict: c.same_site = "strict"; break;
    case shell::SameSite::Lax: c.same_site = "lax"; break;
    case shell::SameSite::None: c.same_site = "no_restriction"; break;
  }
  return c;
}

void repair_stored_cookie(StoredCookie& cookie, std::int64_t now) {
  cookie.domain = normalize_cookie_domain(cookie.domain);
  if (cookie.path.empty()) cookie.path = "/";
  if (cookie.url.empty()) cookie.url = make_url(cookie.domain, cookie.path);
  if (cookie.expiration_date <= now) cookie.expiration_date = now + session_cookie_lifetime;
}

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
  std::vector<std::string> lines;
  lines.reserve(cookies.size());
  for (const auto& c : cookies) lines.push_back(c.name + "\n" + c.domain + "\n" + c.value);
  std::sort(lines.begin(), lines.end());  // char_traits<char> compares as unsigned bytes
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += lines[i];
  }
  return out;
}

std::optional<std::vector<StoredCookie>> parse_stored_cookies(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;  // the parser would skip it silently
  // The parser takes a NUL byte for the end of the input; JSON has no place for one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  // The parser keeps the last of two equal keys; the file must not have any.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) duplicate = true;
        break;
      default: break;
    }
    return true;
  };
  json doc = json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (duplicate || doc.is_discarded() || !doc.is_array() || doc.empty()) return std::nullopt;

  std::vector<StoredCookie> out;
  out.reserve(doc.size());
  for (const auto& item : doc) {
    auto c = record_from_json(item);
    if (!c) return std::nullopt;  // one bad record spoils the whole file
    out.push_back(std::move(*c));
  }
  return out;
}

std::optional<std::vector<StoredCookie>> load_stored_cookies(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return parse_stored_cookies(*text);
}

std::expected<std::string, std::string> serialize_stored_cookies(const std::vector<StoredCookie>& cookies) {
  ordered_json doc = ordered_json::array();
  for (const auto& c : cookies) doc.push_back(record_to_json(c));
  try {
    return doc.dump(2);
  } catch (const ordered_json::exception& e) {
    // The text ends with the offending byte, which belongs to a cookie; keep it out.
    std::string what = e.what();
    if (auto pos = what.rfind(": 0x"); pos != std::string::npos) what.resize(pos);
    return std::unexpected(what);
  }
}

std::expected<fs::path, std::string> cookies_file_path(shell::App app) {
  auto dir = shell::app_data_dir(app);
  if (!dir) return std::unexpected("app_data_dir: " + dir.error());
  return *dir / "cookies.json";
}

std::expected<void, std::string> write_stored_cookies(const fs::path& path, const std::vector<StoredCookie>& cookies) {
  std::lock_guard lock(file_mutex);
  if (auto st = create_private_directories(path.parent_path()); !st) return std::unexpected("mkdir: " + st.error());

  auto text = serialize_stored_cookies(cookies);
  if (!text) return std::unexpected(text.error());
  // Owner-only, flushed and renamed over the old file: a crash leaves the old
  // sign-in or the new one, never half of one.
  if (auto written = shell::replace_file(path, *text, 0600); !written) return written;
  remove_orphaned_copies(path);
  return {};
}

std::expected<void, std::string> reset_stored_cookies(const fs::path& path) {
  std::lock_guard lock(file_mutex);
  if (auto st = create_private_directories(path.parent_path()); !st) return std::unexpected("mkdir: " + st.error());
  // A full disk has no room for a new file; the old one's room takes "[]".
  // The saved sign-in must not outlive a sign-out for want of a few bytes.
  if (auto written = shell::replace_file(path, "[]", 0600); !written) {
    if (auto in_place = shell::overwrite_file(path, "[]"); !in_place)
      return std::unexpected("write cookies.json: " + written.error());
  }
  remove_orphaned_copies(path);  // a signed-out user's cookies stay nowhere
  return {};
}

std::optional<std::string> mainland_host_hint(shell::App app) {
  auto path = cookies_file_path(app);
  if (!path) return std::nullopt;
  auto saved = load_stored_cookies(*path);
  if (!saved) return std::nullopt;
  for (const auto& c : *saved) {
    auto host = ascii_lowercase(strip_leading_dots(c.domain));
    bool mainland = std::any_of(config::mainland_cookie_domains.begin(), config::mainland_cookie_domains.end(),
                                [&](std::string_view d) { return under_domain(host, d); });
    if (mainland && is_auth_cookie_name(c.name)) return std::string(config::mainland_host);
  }
  return std::nullopt;
}

}  // namespace rolodeck::cookies
