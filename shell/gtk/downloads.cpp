// Downloads on WebKitGTK: the program picks the destination, then hears whether
// the file arrived.
#include <cstring>

#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

constexpr std::size_t recent_navigations_kept = 32;

struct DownloadState {
  std::shared_ptr<WindowData> window;
  std::string url;
  bool user_gesture = false;
  bool failed = false;
  std::string error = {};
  bool refused = false;  // the program cancelled it: no finish to report
};

std::optional<std::filesystem::path> destination_of(WebKitDownload* download) {
  const char* dest = webkit_download_get_destination(download);
  if (dest == nullptr || *dest == '\0') return std::nullopt;
  if (std::strncmp(dest, "file://", 7) == 0) {
    char* path = g_filename_from_uri(dest, nullptr, nullptr);
    if (path == nullptr) return std::nullopt;
    std::filesystem::path out(path);
    g_free(path);
    return out;
  }
  return std::filesystem::path(dest);
}

// The web view writes into "<destination>.wkdownload" and renames it at the end.
constexpr std::string_view engine_suffix = ".wkdownload";

void apply_decision(WebKitDownload* download, DownloadState* state, const std::optional<std::filesystem::path>& dest) {
  if (!dest) {
    state->refused = true;
    webkit_download_cancel(download);
    return;
  }
  // The chosen name was reserved as an empty file of ours: the web view replaces it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, dest->c_str());
}

// The program may answer later (a question to the user): the download waits
// for webkit_download_set_destination or webkit_download_cancel until then.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer p) {
  auto* state = static_cast<DownloadState*>(p);
  DownloadRequest req{state->url, suggested != nullptr ? std::filesystem::path(suggested) : std::filesystem::path(),
                      engine_suffix.size(), state->user_gesture};
  auto& handler = state->window->config.on_download_requested;
  if (!handler) {
    apply_decision(download, state, req.destination);
    return TRUE;
  }
  // The answer holds the download (and so its state) until it comes.
  std::shared_ptr<WebKitDownload> held(WEBKIT_DOWNLOAD(g_object_ref(download)), g_object_unref);
  handler(req, [held, state](std::optional<std::filesystem::path> dest) { apply_decision(held.get(), state, dest); });
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer p) {
  auto* state = static_cast<DownloadState*>(p);
  state->failed = true;
  if (error != nullptr) state->error = error->message;
}

// A transfer that the server cuts off on a connection it had kept open for an
// earlier request can end as "finished" with less than the server announced.
// (A compressed body is announced at its compressed size: not comparable.)
bool arrived_whole(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (response == nullptr) return true;
  guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0)) return true;
  return webkit_download_get_received_data_length(download) >= announced;
}

void on_finished(WebKitDownload* download, gpointer p) {
  auto* state = static_cast<DownloadState*>(p);
  if (!state->failed && !arrived_whole(download)) {
    state->failed = true;
    // The partial file sits under the name reserved for this download alone.
    if (auto path = destination_of(download)) {
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
  }
  if (state->refused) return;
  DownloadFinished done{state->url, destination_of(download), !state->failed, state->error};
  if (state->window->config.on_download_finished) state->window->config.on_download_finished(done);
}

void free_state(gpointer p, GClosure*) { delete static_cast<DownloadState*>(p); }

}  // namespace

void remember_navigation(WindowData& w, const NavigationAction& action) {
  w.recent_navigations.push_back(action);
  while (w.recent_navigations.size() > recent_navigations_kept) w.recent_navigations.pop_front();
}

bool navigation_was_users(const WindowData& w, const std::string& url) {
  for (auto it = w.recent_navigations.rbegin(); it != w.recent_navigations.rend(); ++it)
    if (it->url == url) return it->user_gesture;
  return false;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WindowData> window;
  for (auto w : windows_snapshot())
    if (w->view == view) window = w;
  if (!window) return;
  auto* request = webkit_download_get_request(download);
  std::string url = webkit_uri_request_get_uri(request);
  auto* state = new DownloadState{window, url, navigation_was_users(*window, url)};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), state);
  g_signal_connect_data(download, "finished", G_CALLBACK(on_finished), state, free_state, GConnectFlags(0));
}

}  // namespace shell::gtk
