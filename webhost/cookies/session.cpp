#include "webhost/cookies/session.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "config/build_config.hpp"
#include "shell/common/i18n.hpp"
#include "shell/common/text.hpp"
#include "shell/files.hpp"
#include "shell/common/threads.hpp"
#include "tray/notices.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"
#include "webhost/cookies/cookie_bridge.hpp"
#include "webhost/cookies/cookie_store.hpp"
#include "webhost/host_preference.hpp"

namespace rolodeck::cookies {

namespace {

// How many restores and sign-outs are working on the cookies right now; a count
// rather than a flag, so one of them finishing does not lift the other's hold.
std::atomic<int> suppress_holds{0};

// Bumped when a sign-out begins: a save that started before it must not write
// the old cookie set over the reset file.
std::atomic<std::uint64_t> reset_generation{0};

std::mutex fingerprint_mutex;
std::string saved_fingerprint;

// Held across a save's file write and a sign-out's reset, so that the check of
// the generation and the write are one step as far as the reset is concerned.
std::mutex persist_mutex;

std::mutex sleep_mutex;
SessionSleep sleep_override;

struct SuppressSaves {
  SuppressSaves() { suppress_holds.fetch_add(1); }
  ~SuppressSaves() { suppress_holds.fetch_sub(1); }
  SuppressSaves(const SuppressSaves&) = delete;
  SuppressSaves& operator=(const SuppressSaves&) = delete;
};

SessionSleep current_sleep() {
  std::lock_guard lock(sleep_mutex);
  if (sleep_override) return sleep_override;
  return [](Millis d) { std::this_thread::sleep_for(d); };
}

void log_line(const char* format, const std::string& text) {
  std::fprintf(stderr, format, text.c_str());
}

std::vector<StoredCookie> convert(const std::vector<LiveCookie>& live) {
  auto now = now_seconds();
  std::vector<StoredCookie> out;
  for (const auto& c : live)
    if (auto s = to_stored_cookie(c, now)) out.push_back(std::move(*s));
  return out;
}

// The file is UTF-8 JSON: a cookie with other bytes in any field cannot go in.
bool writable(const StoredCookie& c) {
  return shell::is_utf8(c.url) && shell::is_utf8(c.name) && shell::is_utf8(c.value) && shell::is_utf8(c.domain) &&
         shell::is_utf8(c.path) && shell::is_utf8(c.same_site);
}

// A cookie name for the log: bytes that are not UTF-8 spelled as \xHH.
std::string printable_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    if (auto len = shell::utf8_sequence(name, i); len > 0) {
      out.append(name.substr(i, len));
      i += len;
      continue;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[i]));
    out += hex;
    ++i;
  }
  return out;
}

bool any_auth(const std::vector<StoredCookie>& cookies) {
  return std::any_of(cookies.begin(), cookies.end(), [](const StoredCookie& c) { return is_auth_cookie_name(c.name); });
}

std::expected<std::vector<StoredCookie>, std::string> live_cookies(shell::App app, shell::WebView view) {
  auto live = shell::list_cookies(app, view);
  if (!live) return std::unexpected("cookies(): " + live.error());
  return convert(*live);
}

// Whether `live` has every cookie of `saved` with the same value.
bool holds_all(const std::vector<StoredCookie>& live, const std::vector<StoredCookie>& saved) {
  std::set<std::string> have;
  for (const auto& c : live) have.insert(c.name + '\n' + c.domain + '\n' + c.path + '\n' + c.value);
  return std::all_of(saved.begin(), saved.end(), [&](const StoredCookie& c) {
    return have.contains(c.name + '\n' + c.domain + '\n' + c.path + '\n' + c.value);
  });
}

// Deletes the web view's cookies of the cookie domains, or only their
// sign-in cookies; gives how many it deleted.
int delete_domain_cookies(shell::App app, shell::WebView view, const std::vector<LiveCookie>& live, bool sign_in_only) {
  int deleted = 0;
  for (const auto& c : live) {
    if (!c.domain || !is_cookie_domain(*c.domain)) continue;
    if (sign_in_only && !is_auth_cookie_name(c.name)) continue;
    if (auto st = shell::delete_cookie(app, view, c); !st)
      log_line("[cookies] delete failed: %s\n", st.error());
    else
      ++deleted;
  }
  return deleted;
}

