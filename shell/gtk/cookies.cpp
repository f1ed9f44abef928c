// The web view's cookie store on WebKitGTK. WebKit answers asynchronously on
// the main thread, and so does every function here: nothing waits.
#include <memory>
#include <variant>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell {
namespace gtk {
namespace {

WebKitWebsiteDataManager* data_manager(WindowData& w) { return webkit_web_view_get_website_data_manager(w.view); }

// Null when the view has no data manager; the functions below check for it and answer with an
// error instead of calling WebKit.
WebKitCookieManager* cookie_manager(WindowData& w) {
  auto* manager = data_manager(w);
  return manager != nullptr ? webkit_website_data_manager_get_cookie_manager(manager) : nullptr;
}

// Domain, path and expiry stay unset when libsoup has none, so a caller can tell a missing value
// from an empty one. The strings are copied, so the result outlives the SoupCookie.
LiveCookie to_live(SoupCookie* c) {
  LiveCookie out;
  out.name = soup_cookie_get_name(c);
  out.value = soup_cookie_get_value(c);
  if (const char* d = soup_cookie_get_domain(c)) out.domain = d;
  if (const char* p = soup_cookie_get_path(c)) out.path = p;
  // Whole seconds since the Unix epoch. A session cookie has no expiry and leaves the field unset.
  if (GDateTime* e = soup_cookie_get_expires(c)) out.expires = g_date_time_to_unix(e);
  out.secure = soup_cookie_get_secure(c) != 0;
  out.http_only = soup_cookie_get_http_only(c) != 0;
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_STRICT: out.same_site = SameSite::Strict; break;
    case SOUP_SAME_SITE_POLICY_LAX: out.same_site = SameSite::Lax; break;
    case SOUP_SAME_SITE_POLICY_NONE: out.same_site = SameSite::None; break;
  }
  return out;
}

SoupCookie* to_soup(const LiveCookie& c) {
  // A max age of -1 makes a session cookie; a known expiry is then set as an absolute time below.
  auto* cookie = soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.value_or("").c_str(),
                                 c.path.value_or("/").c_str(), -1);
  if (c.expires) {
    g_autoptr(GDateTime) when = g_date_time_new_from_unix_utc(*c.expires);
    soup_cookie_set_expires(cookie, when);
  }
  soup_cookie_set_secure(cookie, c.secure.value_or(false));
  soup_cookie_set_http_only(cookie, c.http_only.value_or(false));
  return cookie;
}

// A finish call can report failure without setting an error, hence the null case.
std::string message_of(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

// A job of the store on its way: WebKit calls back once on the main thread,
// and the answer goes to `done` there.
template <class T>
struct Pending {
  std::function<void(Result<T>)> done;
};

// Runs `start` with the live window on the main thread, later; a window that
// has gone meanwhile is the answer's error.
template <class T>
Status schedule(App app, std::uint64_t id, std::function<void(Result<T>)> done,
                std::function<void(WindowData&, std::unique_ptr<Pending<T>>)> start) {
  // std::function needs a copyable callable and a unique_ptr is not one, so the task shares a
  // holder from which the job is moved out when it runs.
  auto pending = std::make_shared<std::unique_ptr<Pending<T>>>(std::make_unique<Pending<T>>(Pending<T>{std::move(done)}));
  // The returned status only says whether the task was queued. If it was not, `done` is never
  // called, and the caller has to act on the status.
  return run_on_main(app, [id, pending, start = std::move(start)] {
    // Looked up when the task runs, not when it is queued: the window can close in between.
    auto w = find_window(id);
    if (!w || w->view == nullptr) return (*pending)->done(fail("web view is gone"));
    // From here `start` owns the job: it either answers it or releases it to WebKit, whose
    // callback takes it back.
    start(*w, std::move(*pending));
  });
}

void all_cookies_done(GObject* source, GAsyncResult* result, Pending<std::vector<LiveCookie>>* p) {
  // Takes back the pointer that list_cookies released, so the job is freed on either return.
  std::unique_ptr<Pending<std::vector<LiveCookie>>> pending(p);
  g_autoptr(GError) error = nullptr;
  // Frees the list and its cookies on return; to_live has copied what is kept.
  g_autolist(SoupCookie) list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) return pending->done(fail(message_of(error)));
  std::vector<LiveCookie> out;
  for (GList* it = list; it != nullptr; it = it->next) out.push_back(to_live(static_cast<SoupCookie*>(it->data)));
  pending->done(std::move(out));
}

