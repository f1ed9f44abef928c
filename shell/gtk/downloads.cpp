// Downloads on WebKitGTK: the program picks the destination, then hears whether
// the file arrived.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <utility>

#include "shell/files.hpp"
#include "shell/gtk/gref.hpp"
#include "shell/gtk/signals.hpp"
#include "shell/gtk/webview.hpp"

namespace shell::gtk {
namespace {

constexpr std::size_t recent_navigations_kept = 32;

struct DownloadState {
  std::shared_ptr<WindowData> window;
  std::string url;
  std::optional<std::chrono::steady_clock::time_point> gesture_at;  // the user's click led to it, then
  bool failed = false;
  std::string error = {};
  bool refused = false;  // the program cancelled it: no finish to report
  // Where the program wants the file, and the private folder beside it in
  // which the web view writes it until it is whole.
  std::filesystem::path destination;
  std::filesystem::path private_folder;

  ~DownloadState();
};

// The web view writes into "<destination>.wkdownload" and renames it at the end.
constexpr std::string_view engine_suffix = ".wkdownload";

// A fresh owner-only folder beside the destination, on the same file system:
// nothing planted in the Downloads folder (a link left by an unpacked archive)
// can stand where the web view writes.
std::optional<std::filesystem::path> make_private_folder(const std::filesystem::path& destination) {
  std::string name = (destination.parent_path() / ".rolodeck-download-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(name);
}

void remove_private_folder(DownloadState* state) {
  if (state->private_folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(state->private_folder, ec);
  state->private_folder.clear();
}

// Goes with the download's last handler: a folder still there (a download
// that never finished) goes with it.
DownloadState::~DownloadState() { remove_private_folder(this); }

void apply_decision(WebKitDownload* download, DownloadState* state, const std::optional<std::filesystem::path>& dest) {
  if (!dest) {
    state->refused = true;
    webkit_download_cancel(download);
    return;
  }
  state->destination = *dest;
  if (auto folder = make_private_folder(*dest)) {
    state->private_folder = *folder;
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, (*folder / dest->filename()).c_str());
    return;
  }
  // No folder can be made there, so no file either: the web view's write
  // fails (the chosen name is taken by the program's empty reservation, which
  // it may not replace) and the user is told.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, dest->c_str());
}

// The program may answer later (a question to the user): the download waits
// for webkit_download_set_destination or webkit_download_cancel until then.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, DownloadState* state) {
  DownloadRequest req{state->url, suggested != nullptr ? std::filesystem::path(suggested) : std::filesystem::path(),
                      engine_suffix.size(), state->gesture_at.has_value(), state->gesture_at};
  auto& handler = state->window->config.events.on_download_requested;
  if (!handler) {
    apply_decision(download, state, req.destination);
    return TRUE;
  }
  // The answer holds the download (and so its state) until it comes. Only
  // the first counts: a second would move the file's folder from under it,
  // or cancel a download already on its way.
  auto held = std::make_shared<GRef<WebKitDownload>>(GRef<WebKitDownload>::share(download));
  auto answered = std::make_shared<bool>(false);
  handler(req, [held, state, answered](std::optional<std::filesystem::path> dest) {
    if (std::exchange(*answered, true)) {
      std::fprintf(stderr, "[downloads] %s: a second answer to its request, ignored\n", state->url.c_str());
      return;
    }
    apply_decision(held->get(), state, dest);
  });
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, DownloadState* state) {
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

// The whole file goes from the private folder to its name, over nothing but
// the program's empty reservation.
bool move_to_destination(DownloadState* state) {
  if (state->private_folder.empty()) return true;  // written in place
  auto moved = move_into_place(state->private_folder / state->destination.filename(), state->destination);
  if (!moved) {
    std::fprintf(stderr, "[downloads] %s: %s\n", state->destination.c_str(), moved.error().c_str());
    state->error = moved.error();
  }
  return moved.has_value();
}

void on_finished(WebKitDownload* download, DownloadState* state) {
  if (!state->failed && !arrived_whole(download)) state->failed = true;
  if (!state->failed && !move_to_destination(state)) state->failed = true;
  // A partial file goes with the folder; the reservation is the program's to remove.
  remove_private_folder(state);
  if (state->refused) return;
  // No destination: it failed before the program chose one.
  std::optional<std::filesystem::path> path;
  if (!state->destination.empty()) path = state->destination;
  DownloadFinished done{state->url, path, !state->failed, state->error};
  if (state->window->config.events.on_download_finished) state->window->config.events.on_download_finished(done);
}

}  // namespace

void remember_navigation(WindowData& w, const NavigationAction& action) {
  w.recent_navigations.push_back({action, w.last_input});
  while (w.recent_navigations.size() > recent_navigations_kept) w.recent_navigations.pop_front();
}

std::optional<std::chrono::steady_clock::time_point> navigation_input(const WindowData& w, const std::string& url) {
  for (auto it = w.recent_navigations.rbegin(); it != w.recent_navigations.rend(); ++it)
    if (it->action.url == url) {
      if (!it->action.user_gesture) return std::nullopt;
      return it->input_at;
    }
  return std::nullopt;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  std::shared_ptr<WindowData> window;
  for (auto w : windows_snapshot())
    if (w->view == view) window = w;
  if (!window) return;
  auto* request = webkit_download_get_request(download);
  std::string url = webkit_uri_request_get_uri(request);
  auto owned = std::make_unique<DownloadState>();
  auto* state = owned.get();
  state->window = window;
  state->url = url;
  state->gesture_at = navigation_input(*window, url);
  connect<&on_decide_destination>(download, "decide-destination", state);
  connect<&on_failed>(download, "failed", state);
  connect_owned<&on_finished>(download, "finished", std::move(owned));
}

}  // namespace shell::gtk
