// The port's plain values: results, the handles of the application, its
// windows, web views and tray icons, and the small records every concern shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

namespace shell {

struct AppCore;

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// For a call whose failure the program can do nothing about but tell whoever
// reads its log: "<what>: <why>" on standard error ("[tray] show the window").
inline void log_failure(const Status& status, const char* what) {
  if (!status) std::fprintf(stderr, "%s: %s\n", what, status.error().c_str());
}

// The application. Points at the state every backend shares (managed state,
// arguments); the backend keeps its own part behind it.
struct App {
  AppCore* core = nullptr;
  explicit operator bool() const { return core != nullptr; }
};

// A top-level window, by backend id; 0 is "no window". A window has exactly one
// web view, reached with webview().
struct Window {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const Window&) const = default;
};

struct WebView {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
  bool operator==(const WebView&) const = default;
};

struct TrayIcon {
  std::uint64_t id = 0;
  explicit operator bool() const { return id != 0; }
};

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

// A rectangle on the desktop, in the toolkit's pixels (device pixels divided by
// the desktop's scale factor).
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Rect&) const = default;
};

// Raw RGBA pixels, row by row, 4 bytes a pixel.
struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

enum class WindowEventKind { CloseRequested, Focused, Other };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Other;
  bool focused = false;       // for Focused: the new focus state
  bool prevent_close = false; // for CloseRequested: the handler sets it to keep the window
};

// Page loads of the top document only: a frame inside the page reports none.
// Committed: the first bytes of the new page arrived, after any redirect; the
// address is the new page's (at Started it may still be the old one).
enum class PageLoadEvent { Started, Committed, Finished };

}  // namespace shell
