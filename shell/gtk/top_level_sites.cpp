// Keeps the top document on the configured sites: a content rule list that the
// engine checks before any top-level request leaves (a redirect's included),
// so a page's script, a link or a redirect cannot put another site in the
// window. Frames inside the page are not covered by the rule.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

// The compiled list's name carries a digest of its rules: a start with the
// same rules loads what an earlier one compiled.
constexpr std::string_view rule_list_prefix = "top-level-sites-";

std::string regex_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string_view(".\\+*?[^]$(){}|/").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

nlohmann::json let_through(const std::string& url_filter) {
  return {{"trigger", {{"url-filter", url_filter}}}, {"action", {{"type", "ignore-previous-rules"}}}};
}

// One window's way through the folders the rule list may be kept in: first
// each is asked for a list an earlier start compiled (a load takes
// milliseconds, a compile far longer), then each is tried for a fresh
// compile, until one works. The window's first load waits for this.
struct Compile {
  std::uint64_t window_id = 0;
  std::vector<std::string> folders;
  std::size_t next = 0;
  bool compiling = false;  // every folder was asked for a stored list
  std::string id, rules;
  std::string failures;  // each folder's error, for the log
  gint64 started_us = 0;
  WebKitUserContentFilterStore* store = nullptr;
};

void try_next_folder(std::unique_ptr<Compile> c);

void drop_store(Compile& c) {
  if (c.store != nullptr) g_object_unref(c.store);
  c.store = nullptr;
}

double elapsed_ms(const Compile& c) { return static_cast<double>(g_get_monotonic_time() - c.started_us) / 1000.0; }

void in_force(Compile& c, WebKitUserContentFilter* filter) {
  auto w = find_window(c.window_id);
  if (w && w->view != nullptr) {
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w->view), filter);
    w->rules_in_force = true;
  }
  webkit_user_content_filter_unref(filter);
  if (!w) return;
  w->first_load.rules_ready = true;
  load_waiting(w.get());
}

// Lists of earlier rules are of no further use.
void removed(GObject* store, GAsyncResult* result, gpointer) {
  (void)webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
}

void remove_stale(GObject* store, GAsyncResult* result, gpointer p) {
  std::unique_ptr<std::string> keep(static_cast<std::string*>(p));
  gchar** ids = webkit_user_content_filter_store_fetch_identifiers_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result);
  for (gchar** id = ids; id != nullptr && *id != nullptr; ++id)
    if (std::string_view(*id).starts_with(rule_list_prefix) && *keep != *id)
      webkit_user_content_filter_store_remove(WEBKIT_USER_CONTENT_FILTER_STORE(store), *id, nullptr, removed, nullptr);
  g_strfreev(ids);
}

void next_folder(std::unique_ptr<Compile> c) {
  drop_store(*c);
  ++c->next;
  try_next_folder(std::move(c));
}

void saved(GObject* store, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Compile> c(static_cast<Compile*>(p));
  GError* error = nullptr;
  auto* filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  if (filter != nullptr) {
    std::fprintf(stderr, "[sites] rule list compiled into %s (%.0f ms)\n", c->folders[c->next].c_str(),
                 elapsed_ms(*c));
    webkit_user_content_filter_store_fetch_identifiers(WEBKIT_USER_CONTENT_FILTER_STORE(store), nullptr, remove_stale,
                                                       new std::string(c->id));
    in_force(*c, filter);
    drop_store(*c);
    return;
  }
  c->failures += (c->failures.empty() ? "" : "; ") + c->folders[c->next] + ": " +
                 (error != nullptr ? error->message : "not compiled");
  if (error != nullptr) g_error_free(error);
  next_folder(std::move(c));
}

void loaded(GObject* store, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Compile> c(static_cast<Compile*>(p));
  auto* filter =
      webkit_user_content_filter_store_load_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, nullptr);
  if (filter == nullptr) return next_folder(std::move(c));
  std::fprintf(stderr, "[sites] rule list loaded from its store in %s (%.0f ms)\n", c->folders[c->next].c_str(),
               elapsed_ms(*c));
  in_force(*c, filter);
  drop_store(*c);
}

void try_next_folder(std::unique_ptr<Compile> c) {
  if (c->next >= c->folders.size() && !c->compiling) {
    // No folder holds this rule set: a first start, or rules that changed.
    c->compiling = true;
    c->next = 0;
  }
  if (c->next >= c->folders.size()) {
    // The window's own check at each navigation keeps other sites out.
    std::fprintf(stderr, "[sites] rule list: %s; other sites are refused at each navigation instead\n",
                 c->failures.empty() ? "no folder to compile it in" : c->failures.c_str());
    if (auto w = find_window(c->window_id)) {
      w->first_load.rules_ready = true;
      load_waiting(w.get());
    }
    return;
  }
  c->store = webkit_user_content_filter_store_new(c->folders[c->next].c_str());
  auto* raw = c.release();
  if (!raw->compiling) return webkit_user_content_filter_store_load(raw->store, raw->id.c_str(), nullptr, loaded, raw);
  auto* bytes = g_bytes_new(raw->rules.data(), raw->rules.size());
  webkit_user_content_filter_store_save(raw->store, raw->id.c_str(), bytes, nullptr, saved, raw);
  g_bytes_unref(bytes);
}

// The compiled list is the engine's to rebuild: the cache folder keeps it
// from one start to the next, the runtime folder for this session when the
// cache cannot be written. Never the data folder, which may be read-only.
std::vector<std::string> rule_folders(const std::string& identifier) {
  std::vector<std::string> out;
  for (const char* base : {g_get_user_cache_dir(), g_get_user_runtime_dir()}) {
    auto folder = (std::filesystem::path(base) / identifier / "content-rules").string();
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(folder);
  }
  return out;
}

}  // namespace

std::string top_level_rules(const std::vector<Site>& sites) {
  auto rules = nlohmann::json::array();
  rules.push_back({{"trigger", {{"url-filter", ".*"}, {"resource-type", {"document"}}, {"load-context", {"top-frame"}}}},
                   {"action", {{"type", "block"}}}});
  // A host ends where a port, the path, a query or a fragment begins; user
  // information before the host ('@') never matches. Over https only: plain
  // http stays blocked. A blob: document only of one of the sites' own
  // origins, never another site's frame's nor an opaque one (blob:null).
  for (const auto& site : sites) {
    auto host = std::string(site.subdomains ? "([^/?#@]*\\.)?" : "") + regex_escaped(site.host) + "(:[0-9]+)?";
    rules.push_back(let_through("^https://" + host + "[/?#]"));
    rules.push_back(let_through("^blob:https://" + host + "/"));
  }
  for (std::string scheme : {std::string(local_page_scheme), std::string("about")})
    rules.push_back(let_through("^" + scheme + ":"));
  return rules.dump();
}

void install_top_level_sites(WindowData* w) {
  if (w->config.web_view.top_level_sites.empty()) return;
  w->first_load.rules_ready = false;
  w->rules_in_force = false;
  auto c = std::make_unique<Compile>();
  c->window_id = w->id;
  c->folders = rule_folders(data(handle_of(w)).context.identifier);
  c->rules = top_level_rules(w->config.web_view.top_level_sites);
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, c->rules.c_str(), -1);
  c->id = std::string(rule_list_prefix) + std::string(digest).substr(0, 16);
  g_free(digest);
  c->started_us = g_get_monotonic_time();
  try_next_folder(std::move(c));
}

}  // namespace shell::gtk