bool live_sign_in(const std::vector<LiveCookie>& live) {
  return std::any_of(live.begin(), live.end(), [](const LiveCookie& c) {
    return c.domain && is_cookie_domain(*c.domain) && is_auth_cookie_name(c.name);
  });
}

// The saved file holds no sign-in, so the engine's own store must not either:
// what it kept is a sign-out it could not record (a full disk), or a sign-in
// never saved. Before the first request, so the web app never sees it.
void forget_unsaved_sign_in(shell::App app, shell::WebView view, const std::vector<LiveCookie>& live) {
  if (!live_sign_in(live)) return;
  int deleted = delete_domain_cookies(app, view, live, true);
  std::fprintf(stderr, "[cookies] removed %d sign-in cookies that the web view kept but cookies.json does not\n",
               deleted);
}

// Set by the engine's notice of a change in its cookie store, taken by the poll.
std::atomic<bool> cookies_changed{true};

void poll(shell::App app, shell::Window window, const SessionSleep& sleep) {
  auto view = shell::webview(app, window);
  // Without the engine's notices every poll looks, as if each were told of a change.
  const bool told = shell::watch_cookies(app, view, [] { cookies_changed.store(true); }).has_value();
  cookies_changed.store(true);  // the first poll looks
  int quiet = 0;
  std::string last_failure;
  for (;;) {
    sleep(poll_interval);
    if (tray::quit_flag(app)) return;
    if (save_suppressed()) continue;
    // Listing the cookies costs the engine's network process and this one a
    // little CPU every time; hidden in the tray with nothing changing, that
    // was most of the program's idle work. A full look once a minute remains,
    // in case a change went untold.
    if (told && !cookies_changed.exchange(false) && ++quiet < polls_per_full_look) continue;
    quiet = 0;
    if (auto st = save_cookies(app, view); !st) {
      cookies_changed.store(true);  // tried again at the next poll
      // Once per cause: a full disk fails every poll the same way.
      if (st.error() != last_failure) log_line("[cookies] poll: %s; tried again at the next poll and at Quit\n", st.error());
      last_failure = st.error();
      if (shell::disk_problem(st.error()) != shell::DiskProblem::Other) tray::tell_unsaved(app, st.error());
    } else {
      last_failure.clear();
    }
  }
}

void restore_session(shell::App app, shell::Window window, const std::string& home_url, const SessionSleep& sleep) {
  auto view = shell::webview(app, window);
  for (auto delay : restore_delays) {
    sleep(delay);
    auto restored = restore_cookies(app, view);
    if (restored && *restored) {
      // No wait after it: each cookie's write was confirmed by the engine and
      // the sign-in read back, so the web app's first request carries it.
      std::fprintf(stderr, "[cookies] restored persisted Apple cookies\n");
      break;
    }
    if (restored) {
      std::fprintf(stderr, "[cookies] no persisted cookies\n");
      break;
    }
    log_line("[cookies] restore retry: %s\n", restored.error());
  }
  if (auto st = shell::navigate(app, view, home_url); !st) log_line("[cookies] navigate after restore: %s\n", st.error());
}

// Only a set that is on disk (or deliberately kept off it) counts as saved, and
// only when no sign-out began since the save read the generation: the reset
// clears the fingerprint after bumping the generation, so a late store here
// cannot bring back a set the reset threw away.
void remember_saved(const std::string& fingerprint, std::uint64_t generation) {
  std::lock_guard lock(fingerprint_mutex);
  if (reset_generation.load() == generation) saved_fingerprint = fingerprint;
}

// The saved sign-in or the engine's stays: the user must know that the
// next start may still be signed in.
std::string sign_out_unfinished(const std::string& error) {
  switch (shell::disk_problem(error)) {
    case shell::DiskProblem::Full:
      return _("Rolodeck could not finish signing you out: the disk is full");
    case shell::DiskProblem::ReadOnly:
      return _("Rolodeck could not finish signing you out: the disk is read-only");
    case shell::DiskProblem::NoAccess:
    case shell::DiskProblem::Other:
      break;
  }
  return _("Rolodeck could not finish signing you out. Choose Sign Out again.");
}

}  // namespace

void set_session_sleep(SessionSleep sleep) {
  std::lock_guard lock(sleep_mutex);
  sleep_override = std::move(sleep);
}

bool save_suppressed() { return suppress_holds.load() > 0; }

