// The tray icon (a StatusNotifierItem) and its menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/types.hpp"

namespace shell {

enum class MenuItemKind { Item, Check, Separator };

struct MenuItem {
  MenuItemKind kind = MenuItemKind::Item;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
};

enum class MouseButton { Left, Right, Middle };
enum class TrayEventKind { Click, DoubleClick };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::Click;
  MouseButton button = MouseButton::Left;
  bool released = true;  // for Click: button up (true) or down
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  Icon icon;
  std::vector<MenuItem> menu;
  bool menu_on_left_click = false;
  std::function<void(App, const std::string& item_id)> on_menu;
  std::function<void(App, const TrayEvent&)> on_event;
  // Whether a panel can show the icon: a StatusNotifierWatcher runs and a host
  // (the panel) is registered with it. Called on the main thread once it is
  // first known, then on each change.
  std::function<void(App, bool host)> on_host_changed;
};

Result<TrayIcon> create_tray(App app, TrayConfig config);
std::optional<TrayIcon> tray_by_id(App app, const std::string& id);
Status set_tray_menu(App app, TrayIcon tray, std::vector<MenuItem> menu);
// Takes the icon off the panel (unregisters it); the handle stays valid.
Status hide_tray(App app, TrayIcon tray);
// While on, asks the watcher again every 30 s (a cheap call) whether a panel
// still shows the icon, and on_host_changed tells a change: a panel that
// ended while its watcher lives on may go unannounced. For while the window
// waits in the tray, where a panel that went would strand it.
Status recheck_tray_host(App app, TrayIcon tray, bool on);

}  // namespace shell
