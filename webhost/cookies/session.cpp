#include "webhost/cookies/session.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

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
#include "shell/cookies.hpp"
#include "shell/web_view.hpp"
#include "shell/window.hpp"

// GCC 12 takes the value inside an std::expected handed on by value through
// std::function for possibly uninitialised: a false alarm of its inliner.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace rolodeck::cookies {

namespace {

using Status = std::expected<void, std::string>;
using Live = std::vector<LiveCookie>;

// The sign-in's bookkeeping, one per application (managed state). The main
// loop owns every field but the three the cookie file's worker reads, which
// are atomic or behind `persist_mutex`.
struct CookieSession {
  // How many restores and sign-outs are working on the cookies right now; a
  // count rather than a flag, so one of them finishing does not lift the
  // other's hold.
  std::atomic<int> suppress_holds{0};
  // Bumped when a sign-out begins: a save that started before it must not
  // write the old cookie set over the reset file.
  std::atomic<std::uint64_t> reset_generation{0};
  // Held across a save's file write and a sign-out's reset, so that the check
  // of the generation and the write are one step as far as the reset is
  // concerned.
  std::mutex persist_mutex;

  std::string saved_fingerprint;
  // The poll: set by the engine's notice of a change in its cookie store,
  // taken by the poll; whether the engine tells at all; quiet polls since the
  // last look; the last failure, logged once.
  bool cookies_changed = true;
  bool told = false;
  int quiet = 0;
  std::string last_failure;
  // The restore's next attempt, the next poll, the sign-out's pause.
  shell::Timer restore_timer, poll_timer, sign_out_timer;