std::string last_fingerprint() {
  std::lock_guard lock(fingerprint_mutex);
  return saved_fingerprint;
}

std::expected<bool, std::string> has_auth_cookie(shell::App app, shell::WebView view) {
  auto cookies = live_cookies(app, view);
  if (!cookies) return std::unexpected(cookies.error());
  return any_auth(*cookies);
}

std::expected<void, std::string> save_cookies(shell::App app, shell::WebView view) {
  if (save_suppressed()) return {};
  auto generation = reset_generation.load();

  auto fresh = live_cookies(app, view);
  if (!fresh) return std::unexpected(fresh.error());
  auto path = cookies_file_path(app);
  if (!path) return std::unexpected(path.error());
  // One cookie the file cannot hold must not stop the others from being saved.
  std::vector<std::string> left_out;
  std::erase_if(*fresh, [&](const StoredCookie& c) {
    if (writable(c)) return false;
    left_out.push_back(printable_name(c.name));
    return true;
  });

  auto fingerprint = cookie_fingerprint(*fresh);
  {
    // Nothing changed since the last save: no write, whatever the file holds,
    // so the common poll needs no file read.
    std::lock_guard lock(fingerprint_mutex);
    if (saved_fingerprint == fingerprint) return {};
  }

  // A saved sign-in is never replaced by a set without one; sign-out resets the
  // file through clear_cookies instead. Keeping it is a decision about this set,
  // so the set counts as saved below.
  auto saved = load_stored_cookies(*path);
  bool keep_file = saved && any_auth(*saved) && !any_auth(*fresh);
  if (!keep_file) {
    std::lock_guard lock(persist_mutex);
    // A sign-out or restore that began after this save started owns the file
    // now; the set stays unsaved, so the next poll looks at it again.
    if (save_suppressed() || reset_generation.load() != generation) return {};
    for (const auto& name : left_out) std::fprintf(stderr, "[cookies] left out cookie %s: not valid UTF-8\n", name.c_str());
    if (auto st = write_stored_cookies(*path, *fresh); !st) return st;
  }
  remember_saved(fingerprint, generation);
  return {};
}

std::expected<bool, std::string> restore_cookies(shell::App app, shell::WebView view) {
  auto path = cookies_file_path(app);
  if (!path) return std::unexpected(path.error());
  auto saved = load_stored_cookies(*path).value_or(std::vector<StoredCookie>{});
  // Saves keep only the cookie domains; a record for any other domain was put
  // there by something else, and never goes into the web view.
  std::erase_if(saved, [](const StoredCookie& c) {
    if (is_cookie_domain(c.domain)) return false;
    std::fprintf(stderr, "[cookies] left out a saved cookie for %s: not a sign-in domain\n",
                 printable_name(c.domain).c_str());
    return true;
  });
  bool signed_in = any_auth(saved);
  SuppressSaves hold;
  auto listed = shell::list_cookies(app, view);
  if (!signed_in) {
    if (!listed) return std::unexpected("cookies(): " + listed.error());
    forget_unsaved_sign_in(app, view, *listed);
  }
  if (saved.empty()) return false;

  auto now = now_seconds();
  for (auto& c : saved) repair_stored_cookie(c, now);

  // The engine keeps its own store on disk, and it usually holds the saved
  // sign-in already: one look instead of a write per cookie, and the web app
  // loads that much sooner.
  if (listed && holds_all(convert(*listed), saved)) {
    std::lock_guard lock(fingerprint_mutex);
    saved_fingerprint = cookie_fingerprint(saved);
    std::fprintf(stderr, "[cookies] the web view holds all %zu saved cookies already\n", saved.size());
    return true;
  }
  auto applied = apply_cookies_to_webview(app, view, saved);
  if (!applied) return std::unexpected(applied.error());
  {
    std::lock_guard lock(fingerprint_mutex);
    saved_fingerprint = cookie_fingerprint(saved);
  }
  if (signed_in) {
    auto present = has_auth_cookie(app, view);
    if (!present) return std::unexpected("auth check after restore: " + present.error());
    if (!*present) return std::unexpected(std::string("auth cookies missing in webview after restore"));
  }
  std::fprintf(stderr, "[cookies] applied %d cookies from disk\n", *applied);
  return true;
}

