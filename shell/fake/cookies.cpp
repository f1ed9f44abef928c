#include "shell/fake/world.hpp"

#include <algorithm>

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- cookies

Status watch_cookies(App, WebView, std::function<void()> changed) {
  Lock lock(world().mutex);
  world().cookie_watchers.push_back(std::move(changed));
  return {};
}

Result<std::vector<LiveCookie>> list_cookies(App app, WebView v) {
  auto st = call(app, "list_cookies", label_of(Window{v.id}));
  if (!st) return fail(st.error());
  std::vector<LiveCookie> jar;
  {
    Lock lock(world().mutex);
    world().cookie_lists++;
    jar = world().jar;
  }
  pass_list_gate();
  return jar;
}

Status delete_cookie(App app, WebView v, const LiveCookie& c) {
  auto st = call(app, "delete_cookie", label_of(Window{v.id}) + " " + c.name);
  if (!st) return st;
  Lock lock(world().mutex);
  auto& jar = world().jar;
  jar.erase(std::remove_if(jar.begin(), jar.end(),
                           [&](const LiveCookie& x) {
                             return x.name == c.name && x.domain == c.domain && x.path == c.path;
                           }),
            jar.end());
  return {};
}

Status clear_browsing_data(App app, WebView v) {
  auto st = call(app, "clear_browsing_data", label_of(Window{v.id}));
  if (!st) return st;
  Lock lock(world().mutex);
  world().jar.clear();
  return {};
}


Status write_cookies(App app, WebView v, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done) {
  auto st = call(app, "write_cookies", label_of(Window{v.id}) + " " + std::to_string(drafts.size()));
  if (!st) return st;
  Lock lock(world().mutex);
  if (world().hang_cookie_writes) return {};
  if (world().hold_cookie_writes) {
    world().held_cookie_writes.push_back({v, {std::move(drafts), std::move(done)}});
    return {};
  }
  queue_cookie_job(std::move(drafts), std::move(done));
  return {};
}

}  // namespace shell
