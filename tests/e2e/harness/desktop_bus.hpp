// The desktop on D-Bus, as the tests play it: the tray's watcher and the
// panel that reads an item and its menu, the notification server, the file
// manager, the desktop portal's appearance setting, the login manager. One
// connection of the test's own on the session bus; its services answer while
// the test waits (wait_until), and while it waits for an answer of its own
// calls, so the program may live in the same process (tests/gtk).
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/common.hpp"

namespace e2e {

struct Notification {
  std::string app_name, summary, body;
  std::string icon = {};           // app_icon
  std::string desktop_entry = {};  // the "desktop-entry" hint
  std::vector<std::string> actions = {};  // as sent: key, label, key, label, ...
  std::uint32_t id = 0;       // the server's id for it
  std::int32_t expire_timeout = 0;  // as sent: -1 for the server's own
};

// A dbusmenu entry with the properties a tray host reads.
struct MenuEntry {
  int id = 0;
  std::string type = "standard";  // or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
  std::string toggle_type;  // "", "checkmark" or "radio"
  int toggle_state = -1;
  std::vector<MenuEntry> children;
};

// A tray item as registered with the watcher.
struct TrayItem {
  std::string bus;   // unique or well-known name
  std::string path;  // object path
};

struct ItemProps {
  std::string id, title, status, category, menu;
  std::string tooltip_title, tooltip_body;
  int icon_width = 0, icon_height = 0;  // largest IconPixmap entry
  std::size_t icon_bytes = 0;
  std::vector<std::uint8_t> icon_argb;  // that entry's pixels: A, R, G, B each
};

struct Desktop {
  GDBusConnection* bus = nullptr;
  // StatusNotifierWatcher: current items and every event ("registered <item>",
  // "unregistered <item>"), where <item> is "<bus><path>".
  std::vector<TrayItem> items;
  std::vector<std::string> events;
  std::map<std::string, guint> name_watches;  // item bus name -> watch id
  std::vector<Notification> notifications;
  // What the notification server says it can show (GetCapabilities), how
  // often it was asked, and how long it takes to answer each call: a slow
  // server answers later from the loop (late_answers counts those answers).
  std::vector<std::string> capabilities = {"body", "actions"};
  int capability_asks = 0;
  milliseconds answer_delay{0};
  int late_answers = 0;
  guint watcher_owner = 0, watcher_object = 0;
  guint notify_owner = 0, notify_object = 0;
  bool watcher_owned = false, notify_owned = false;
  // org.freedesktop.FileManager1: the URIs of each ShowItems call, and the
  // startup id (the permission to take the focus) it came with.
  std::vector<std::vector<std::string>> shown_items;
  std::vector<std::string> shown_items_startup_ids;
  guint files_owner = 0, files_object = 0;
  bool files_owned = false;
  // Whether a host (a panel) is registered with the watcher; GNOME's watcher
  // without its tray extension has none.
  bool tray_host = true;
  // The desktop portal's appearance setting: 0 no preference, 1 dark, 2 light.
  guint32 colour_scheme = 0;
  guint portal_owner = 0, portal_object = 0;
  bool portal_owned = false;
  guint login_owner = 0;
  bool login_owned = false;
  // How long the test's own calls wait for their answer.
  milliseconds call_timeout = 5s;
};

Status connect_desktop(Desktop& d, const std::string& address);
// Takes org.kde.StatusNotifierWatcher / org.freedesktop.Notifications on the bus.
Status own_watcher(Desktop& d);
Status own_notifications(Desktop& d);
// The watcher or the notification server ends (a panel that quits, a
// server replaced): the name goes, and with the watcher the items it knew.
void release_watcher(Desktop& d);
void release_notifications(Desktop& d);
// Takes org.freedesktop.FileManager1, as a file manager does, answering ShowItems.
Status own_file_manager(Desktop& d);
// The user clicks the notification ("default") or one of its actions: the
// server's ActivationToken ("e2e-activation-<id>", the desktop's permission
// for what the click opens to take the focus), ActionInvoked, then
// NotificationClosed, as servers send them.
void invoke_action(Desktop& d, const Notification& n, const std::string& key);
// Takes org.freedesktop.portal.Desktop, answering only the colour scheme.
Status own_appearance_portal(Desktop& d, guint32 colour_scheme);
// Takes org.freedesktop.login1, as the login manager (on a bus that stands in
// for the system bus).
Status own_login_manager(Desktop& d);
// Sends the login manager's PrepareForSleep from this connection (whoever
// owns login1), and returns once the bus has routed it (a call's answer
// comes after everything sent before it), without running the loop.
Status prepare_for_sleep(Desktop& d, bool going_to_sleep);
void disconnect_desktop(Desktop& d);
// A panel registers with the watcher as its host (StatusNotifierHostRegistered).
void register_tray_host(Desktop& d);
// The panel ends while its watcher lives on: IsStatusNotifierHostRegistered
// turns false. With `tell`, the watcher says so in a PropertiesChanged of
// that property; without, it says nothing, as some watchers do.
void tray_host_gone(Desktop& d, bool tell);

// A method call from the desktop's connection, its answer waited for while
// the loop runs; nullptr (and the error in `error_text`) when it fails.
// The caller unrefs the answer.
GVariant* call_method(Desktop& d, const std::string& bus, const std::string& path, const char* iface,
                      const char* method, GVariant* params, const char* reply_type = nullptr,
                      std::string* error_text = nullptr);
// Whether some connection owns the name on the bus.
bool name_has_owner(Desktop& d, const std::string& name);

std::optional<ItemProps> read_item(Desktop& d, const TrayItem& item);
// One property of the item, unboxed (the caller unrefs it); nullptr when it cannot be read.
GVariant* item_property(Desktop& d, const TrayItem& item, const char* name);
Status activate(Desktop& d, const TrayItem& item, int x, int y);
// The root of the item's menu (GetLayout of id 0, whole tree).
std::expected<MenuEntry, std::string> read_menu(Desktop& d, const TrayItem& item, const std::string& menu_path);
Status click_menu(Desktop& d, const TrayItem& item, const std::string& menu_path, int id);
// The first entry with the label, depth first; nullptr when there is none.
const MenuEntry* find_entry(const MenuEntry& root, const std::string& label);
// The menu's top level as a tray panel would draw it, one text an entry:
// "---" for a separator, " [x]" / " [ ]" after a check item, " (disabled)".
std::vector<std::string> menu_outline(const MenuEntry& root);

}  // namespace e2e