std::expected<bool, std::string> restore_if_signed_out(shell::App app, shell::WebView view) {
  auto present = has_auth_cookie(app, view);
  if (!present) return std::unexpected(present.error());
  if (*present) return false;
  auto path = cookies_file_path(app);
  if (!path) return std::unexpected(path.error());
  auto saved = load_stored_cookies(*path);
  if (!saved || !any_auth(*saved)) return false;
  auto restored = restore_cookies(app, view);
  if (restored && *restored) std::fprintf(stderr, "[cookies] the engine lost the sign-in; put it back from disk\n");
  return restored;
}

std::expected<void, std::string> clear_cookies(shell::App app, shell::WebView view) {
  SuppressSaves hold;
  reset_generation.fetch_add(1);

  // Twice at most: a sign-in cookie the engine still lists after the first
  // round is deleted again, with its website data.
  bool gone = false;
  for (int round = 0; round < 2 && !gone; ++round) {
    if (auto live = shell::list_cookies(app, view)) delete_domain_cookies(app, view, *live, false);
    if (auto st = shell::clear_browsing_data(app, view); !st)
      log_line("[cookies] clear browsing data: %s\n", st.error());
    auto after = shell::list_cookies(app, view);
    gone = after && !live_sign_in(*after);
  }

  auto path = cookies_file_path(app);
  if (!path) return std::unexpected(path.error());
  {
    std::lock_guard lock(persist_mutex);
    if (auto st = reset_stored_cookies(*path); !st) return st;
  }
  {
    std::lock_guard lock(fingerprint_mutex);
    saved_fingerprint.clear();
  }
  if (!gone) return std::unexpected(std::string("the web view still holds a sign-in cookie"));
  return {};
}

void persist_main_cookies(shell::App app) {
  auto window = shell::window_by_label(app, std::string(config::main_window_label));
  if (!window) return;
  if (auto st = save_cookies(app, shell::webview(app, *window)); !st) log_line("[cookies] persist: %s\n", st.error());
}

void run_session_restore(shell::App app, shell::Window window, const std::string& home_url) {
  auto sleep = current_sleep();
  restore_session(app, window, home_url, sleep);
  poll(app, window, sleep);
}

void save_on_sign_in(shell::App app, shell::WebView view) {
  auto present = has_auth_cookie(app, view);
  if (!present) return log_line("[cookies] save on auth: %s\n", present.error());
  if (!*present) return;
  if (auto st = save_cookies(app, view); !st) {
    log_line("[cookies] save on auth: %s\n", st.error());
    if (shell::disk_problem(st.error()) != shell::DiskProblem::Other) tray::tell_unsaved(app, st.error());
  }
}

void sign_out(shell::App app, const std::string& home_url) {
  auto sleep = current_sleep();
  auto window = shell::window_by_label(app, std::string(config::main_window_label));
  if (!window) return;
  auto view = shell::webview(app, *window);
  if (auto st = clear_cookies(app, view); !st) {
    log_line("[cookies] sign out: %s\n", st.error());
    tray::tell_user(app, sign_out_unfinished(st.error()));
  }
  webhost::clear_host_preference(app);
  sleep(sign_out_pause);
  if (auto st = shell::navigate(app, view, home_url); !st) log_line("[cookies] navigate after sign out: %s\n", st.error());
  tray::request_show_main_window(app);
}

// A worker that gets no thread is left out, with a line in the log: the
// program goes on without it (the poll's save, the next page load's or the
// exit's save cover the sign-in later).
void start_session_restore(shell::App app, shell::Window window, std::string home_url) {
  if (!shell::start_named_thread("session-restore", [app, window, home_url = std::move(home_url)] {
        run_session_restore(app, window, home_url);
      }))
    std::fprintf(stderr, "[cookies] no thread for the session restore; the saved sign-in is not put back\n");
}

void start_save_on_sign_in(shell::App app, shell::WebView view) {
  if (!shell::start_named_thread("save-on-auth", [app, view] { save_on_sign_in(app, view); }))
    std::fprintf(stderr, "[cookies] no thread to save the sign-in after the page load\n");
}

void start_sign_out(shell::App app, std::string home_url) {
  if (!shell::start_named_thread("sign-out", [app, home_url = std::move(home_url)] { sign_out(app, home_url); }))
    std::fprintf(stderr, "[cookies] no thread for the sign-out; the user stays signed in\n");
}

}  // namespace rolodeck::cookies