// The common end of delete_done and clear_done: FALSE or a set error counts as failure, and the
// job is freed after its answer.
void status_done(std::unique_ptr<Pending<std::monostate>> pending, gboolean ok, const GError* error) {
  if (!ok || error != nullptr) return pending->done(fail(message_of(error)));
  pending->done(std::monostate{});
}

void delete_done(GObject* source, GAsyncResult* result, Pending<std::monostate>* p) {
  g_autoptr(GError) error = nullptr;
  gboolean ok = webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  status_done(std::unique_ptr<Pending<std::monostate>>(p), ok, error);
}

void clear_done(GObject* source, GAsyncResult* result, Pending<std::monostate>* p) {
  g_autoptr(GError) error = nullptr;
  gboolean ok = webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
  status_done(std::unique_ptr<Pending<std::monostate>>(p), ok, error);
}

void on_cookies_changed(WebKitCookieManager*, std::function<void()>* changed) { (*changed)(); }

// Lets callers that take a plain Status use the same Pending and schedule as those that expect a
// value.
std::function<void(Result<std::monostate>)> as_status(std::function<void(Status)> done) {
  return [done = std::move(done)](Result<std::monostate> r) { done(to_status(r)); };
}

// ---------------------------------------------------------------- writing

struct WriteJob {
  std::vector<CookieDraft> drafts;
  // One slot per draft, at the same index. A slot starts out as success and is overwritten only
  // when a step fails.
  std::vector<CookieWriteResult> results;
  // Drafts not yet answered. A plain number will do, as it is touched only on the main thread.
  std::size_t pending = 0;
  std::function<void(Result<std::vector<CookieWriteResult>>)> done;
};

// The user data of one add call. Its share of the job keeps the job alive until the last callback
// has run.
struct WriteOne {
  std::shared_ptr<WriteJob> job;
  std::size_t index;
};

// Must run exactly once per draft, whether it worked or not. With three drafts and the second
// refused at once, the count goes from 3 to 2 during the loop, then to 0 with the two callbacks,
// and the last one delivers the results.
void finish_one(const std::shared_ptr<WriteJob>& job) {
  if (--job->pending == 0) job->done(std::move(job->results));
}

void add_done(GObject* source, GAsyncResult* result, WriteOne* p) {
  std::unique_ptr<WriteOne> one(p);
  g_autoptr(GError) error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error))
    one->job->results[one->index] = std::unexpected(CookieStepError{CookieStep::AddOrUpdate, message_of(error)});
  finish_one(one->job);
}

// The reverse of the switch in to_live; Lax leaves the switch and gets the final return.
SoupSameSitePolicy soup_policy(SameSite s) {
  switch (s) {
    case SameSite::Strict: return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::None: return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::Lax: break;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

// Builds the cookie field by field, as the store expects, and adds it.
void write_one(WebKitCookieManager* manager, const std::shared_ptr<WriteJob>& job, std::size_t i) {
  const auto& d = job->drafts[i];
  g_autoptr(SoupCookie) cookie =
      soup_cookie_new(d.name.c_str(), d.value.c_str(), d.domain.c_str(), d.path.c_str(), -1);
  // A refused draft is counted off too, or the count would never reach zero and `done` would never
  // run.
  if (cookie == nullptr) {
    job->results[i] = std::unexpected(CookieStepError{CookieStep::Create, "invalid cookie"});
    return finish_one(job);
  }
  g_autoptr(GDateTime) when = g_date_time_new_from_unix_utc(static_cast<gint64>(d.expires));
  // GLib gives null for a time outside the years it can represent.
  if (when == nullptr) {
    job->results[i] = std::unexpected(CookieStepError{CookieStep::SetExpires, "expiry out of range"});
    return finish_one(job);
  }
  soup_cookie_set_expires(cookie, when);
  soup_cookie_set_http_only(cookie, d.http_only);
  soup_cookie_set_secure(cookie, d.secure);
  soup_cookie_set_same_site_policy(cookie, soup_policy(d.same_site));
  // add_done frees the WriteOne. The cookie here is released on return, without waiting for the
  // answer.
  webkit_cookie_manager_add_cookie(manager, cookie, nullptr, callback<&add_done>(), new WriteOne{job, i});
}

}  // namespace
}  // namespace gtk

