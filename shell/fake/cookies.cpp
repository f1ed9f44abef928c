/*
 * Plays the browser's cookie store for tests, with one jar in the shared world that listing,
 * deleting, clearing and writing work on. List, delete and clear touch the jar during the call and
 * queue a ready outcome for the callback. Writes differ: a failed call is returned straight to the
 * caller, and the drafts are handed on as a job.
 */
#include "shell/fake/world.hpp"

#include <algorithm>

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- cookies
//
// As on the real store, every answer comes later, on the main thread: queued
// for pump(). An injected failure of the operation is the store's answer.

namespace {

void answer_later(std::function<void()> answer) {
  Lock lock(world().mutex);
  world().queue.push_back(std::move(answer));
}

}  // namespace

Status watch_cookies(App app, WebView, std::function<void()> changed) {
  if (!current(app)) return fail("the application was reset");
  Lock lock(world().mutex);
  world().cookie_watchers.push_back(std::move(changed));
  return {};
}

Status list_cookies(App app, WebView v, std::function<void(Result<std::vector<LiveCookie>>)> done) {
  // Checked ahead of call() so that a stale handle is refused in the return value; otherwise its
  // error would be queued as an answer in the present world.
  if (!current(app)) return fail("the application was reset");
  auto st = call(app, "list_cookies", label_of(Window{v.id}));
  std::function<void()> answer;
  if (!st) {
    answer = [done = std::move(done), error = st.error()] { done(fail(error)); };
  } else {
    std::vector<LiveCookie> jar;
    {
      Lock lock(world().mutex);
      world().cookie_lists++;
      // The answer carries the jar as it is now; a cookie changed before the callback runs does
      // not show in it.
      jar = world().jar;
    }
    answer = [done = std::move(done), jar = std::move(jar)] { done(jar); };
    // True means the hold has taken the answer, so it must not be queued here as well.
    if (hold_list_answer(answer)) return {};
  }
  answer_later(std::move(answer));
  return {};
}

Status delete_cookie(App app, WebView v, const LiveCookie& c, std::function<void(Status)> done) {
  if (!current(app)) return fail("the application was reset");
  auto st = call(app, "delete_cookie", label_of(Window{v.id}) + " " + c.name);
  if (st) {
    Lock lock(world().mutex);
    std::erase_if(world().jar, [&](const LiveCookie& x) {
      return x.name == c.name && x.domain == c.domain && x.path == c.path;
    });
  }
  answer_later([done = std::move(done), st] { done(st); });
  return {};
}

Status clear_browsing_data(App app, WebView v, std::function<void(Status)> done) {
  if (!current(app)) return fail("the application was reset");
  auto st = call(app, "clear_browsing_data", label_of(Window{v.id}));
  if (st) {
    Lock lock(world().mutex);
    world().jar.clear();
  }
  answer_later([done = std::move(done), st] { done(st); });
  return {};
}

Status write_cookies(App app, WebView v, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done) {
  auto st = call(app, "write_cookies", label_of(Window{v.id}) + " " + std::to_string(drafts.size()));
  if (!st) return st;
  Lock lock(world().mutex);
  // A hanging write is accepted but its callback is dropped; this is tested before the hold and
  // wins over it.
  if (world().hang_cookie_writes) return {};
  if (world().hold_cookie_writes) {
    world().held_cookie_writes.push_back({v, {std::move(drafts), std::move(done)}});
    return {};
  }
  queue_cookie_job(std::move(drafts), std::move(done));
  return {};
}

}  // namespace shell
