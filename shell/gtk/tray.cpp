// The tray icon on Linux desktops: a StatusNotifierItem on the session bus with
// a com.canonical.dbusmenu menu. The panel (the StatusNotifierWatcher's host)
// draws the icon, calls Activate on a left click and opens the menu itself on a
// right click. Every object here lives on the main thread.
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "shell/gtk/gref.hpp"
#include "shell/gtk/signals.hpp"
#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr int kWatcherTimeoutMs = 5000;
// How often the watcher is asked again while the window waits in the tray.
constexpr guint kRecheckSeconds = 30;

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

struct TrayData {
  App app;
  TrayIcon handle;
  TrayConfig config;  // config.menu is the menu currently shown
  std::vector<std::uint8_t> argb;  // the icon as the protocol wants it
  std::string bus_name;
  std::string status = "Active";
  bool hidden = false;

  GRef<GDBusConnection> bus;
  guint registration = 0;
  guint name_owner = 0;
  guint watcher_watch = 0;
  bool name_owned = false;
  bool watcher_present = false;
  // Whether a panel shows items: told to on_host_changed once known and on
  // each change. A watcher can run with no host (GNOME without its tray
  // extension), so the watcher's presence alone does not say it.
  bool host_known = false;
  bool host_present = false;
  guint host_signals = 0;
  guint watcher_properties = 0;  // PropertiesChanged of the watcher
  guint recheck_timer = 0;       // while the window waits in the tray

  GRef<DbusmenuServer> menu_server;  // its end unexports the menu
  std::map<DbusmenuMenuitem*, std::string> item_ids;  // items of the current root
};

namespace {

GDBusNodeInfo* item_node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

std::string error_text(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

// RGBA rows to ARGB32 in network byte order: A, R, G, B per pixel.
Result<std::vector<std::uint8_t>> to_argb(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0) return fail("icon: empty image");
  auto size = static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4;
  if (icon.rgba.size() != size) return fail("icon: pixel data does not match its size");
  std::vector<std::uint8_t> out(size);
  for (std::size_t i = 0; i < size; i += 4) {
    out[i] = icon.rgba[i + 3];
    out[i + 1] = icon.rgba[i];
    out[i + 2] = icon.rgba[i + 1];
    out[i + 3] = icon.rgba[i + 2];
  }
  return out;
}

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* icon_pixmaps(const TrayData& t) {
  auto* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, t.argb.data(), t.argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", t.config.icon.width, t.config.icon.height, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// dbusmenu labels treat "_" as the access-key marker; our items have none.
std::string menu_label(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// ---------------------------------------------------------------- events

// Callbacks run on the loop after the D-Bus call has been answered, so a
// handler may rebuild the menu or take the icon down.
void post_event(TrayData* t, TrayEvent event) {
  auto fn = t->config.on_event;
  if (!fn) return;
  auto app = t->app;
  // Fails only once the loop ends, when nothing is left to act on the event.
  (void)run_on_main(app, [fn, app, event] { fn(app, event); });
}

void on_item_activated(DbusmenuMenuitem* item, guint /*timestamp*/, TrayData* t) {
  auto it = t->item_ids.find(item);
  if (it == t->item_ids.end() || !t->config.on_menu) return;
  auto fn = t->config.on_menu;
  auto app = t->app;
  auto id = it->second;
  (void)run_on_main(app, [fn, app, id] { fn(app, id); });  // as in post_event
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant*, GDBusMethodInvocation* invocation, TrayData* t) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  std::string name = method;
  if (name == "Activate") {
    post_event(t, TrayEvent{TrayEventKind::Click, MouseButton::Left, true});
  } else if (name == "SecondaryActivate") {
    post_event(t, TrayEvent{TrayEventKind::Click, MouseButton::Middle, true});
  }
  // ContextMenu: the host opens the menu from the Menu property. Scroll: unused.
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                          GError** error, TrayData* t) {
  std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(t->config.id.c_str());
  if (name == "Title") return g_variant_new_string(t->config.tooltip.c_str());
  if (name == "Status") return g_variant_new_string(t->status.c_str());
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return icon_pixmaps(*t);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "IconName" || name == "IconThemePath" || name == "OverlayIconName" ||
      name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), t->config.tooltip.c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

const GDBusInterfaceVTable kItemVTable = {callback<&on_method_call>(), callback<&on_get_property>(), nullptr, {}};

// ---------------------------------------------------------------- watcher

void query_host(TrayData* t);

// Registered or refused: whether a panel shows the item may have changed with it.
void on_registered(GObject* bus, GAsyncResult* result, TrayData* t) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  query_host(t);  // lives as long as the program
}

// The watcher keeps a list of items by bus name; it needs the name owned first.
void register_with_watcher(TrayData* t) {
  if (t->hidden || !t->name_owned || !t->watcher_present) return;
  g_dbus_connection_call(t->bus.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", t->bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kWatcherTimeoutMs, nullptr, callback<&on_registered>(), t);
}

void set_host(TrayData* t, bool present) {
  if (t->hidden || (t->host_known && t->host_present == present)) return;
  t->host_known = true;
  t->host_present = present;
  std::fprintf(stderr, "[tray] %s\n", present ? "a panel shows the icon" : "no panel shows tray icons");
  auto fn = t->config.on_host_changed;
  if (!fn) return;
  auto app = t->app;
  (void)run_on_main(app, [fn, app, present] { fn(app, present); });  // as in post_event
}

void on_host_answer(GObject* bus, GAsyncResult* result, TrayData* t) {  // t lives as long as the program
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  bool present = false;
  if (reply != nullptr) {
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  }
  // An answer that comes after the watcher went says nothing any more.
  if (t->watcher_present) set_host(t, present);
}

// Asks the watcher whether a host is registered with it.
void query_host(TrayData* t) {
  if (!t->bus || !t->watcher_present) return;
  g_dbus_connection_call(t->bus.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kWatcherTimeoutMs, nullptr,
                         callback<&on_host_answer>(), t);
}

// StatusNotifierHostRegistered / -Unregistered, and the items' own signals
// (a watcher may tell a host's end only by dropping the items it showed):
// asked again rather than trusted, since another host may still be there
// after one goes.
void on_host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
                    TrayData* t) {
  if (std::string_view(signal).starts_with("StatusNotifier")) query_host(t);
}

// A watcher that tells IsStatusNotifierHostRegistered changing as a property.
void on_watcher_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, TrayData* t) {
  const gchar* interface = nullptr;
  g_variant_get_child(parameters, 0, "&s", &interface);
  if (g_strcmp0(interface, kWatcherName) == 0) query_host(t);
}

