#include "shell/fake/world.hpp"

#include <algorithm>
#include <condition_variable>

namespace shell::fake::detail {

// Never destroyed: detached workers of the program under test (the session
// restore, the update checker) may still call the port while the test
// process ends, after every test is done.
World& world() {
  static World& w = *new World;
  return w;
}

ListGate& list_gate() {
  static ListGate g;
  return g;
}

bool hold_list_answer(std::function<void()>& answer) {
  auto& g = list_gate();
  std::lock_guard lock(g.mutex);
  if (!g.hold || g.tickets == 0) return false;
  if (g.tickets > 0) --g.tickets;
  g.held.push_back(std::move(answer));
  return true;
}

void record(const std::string& line) {
  Lock lock(world().mutex);
  world().calls.push_back(line);
}

std::optional<std::string> failure(const std::string& op) {
  Lock lock(world().mutex);
  auto it = world().failures.find(op);
  if (it == world().failures.end()) return std::nullopt;
  return it->second;
}

// Whether the handle belongs to this world, not to one that reset() retired.
bool current(App app) {
  Lock lock(world().mutex);
  return app.core != nullptr && app.core == world().core.get();
}

// Records the call and gives the injected failure, if any. A call through the
// application of an earlier world fails unrecorded, so that a thread a test
// left behind never acts on the next test's windows.
Status call(App app, const std::string& op, const std::string& args) {
  if (!current(app)) return shell::fail("the application was reset");
  record(args.empty() ? op : op + " " + args);
  if (auto f = failure(op)) return shell::fail(*f);
  return {};
}

WindowRecord* find(Window w) {
  auto it = world().windows.find(w.id);
  if (it == world().windows.end() || it->second.destroyed) return nullptr;
  return &it->second;
}

WindowRecord* find_label(const std::string& label) {
  for (auto& [id, rec] : world().windows)
    if (!rec.destroyed && rec.config.label == label) return &rec;
  return nullptr;
}

std::string label_of(Window w) {
  Lock lock(world().mutex);
  auto it = world().windows.find(w.id);
  return it == world().windows.end() ? std::string("?") : it->second.config.label;
}

// Applies a change to a live window's record under the lock.
Status with_window(App app, const std::string& op, Window w, const std::function<void(WindowRecord&)>& change,
                   const std::string& extra) {
  auto st = call(app, op, label_of(w) + (extra.empty() ? "" : " " + extra));
  if (!st) return st;
  Lock lock(world().mutex);
  auto* rec = find(w);
  if (rec == nullptr) return shell::fail("window not found");
  change(*rec);
  return {};
}

App current_app() {
  Lock lock(world().mutex);
  return App{world().core.get()};
}

// Writes the drafts into the jar and gives one result per draft; main thread.
namespace {

std::vector<CookieWriteResult> store_drafts(const std::vector<CookieDraft>& drafts) {
  Lock lock(world().mutex);
  std::vector<CookieWriteResult> results;
  for (const auto& d : drafts) {
    auto it = world().cookie_step_failures.find(d.name);
    if (it != world().cookie_step_failures.end()) {
      results.push_back(std::unexpected(CookieStepError{it->second.first, it->second.second}));
      continue;
    }
    // The real store's date type holds years 1 to 9999 (UTC).
    if (!(d.expires >= -62135596800.0 && d.expires <= 253402300799.0)) {
      results.push_back(std::unexpected(CookieStepError{CookieStep::SetExpires, "expiry out of range"}));
      continue;
    }
    LiveCookie c;
    c.name = d.name;
    c.value = d.value;
    c.domain = d.domain;
    c.path = d.path;
    c.expires = static_cast<std::int64_t>(d.expires);
    c.secure = d.secure;
    c.http_only = d.http_only;
    c.same_site = d.same_site;
    auto& jar = world().jar;
    std::erase_if(jar, [&](const LiveCookie& x) { return x.name == c.name && x.domain == c.domain && x.path == c.path; });
    jar.push_back(std::move(c));
    results.push_back({});
  }
  return results;
}

}  // namespace

void queue_cookie_job(std::vector<CookieDraft> drafts, CookieDone done) {
  Lock lock(world().mutex);
  world().queue.push_back([drafts = std::move(drafts), done = std::move(done)] {
    if (auto f = failure("cookie_manager")) return done(shell::fail("CookieManager: " + *f));  // the store itself is missing
    done(store_drafts(drafts));
  });
}

}  // namespace shell::fake::detail