  bool suppressed() const { return suppress_holds.load() > 0; }
};

std::shared_ptr<CookieSession> session(shell::App app) { return shell::state_or_make<CookieSession>(app); }

// Saves stay off while one is held; released by its chain's end, or by the
// chain being dropped (a web view that never answers).
struct Hold {
  std::shared_ptr<CookieSession> s;
  bool held = true;
  explicit Hold(std::shared_ptr<CookieSession> session) : s(std::move(session)) { s->suppress_holds.fetch_add(1); }
  ~Hold() { release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  void release() {
    if (std::exchange(held, false)) s->suppress_holds.fetch_sub(1);
  }
};

// Runs `fn` now when on the main thread; otherwise posts it there. Gives
// false when it could not be posted.
bool on_main(shell::App app, std::function<void()> fn) {
  if (shell::on_main_thread(app)) {
    fn();
    return true;
  }
  return shell::run_on_main(app, std::move(fn)).has_value();
}

void log_line(const char* format, const std::string& text) {
  std::fprintf(stderr, format, text.c_str());
}

std::vector<StoredCookie> convert(const Live& live) {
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

// Whether `live` has every cookie of `saved` with the same value.
bool holds_all(const std::vector<StoredCookie>& live, const std::vector<StoredCookie>& saved) {
  std::set<std::string> have;
  for (const auto& c : live) have.insert(c.name + '\n' + c.domain + '\n' + c.path + '\n' + c.value);
  return std::all_of(saved.begin(), saved.end(), [&](const StoredCookie& c) {
    return have.contains(c.name + '\n' + c.domain + '\n' + c.path + '\n' + c.value);
  });
}


// Gives false on the main thread; elsewhere posts `again` there and gives
// true (the caller returns). A loop that has ended answers `done` at once.
template <class T>
bool elsewhere(shell::App app, std::function<void()> again, const Done<T>& done) {
  if (shell::on_main_thread(app)) return false;
  if (!shell::run_on_main(app, std::move(again))) done(std::unexpected(std::string("the main loop has ended")));
  return true;
}

// The web view's cookies. A listing that cannot be started answers at once;
// one the web view leaves unanswered answers after cookie_write_wait, as a
// write does, so that no chain waits for ever.
void list_live(shell::App app, shell::WebView view, std::function<void(shell::Result<Live>)> done) {
  struct Once {
    std::function<void(shell::Result<Live>)> done;
    shell::Timer time_out;
    void answer(shell::Result<Live> r) {
      time_out.reset();
      if (auto d = std::exchange(done, nullptr)) d(std::move(r));
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  if (auto st = shell::list_cookies(app, view, [once](shell::Result<Live> r) { once->answer(std::move(r)); }); !st)
    return once->answer(std::unexpected(st.error()));
  once->time_out = shell::run_after(app, cookie_write_wait, [once] {
    once->answer(std::unexpected(std::string("the web view did not answer in time")));
  });
}

// The disk's part of a chain: `job` on a worker, its answer back on the main
// thread. With no worker to be had it runs here.
template <class T>
void off_main(shell::App app, std::function<T()> job, std::function<void(T)> then) {
  auto task = [app, job, then] {
    auto out = std::make_shared<T>(job());
    if (!shell::run_on_main(app, [then, out] { then(std::move(*out)); }))
      std::fprintf(stderr, "[cookies] the main loop has ended; a cookie file write goes unanswered\n");
  };
  if (!shell::start_named_thread("cookie-file", task)) then(job());
}

// Deletes each of the cookies one after another; gives how many went.
void delete_each(shell::App app, shell::WebView view, std::shared_ptr<const Live> list, std::size_t next, int deleted,
                 std::function<void(int)> done) {
  if (next >= list->size()) return done(deleted);
  auto go_on = [app, view, list, next, deleted, done](Status st) {
    if (!st) log_line("[cookies] delete failed: %s\n", st.error());
    delete_each(app, view, list, next + 1, deleted + (st ? 1 : 0), done);
  };
  auto shared = std::make_shared<decltype(go_on)>(go_on);
  if (auto st = shell::delete_cookie(app, view, (*list)[next], [shared](Status r) { (*shared)(r); }); !st)
    (*shared)(std::unexpected(st.error()));
}

// Deletes the web view's cookies of the cookie domains, or only their
// sign-in cookies; gives how many it deleted.
void delete_domain_cookies(shell::App app, shell::WebView view, const Live& live, bool sign_in_only,
                           std::function<void(int)> done) {
  auto chosen = std::make_shared<Live>();
  for (const auto& c : live) {
    if (!c.domain || !is_cookie_domain(*c.domain)) continue;
    if (sign_in_only && !is_auth_cookie_name(c.name)) continue;
    chosen->push_back(c);
  }
  delete_each(app, view, chosen, 0, 0, std::move(done));
}

bool live_sign_in(const std::vector<LiveCookie>& live) {
  return std::any_of(live.begin(), live.end(), [](const LiveCookie& c) {
    return c.domain && is_cookie_domain(*c.domain) && is_auth_cookie_name(c.name);
  });
}

// The saved file holds no sign-in, so the engine's own store must not either:
// what it kept is a sign-out it could not record (a full disk), or a sign-in
// never saved. Before the first request, so the web app never sees it.
void forget_unsaved_sign_in(shell::App app, shell::WebView view, const Live& live, std::function<void()> done) {
  if (!live_sign_in(live)) return done();
  delete_domain_cookies(app, view, live, true, [done](int deleted) {
    std::fprintf(stderr, "[cookies] removed %d sign-in cookies that the web view kept but cookies.json does not\n",
                 deleted);
    done();
  });
}

// Only a set that is on disk (or deliberately kept off it) counts as saved, and
// only when no sign-out began since the save read the generation: the reset
// clears the fingerprint after bumping the generation, so a late store here
// cannot bring back a set the reset threw away.
void remember_saved(CookieSession& s, const std::string& fingerprint, std::uint64_t generation) {
  if (s.reset_generation.load() == generation) s.saved_fingerprint = fingerprint;
}

// What the save's worker did with the set.
enum class Written { Saved, SteppedAside };

// The worker's half of a save: the file is read and, unless it keeps a
// sign-in that the set lacks, replaced.
std::expected<Written, std::string> write_set(CookieSession& s, const std::filesystem::path& path,
                                              const std::vector<StoredCookie>& fresh,
                                              const std::vector<std::string>& left_out, std::uint64_t generation) {
  // A saved sign-in is never replaced by a set without one; sign-out resets the
  // file through clear_cookies instead. Keeping it is a decision about this set,
  // so the set counts as saved.
  auto saved = load_stored_cookies(path);
  if (saved && any_auth(*saved) && !any_auth(fresh)) return Written::Saved;
  std::lock_guard lock(s.persist_mutex);
  // A sign-out or restore that began after this save started owns the file
  // now; the set stays unsaved, so the next poll looks at it again.
  if (s.suppressed() || s.reset_generation.load() != generation) return Written::SteppedAside;
  for (const auto& name : left_out) std::fprintf(stderr, "[cookies] left out cookie %s: not valid UTF-8\n", name.c_str());
  if (auto st = write_stored_cookies(path, fresh); !st) return std::unexpected(st.error());
  return Written::Saved;
}

// ---------------------------------------------------------------- the poll

void schedule_poll(shell::App app, shell::WebView view);

void poll_once(shell::App app, shell::WebView view) {
  auto s = session(app);
  if (tray::quit_flag(app)) return;
  if (s->suppressed()) return schedule_poll(app, view);
  // Listing the cookies costs the engine's network process and this one a
  // little CPU every time; hidden in the tray with nothing changing, that
  // was most of the program's idle work. A full look once a minute remains,
  // in case a change went untold.
  if (s->told && !std::exchange(s->cookies_changed, false) && ++s->quiet < polls_per_full_look)
    return schedule_poll(app, view);
  s->quiet = 0;
  save_cookies(app, view, [app, view](Status st) {
    auto s = session(app);
    if (!st) {
      s->cookies_changed = true;  // tried again at the next poll
      // Once per cause: a full disk fails every poll the same way.
      if (st.error() != s->last_failure)
        log_line("[cookies] poll: %s; tried again at the next poll and at Quit\n", st.error());
      s->last_failure = st.error();
      if (shell::disk_problem(st.error()) != shell::DiskProblem::Other) tray::tell_unsaved(app, st.error());
    } else {
      s->last_failure.clear();
    }
    schedule_poll(app, view);
  });
}

void schedule_poll(shell::App app, shell::WebView view) {
  if (tray::quit_flag(app)) return;
  session(app)->poll_timer = shell::run_after(app, poll_interval, [app, view] { poll_once(app, view); });
}

void start_poll(shell::App app, shell::WebView view) {
  auto s = session(app);
  // Without the engine's notices every poll looks, as if each were told of a change.
  s->told = shell::watch_cookies(app, view, [app] { session(app)->cookies_changed = true; }).has_value();
  s->cookies_changed = true;  // the first poll looks
  s->quiet = 0;
  schedule_poll(app, view);
}

// ---------------------------------------------------------------- the restore

void restore_attempt(shell::App app, shell::WebView view, std::size_t attempt, std::function<void()> restored) {
  restore_cookies(app, view, [app, view, attempt, restored](std::expected<bool, std::string> r) {
    if (!r) {
      log_line("[cookies] restore retry: %s\n", r.error());
      if (attempt + 1 < restore_delays.size()) {
        session(app)->restore_timer = shell::run_after(app, restore_delays[attempt + 1], [app, view, attempt, restored] {
          restore_attempt(app, view, attempt + 1, restored);
        });
        return;
      }
    } else if (*r) {
      // No wait after it: each cookie's write was confirmed by the engine and
      // the sign-in read back, so the web app's first request carries it.
      std::fprintf(stderr, "[cookies] restored persisted Apple cookies\n");
    } else {
      std::fprintf(stderr, "[cookies] no persisted cookies\n");
    }
    if (restored) restored();
    start_poll(app, view);
  });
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

bool save_suppressed(shell::App app) { return session(app)->suppressed(); }

std::string last_fingerprint(shell::App app) { return session(app)->saved_fingerprint; }

void has_auth_cookie(shell::App app, shell::WebView view, Done<bool> done) {
  if (elsewhere(app, [app, view, done] { has_auth_cookie(app, view, done); }, done)) return;
  list_live(app, view, [done](shell::Result<Live> live) {
    if (!live) return done(std::unexpected("cookies(): " + live.error()));
    done(any_auth(convert(*live)));
  });
}

void save_cookies(shell::App app, shell::WebView view, Done<void> done) {
  if (elsewhere(app, [app, view, done] { save_cookies(app, view, done); }, done)) return;
  auto s = session(app);
  if (s->suppressed()) return done({});
  auto generation = s->reset_generation.load();
  list_live(app, view, [app, s, generation, done](shell::Result<Live> live) {
    if (!live) return done(std::unexpected("cookies(): " + live.error()));
    auto fresh = convert(*live);
    auto path = cookies_file_path(app);
    if (!path) return done(std::unexpected(path.error()));
    // One cookie the file cannot hold must not stop the others from being saved.
    std::vector<std::string> left_out;
    std::erase_if(fresh, [&](const StoredCookie& c) {
      if (writable(c)) return false;
      left_out.push_back(printable_name(c.name));
      return true;
    });
    auto fingerprint = cookie_fingerprint(fresh);
    // Nothing changed since the last save: no write, whatever the file holds,
    // so the common poll needs no file read.
    if (s->saved_fingerprint == fingerprint) return done({});
    if (s->suppressed() || s->reset_generation.load() != generation) return done({});
    using Answer = std::expected<Written, std::string>;
    off_main<Answer>(
        app, [s, path = *path, fresh, left_out, generation] { return write_set(*s, path, fresh, left_out, generation); },
        [s, fingerprint, generation, done](Answer written) {
          if (!written) return done(std::unexpected(written.error()));
          if (*written == Written::Saved) remember_saved(*s, fingerprint, generation);
          done({});
        });
  });
}

void restore_cookies(shell::App app, shell::WebView view, Done<bool> done) {
  if (elsewhere(app, [app, view, done] { restore_cookies(app, view, done); }, done)) return;
  auto path = cookies_file_path(app);
  if (!path) return done(std::unexpected(path.error()));
  auto saved = std::make_shared<std::vector<StoredCookie>>(load_stored_cookies(*path).value_or(std::vector<StoredCookie>{}));
  // Saves keep only the cookie domains; a record for any other domain was put
  // there by something else, and never goes into the web view.
  std::erase_if(*saved, [](const StoredCookie& c) {
    if (is_cookie_domain(c.domain)) return false;
    std::fprintf(stderr, "[cookies] left out a saved cookie for %s: not a sign-in domain\n",
                 printable_name(c.domain).c_str());
    return true;
  });
  const bool signed_in = any_auth(*saved);
  auto s = session(app);
  auto hold = std::make_shared<Hold>(s);
  // The hold ends before the answer, so that what the answer starts may save.
  auto finish = [hold, done](std::expected<bool, std::string> r) {
    hold->release();
    done(std::move(r));
  };

  // Writes the saved set unless the web view holds it already.
  auto put_back = [app, view, s, saved, signed_in, finish](const shell::Result<Live>& listed) {
    if (saved->empty()) return finish(false);
    auto now = now_seconds();
    for (auto& c : *saved) repair_stored_cookie(c, now);
    // The engine keeps its own store on disk, and it usually holds the saved
    // sign-in already: one look instead of a write per cookie, and the web app
    // loads that much sooner.
    if (listed && holds_all(convert(*listed), *saved)) {
      s->saved_fingerprint = cookie_fingerprint(*saved);
      std::fprintf(stderr, "[cookies] the web view holds all %zu saved cookies already\n", saved->size());
      return finish(true);
    }
    apply_cookies_to_webview(app, view, *saved, [app, view, s, saved, signed_in, finish](std::expected<int, std::string> applied) {
      if (!applied) return finish(std::unexpected(applied.error()));
      s->saved_fingerprint = cookie_fingerprint(*saved);
      auto done_applied = [n = *applied, finish] {
        std::fprintf(stderr, "[cookies] applied %d cookies from disk\n", n);
        finish(true);
      };
      if (!signed_in) return done_applied();
      has_auth_cookie(app, view, [finish, done_applied](std::expected<bool, std::string> present) {
        if (!present) return finish(std::unexpected("auth check after restore: " + present.error()));
        if (!*present) return finish(std::unexpected(std::string("auth cookies missing in webview after restore")));
        done_applied();
      });
    });
  };

  list_live(app, view, [app, view, signed_in, finish, put_back](shell::Result<Live> listed) {
    if (signed_in) return put_back(listed);
    if (!listed) return finish(std::unexpected("cookies(): " + listed.error()));
    auto kept = std::make_shared<shell::Result<Live>>(std::move(listed));
    forget_unsaved_sign_in(app, view, **kept, [put_back, kept] { put_back(*kept); });
  });
}

void restore_if_signed_out(shell::App app, shell::WebView view, Done<bool> done) {
  if (elsewhere(app, [app, view, done] { restore_if_signed_out(app, view, done); }, done)) return;
  has_auth_cookie(app, view, [app, view, done](std::expected<bool, std::string> present) {
    if (!present) return done(std::unexpected(present.error()));
    if (*present) return done(false);
    auto path = cookies_file_path(app);
    if (!path) return done(std::unexpected(path.error()));
    auto saved = load_stored_cookies(*path);
    if (!saved || !any_auth(*saved)) return done(false);
    restore_cookies(app, view, [done](std::expected<bool, std::string> restored) {
      if (restored && *restored) std::fprintf(stderr, "[cookies] the engine lost the sign-in; put it back from disk\n");
      done(restored);
    });
  });
}

namespace {

// One round of the sign-out's deletion: the cookie domains' cookies, then the
// website data; gives whether the web view lists no sign-in afterwards.
void delete_round(shell::App app, shell::WebView view, std::function<void(bool gone)> done) {
  auto clear_then_look = [app, view, done](int) {
    auto look = [app, view, done](Status st) {
      if (!st) log_line("[cookies] clear browsing data: %s\n", st.error());
      list_live(app, view, [done](shell::Result<Live> after) { done(after && !live_sign_in(*after)); });
    };
    auto shared = std::make_shared<decltype(look)>(look);
    if (auto st = shell::clear_browsing_data(app, view, [shared](Status r) { (*shared)(r); }); !st)
      (*shared)(std::unexpected(st.error()));
  };
  list_live(app, view, [app, view, clear_then_look](shell::Result<Live> live) {
    if (!live) return clear_then_look(0);
    delete_domain_cookies(app, view, *live, false, clear_then_look);
  });
}

}  // namespace

void clear_cookies(shell::App app, shell::WebView view, Done<void> done) {
  if (elsewhere(app, [app, view, done] { clear_cookies(app, view, done); }, done)) return;
  auto s = session(app);
  auto hold = std::make_shared<Hold>(s);
  s->reset_generation.fetch_add(1);
  auto finish = [hold, done](Status st) {
    hold->release();
    done(std::move(st));
  };
  auto reset_file = [app, s, finish](bool gone) {
    auto path = cookies_file_path(app);
    if (!path) return finish(std::unexpected(path.error()));
    off_main<Status>(
        app,
        [s, path = *path]() -> Status {
          std::lock_guard lock(s->persist_mutex);
          return reset_stored_cookies(path);
        },
        [s, gone, finish](Status st) {
          if (!st) return finish(st);
          s->saved_fingerprint.clear();
          if (!gone) return finish(std::unexpected(std::string("the web view still holds a sign-in cookie")));
          finish({});
        });
  };
  // Twice at most: a sign-in cookie the engine still lists after the first
  // round is deleted again, with its website data.
  delete_round(app, view, [app, view, reset_file](bool gone) {
    if (gone) return reset_file(true);
    delete_round(app, view, reset_file);
  });
}

void persist_main_cookies(shell::App app, std::function<void()> done) {
  if (!shell::on_main_thread(app)) {
    auto posted = shell::run_on_main(app, [app, done] { persist_main_cookies(app, done); });
    if (!posted) {
      log_line("[cookies] persist: %s\n", posted.error());
      done();
    }
    return;
  }
  auto window = shell::window_by_label(app, std::string(config::main_window_label));
  if (!window) return done();
  // The save's answer or its time limit, whichever comes first; the later one
  // is let go.
  struct Once {
    std::function<void()> done;
    shell::Timer limit;
    void answer() {
      limit.reset();
      if (auto d = std::exchange(done, nullptr)) d();
    }
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  once->limit = shell::run_after(app, exit_save_wait, [once] {
    log_line("[cookies] persist: %s\n", "the web view did not answer in time");
    once->answer();
  });
  save_cookies(app, shell::webview(app, *window), [once](Status st) {
    if (!once->done) return;
    if (!st) log_line("[cookies] persist: %s\n", st.error());
    once->answer();
  });
}

void start_session_restore(shell::App app, shell::Window window, std::function<void()> restored) {
  auto view = shell::webview(app, window);
  if (!on_main(app, [app, view, restored] { restore_attempt(app, view, 0, restored); }))
    std::fprintf(stderr, "[cookies] the main loop took no session restore; the saved sign-in is not put back\n");
}

void start_save_on_sign_in(shell::App app, shell::WebView view) {
  on_main(app, [app, view] {
    has_auth_cookie(app, view, [app, view](std::expected<bool, std::string> present) {
      if (!present) return log_line("[cookies] save on auth: %s\n", present.error());
      if (!*present) return;
      save_cookies(app, view, [app](Status st) {
        if (st) return;
        log_line("[cookies] save on auth: %s\n", st.error());
        if (shell::disk_problem(st.error()) != shell::DiskProblem::Other) tray::tell_unsaved(app, st.error());
      });
    });
  });
}

void start_sign_out(shell::App app, std::string home_url) {
  on_main(app, [app, home_url] {
    auto window = shell::window_by_label(app, std::string(config::main_window_label));
    if (!window) return;
    auto view = shell::webview(app, *window);
    clear_cookies(app, view, [app, view, home_url](Status st) {
      if (!st) {
        log_line("[cookies] sign out: %s\n", st.error());
        tray::tell_user(app, sign_out_unfinished(st.error()));
      }
      webhost::clear_host_preference(app);
      session(app)->sign_out_timer = shell::run_after(app, sign_out_pause, [app, view, home_url] {
        if (auto nav = shell::navigate(app, view, home_url); !nav)
          log_line("[cookies] navigate after sign out: %s\n", nav.error());
        tray::request_show_main_window(app);
      });
    });
  });
}

}  // namespace rolodeck::cookies