gboolean on_recheck(TrayData* t) {
  query_host(t);
  return G_SOURCE_CONTINUE;
}

void set_recheck(TrayData* t, bool on) {
  if (on && t->recheck_timer == 0 && !t->hidden) {
    t->recheck_timer = g_timeout_add_seconds(kRecheckSeconds, callback<&on_recheck>(), t);
  } else if (!on && t->recheck_timer != 0) {
    g_source_remove(t->recheck_timer);
    t->recheck_timer = 0;
  }
}

void on_name_acquired(GDBusConnection*, const gchar*, TrayData* t) {
  t->name_owned = true;
  register_with_watcher(t);
}

void on_name_lost(GDBusConnection*, const gchar*, TrayData* t) {
  t->name_owned = false;
}

// Called at start when a watcher already runs, and again whenever one (re)starts.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, TrayData* t) {
  t->watcher_present = true;
  register_with_watcher(t);
  query_host(t);
}

// Also called once at start when no watcher runs.
void on_watcher_vanished(GDBusConnection*, const gchar*, TrayData* t) {
  t->watcher_present = false;
  set_host(t, false);
}

// ---------------------------------------------------------------- menu

GRef<DbusmenuMenuitem> build_root(TrayData* t, const std::vector<MenuItem>& menu) {
  t->item_ids.clear();
  auto root = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  dbusmenu_menuitem_property_set(root.get(), DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const auto& entry : menu) {
    auto held = GRef<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());  // until the root holds it
    DbusmenuMenuitem* item = held.get();
    if (entry.kind == MenuItemKind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      if (entry.kind == MenuItemKind::Check) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           entry.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                         : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      // A disabled item is greyed out by the host; a client that sends its
      // click anyway is not heard.
      if (entry.enabled) {
        t->item_ids[item] = entry.id;
        connect<&on_item_activated>(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, t);
      }
    }
    dbusmenu_menuitem_child_append(root.get(), item);
  }
  return root;
}

void install_menu(TrayData* t) {
  auto root = build_root(t, t->config.menu);
  dbusmenu_server_set_root(t->menu_server.get(), root.get());  // the server holds it from here
}

// ---------------------------------------------------------------- show and hide

Status export_item(TrayData* t) {
  g_autoptr(GError) error = nullptr;
  t->bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!t->bus) return fail("session bus: " + error_text(error));
  t->registration = g_dbus_connection_register_object(t->bus.get(), kItemPath, item_node_info()->interfaces[0],
                                                      &kItemVTable, t, nullptr, &error);
  if (t->registration == 0) return fail("export: " + error_text(error));

  t->menu_server = GRef<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  install_menu(t);

  // No queueing: a name we cannot have now is of no use; the item stays
  // exported and waits (a panel never sees it, which is all that is lost).
  t->name_owner = g_bus_own_name_on_connection(t->bus.get(), t->bus_name.c_str(),
                                               G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, callback<&on_name_acquired>(),
                                               callback<&on_name_lost>(), t, nullptr);
  t->host_signals = g_dbus_connection_signal_subscribe(t->bus.get(), kWatcherName, kWatcherName, nullptr,
                                                       kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       callback<&on_host_signal>(), t, nullptr);
  t->watcher_properties = g_dbus_connection_signal_subscribe(
      t->bus.get(), kWatcherName, "org.freedesktop.DBus.Properties", "PropertiesChanged", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, callback<&on_watcher_properties>(), t, nullptr);
  t->watcher_watch = g_bus_watch_name_on_connection(t->bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                    callback<&on_watcher_appeared>(),
                                                    callback<&on_watcher_vanished>(), t, nullptr);
  return {};
}