using gtk::Pending;
using gtk::WindowData;

Status list_cookies(App app, WebView view, std::function<void(Result<std::vector<LiveCookie>>)> done) {
  using T = std::vector<LiveCookie>;
  return gtk::schedule<T>(app, view.id, std::move(done), [](WindowData& w, std::unique_ptr<Pending<T>> pending) {
    auto* manager = gtk::cookie_manager(w);
    if (manager == nullptr) return pending->done(fail("no cookie manager"));
    // WebKit carries the raw pointer as user data until all_cookies_done takes it over.
    webkit_cookie_manager_get_all_cookies(manager, nullptr, gtk::callback<&gtk::all_cookies_done>(),
                                         pending.release());
  });
}

// `changed` is not told which cookie changed; list_cookies gives the new state. Each call adds
// another watch, and none replaces an earlier one.
Status watch_cookies(App app, WebView view, std::function<void()> changed) {
  return gtk::with_window(app, view.id, [changed = std::move(changed)](WindowData& w) -> Status {
    auto* manager = gtk::cookie_manager(w);
    if (manager == nullptr) return fail("no cookie manager");
    // The watch lasts as long as the program: its function is never freed.
    gtk::connect<&gtk::on_cookies_changed>(manager, "changed", new std::function<void()>(changed));
    return {};
  });
}

// The cookie is copied into the task, since the caller's reference may be gone by the time it
// runs.
Status delete_cookie(App app, WebView view, const LiveCookie& cookie, std::function<void(Status)> done) {
  using T = std::monostate;
  return gtk::schedule<T>(app, view.id, gtk::as_status(std::move(done)),
                          [cookie](WindowData& w, std::unique_ptr<Pending<T>> pending) {
                            auto* manager = gtk::cookie_manager(w);
                            if (manager == nullptr) return pending->done(fail("no cookie manager"));
                            g_autoptr(SoupCookie) c = gtk::to_soup(cookie);
                            webkit_cookie_manager_delete_cookie(manager, c, nullptr, gtk::callback<&gtk::delete_done>(),
                                                                pending.release());
                          });
}

Status clear_browsing_data(App app, WebView view, std::function<void(Status)> done) {
  using T = std::monostate;
  return gtk::schedule<T>(app, view.id, gtk::as_status(std::move(done)),
                          [](WindowData& w, std::unique_ptr<Pending<T>> pending) {
                            auto* manager = gtk::data_manager(w);
                            if (manager == nullptr) return pending->done(fail("no website data manager"));
                            // Every kind of website data goes, not only cookies; a time span of 0
                            // means regardless of age.
                            webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
                                                              gtk::callback<&gtk::clear_done>(), pending.release());
                          });
}

// Does without schedule, because many callbacks share one `done`. A draft that fails is reported
// in its own slot, in the order of the drafts; an overall error means that nothing was tried.
Status write_cookies(App app, WebView view, std::vector<CookieDraft> drafts,
                     std::function<void(Result<std::vector<CookieWriteResult>>)> done) {
  auto job = std::make_shared<gtk::WriteJob>();
  job->drafts = std::move(drafts);
  job->results.resize(job->drafts.size());
  job->done = std::move(done);
  return run_on_main(app, [job, id = view.id] {
    auto w = gtk::find_window(id);
    WebKitCookieManager* manager = w && w->view != nullptr ? gtk::cookie_manager(*w) : nullptr;
    if (manager == nullptr) return job->done(fail("CookieManager: the web view has no cookie manager"));
    // With no drafts nothing would ever call finish_one, so the answer is given here.
    if (job->drafts.empty()) return job->done(std::move(job->results));
    // The full count is set before the first write. Counting up inside the loop would let a first
    // draft refused at once go from 1 to 0 and deliver the results while others are still to come.
    job->pending = job->drafts.size();
    for (std::size_t i = 0; i < job->drafts.size(); ++i) gtk::write_one(manager, job, i);
  });
}

}  // namespace shell
