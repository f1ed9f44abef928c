// Keeps the top document on the configured sites: a content rule list that the
// engine checks before any top-level request leaves (a redirect's included),
// so a page's script, a link or a redirect cannot put another site in the
// window. Frames inside the page are not covered by the rule.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

constexpr const char* rule_list_id = "top-level-sites";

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

struct Pending {
  std::uint64_t window_id;
};

void rule_list_saved(GObject* store, GAsyncResult* result, gpointer p) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
  GError* error = nullptr;
  auto* filter = webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  auto w = find_window(pending->window_id);
  if (filter == nullptr) {
    // The window still stops a refused top-level load as it starts.
    std::fprintf(stderr, "[webview] top-level rule: %s\n", error != nullptr ? error->message : "not compiled");
    if (error != nullptr) g_error_free(error);
  } else {
    if (w && w->view != nullptr)
      webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(w->view), filter);
    webkit_user_content_filter_unref(filter);
  }
  if (!w) return;
  w->sites_ready = true;
  load_waiting(w.get());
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
  if (w->config.top_level_sites.empty()) return;
  w->sites_ready = false;
  auto folder = (w->config.data_dir / "content-rules").string();
  auto* store = webkit_user_content_filter_store_new(folder.c_str());
  auto rules = top_level_rules(w->config.top_level_sites);
  auto* bytes = g_bytes_new(rules.data(), rules.size());
  webkit_user_content_filter_store_save(store, rule_list_id, bytes, nullptr, rule_list_saved, new Pending{w->id});
  g_bytes_unref(bytes);
  g_object_unref(store);
}

}  // namespace shell::gtk