// Takes the item off the bus: the watcher sees the name go and drops the item,
// so no dead icon stays on the panel.
void unexport_item(TrayData* t) {
  if (t->registration != 0) {
    t->status = "Passive";
    g_dbus_connection_emit_signal(t->bus.get(), nullptr, kItemPath, kItemInterface, "NewStatus",
                                  g_variant_new("(s)", t->status.c_str()), nullptr);
  }
  if (t->watcher_watch != 0) g_bus_unwatch_name(t->watcher_watch);
  if (t->host_signals != 0) g_dbus_connection_signal_unsubscribe(t->bus.get(), t->host_signals);
  if (t->watcher_properties != 0) g_dbus_connection_signal_unsubscribe(t->bus.get(), t->watcher_properties);
  t->host_signals = t->watcher_properties = 0;
  set_recheck(t, false);
  if (t->name_owner != 0) g_bus_unown_name(t->name_owner);
  if (t->registration != 0) g_dbus_connection_unregister_object(t->bus.get(), t->registration);
  t->watcher_watch = t->name_owner = t->registration = 0;
  t->name_owned = t->watcher_present = false;
  t->item_ids.clear();
  t->menu_server.reset();  // unexports the menu
  if (t->bus) g_dbus_connection_flush(t->bus.get(), nullptr, nullptr, nullptr);
  t->bus.reset();
}

std::shared_ptr<TrayData> find_tray(App app, TrayIcon tray) {
  auto& d = data(app);
  std::lock_guard lock(d.trays_mutex);
  auto it = d.trays.find(tray.id);
  return it == d.trays.end() ? nullptr : it->second;
}

}  // namespace

}  // namespace shell::gtk

namespace shell {

using gtk::TrayData;

Result<TrayIcon> create_tray(App app, TrayConfig config) {
  auto argb = gtk::to_argb(config.icon);
  if (!argb) return fail("create_tray: " + argb.error());
  auto made = gtk::call_on_main_result<TrayIcon>(app, [app, config = std::move(config),
                                                  argb = std::move(*argb)]() -> Result<TrayIcon> {
    auto& d = gtk::data(app);
    auto t = std::make_shared<TrayData>();
    t->app = app;
    t->config = config;
    t->argb = argb;
    {
      std::lock_guard lock(d.trays_mutex);
      t->handle = TrayIcon{d.next_tray_id++};
    }
    t->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(t->handle.id);
    auto st = gtk::export_item(t.get());
    if (!st) {
      gtk::unexport_item(t.get());
      return fail("create_tray: " + st.error());
    }
    std::lock_guard lock(d.trays_mutex);
    d.trays[t->handle.id] = t;
    return t->handle;
  });
  if (!made && !made.error().starts_with("create_tray: ")) return fail("create_tray: " + made.error());
  return made;
}

std::optional<TrayIcon> tray_by_id(App app, const std::string& id) {
  auto& d = gtk::data(app);
  std::lock_guard lock(d.trays_mutex);
  for (auto& [key, t] : d.trays)
    if (t->config.id == id) return t->handle;
  return std::nullopt;
}

Status set_tray_menu(App app, TrayIcon tray, std::vector<MenuItem> menu) {
  auto t = gtk::find_tray(app, tray);
  if (!t) return fail("set_tray_menu: tray not found");
  auto st = gtk::call_on_main(app, [t, menu = std::move(menu)] {
    t->config.menu = menu;
    if (t->menu_server) gtk::install_menu(t.get());
  });
  if (!st) return fail("set_tray_menu: " + st.error());
  return {};
}

Status recheck_tray_host(App app, TrayIcon tray, bool on) {
  auto t = gtk::find_tray(app, tray);
  if (!t) return fail("recheck_tray_host: tray not found");
  auto st = gtk::call_on_main(app, [t, on] { gtk::set_recheck(t.get(), on); });
  if (!st) return fail("recheck_tray_host: " + st.error());
  return {};
}

Status hide_tray(App app, TrayIcon tray) {
  auto t = gtk::find_tray(app, tray);
  if (!t) return fail("hide_tray: tray not found");
  auto st = gtk::call_on_main(app, [t] {
    if (t->hidden) return;
    t->hidden = true;
    gtk::unexport_item(t.get());
  });
  if (!st) return fail("hide_tray: " + st.error());
  return {};
}

}  // namespace shell
