// The GTK backend's window record, shared by its window, download and cookie code.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "shell/gtk/backend.hpp"

namespace shell::gtk {

struct WindowData {
  std::uint64_t id = 0;
  AppCore* core = nullptr;
  WindowConfig config;
  GtkWindow* window = nullptr;  // null once destroyed
  WebKitWebView* view = nullptr;
  bool minimized = false;
  bool maximized = false;
  std::optional<GdkWindowEdge> cursor_edge;
  // A primary press in the title bar that becomes a move once the pointer
  // travels past the drag threshold (a press alone may still be a double click).
  struct Press {
    double x, y, x_root, y_root;
    guint32 time;
  };
  std::optional<Press> pending_move;
  // The first page (the loading notice) is painted before the window moves on:
  // a navigation asked for while it still loads waits for it, briefly.
  bool first_load_done = false;
  std::optional<std::string> deferred_url;
};

std::shared_ptr<WindowData> find_window(std::uint64_t id);
std::vector<std::shared_ptr<WindowData>> windows_snapshot();
// Runs op with the live window on the main thread, waiting for it.
Status with_window(App app, std::uint64_t id, const std::function<Status(WindowData&)>& op);

// Connected to every web context: routes the download to its web view's window.
void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer);

}  // namespace shell::gtk
