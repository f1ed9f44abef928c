/*
 * Plays the desktop's D-Bus services for a program under test (tray watcher, notification server,
 * file manager, appearance portal, login manager) and acts as the tray host that reads and clicks
 * an item's menu. The Desktop passed around is the shared state: GDBus handlers write into it what
 * the program sent, and the test reads it back. connect_desktop has to come first, since the own_
 * functions register on its connection, and disconnect_desktop ends it all. Handlers hold a raw
 * pointer to the Desktop, so it must stay at one address while anything is registered. They are
 * served only while the main loop runs; call_method runs it while waiting for an answer.
 */
#include "harness/desktop_bus.hpp"

#include <cstring>
#include <memory>

#include "harness/process.hpp"

namespace e2e {

namespace {

// GDBus checks incoming calls against this description before the handler runs: an undeclared
// method or wrong argument types are refused. That is why watcher_call can unpack its arguments
// unchecked and treat its last branch as the one remaining method. A method added here needs a
// branch there.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>)";

// ShowFolders and ShowItemProperties are declared so that callers get an answer, but
// file_manager_call records ShowItems alone.
constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
    <method name="ShowItems"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
  </interface>
</node>)";

// The identity of an item, as listed in the watcher's property, its signals and the event log: bus
// ":1.42" with path "/StatusNotifierItem" gives ":1.42/StatusNotifierItem".
std::string item_key(const TrayItem& i) { return i.bus + i.path; }

// A null destination makes the signal a broadcast. It is queued without a flush, so it may leave
// the process after this returns.
void emit_watcher_signal(Desktop& d, const char* name, const std::string& item) {
  g_dbus_connection_emit_signal(d.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", name,
                                g_variant_new("(s)", item.c_str()), nullptr);
}

// Runs when a watched bus name loses its owner, and also soon after the watch starts if the name
// had no owner to begin with. An item registered under a name nobody owns is therefore dropped
// again.
void item_bus_vanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  // One connection may have registered several items under different paths; each gets its own
  // event and signal before it is erased.
  std::erase_if(d.items, [&](const TrayItem& i) {
    if (i.bus != name) return false;
    d.events.push_back("unregistered " + item_key(i));
    emit_watcher_signal(d, "StatusNotifierItemUnregistered", item_key(i));
    return true;
  });
  // The watch goes with the items, so a later registration from the same name finds no entry in
  // name_watches and starts a new one.
  if (auto it = d.name_watches.find(name); it != d.name_watches.end()) {
    g_bus_unwatch_name(it->second);
    d.name_watches.erase(it);
  }
}

void watcher_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    // The & in the format borrows the string from params, which stay alive for the length of this
    // handler, so nothing is freed here.
    g_variant_get(params, "(&s)", &service);
    // Either an object path on the caller's connection or a bus name.
    TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
    // Registering the same bus and path again replaces the earlier entry and moves it to the end,
    // so the list holds no duplicates. The event log still gains a second "registered" line, which
    // lets a test see the repeat.
    std::erase_if(d.items, [&](const TrayItem& i) { return item_key(i) == item_key(item); });
    d.items.push_back(item);
    d.events.push_back("registered " + item_key(item));
    // One watch per bus name is enough, because item_bus_vanished removes every item of that name.
    // A second watch would overwrite the stored id, and the first could then no longer be
    // cancelled.
    if (!d.name_watches.contains(item.bus))
      d.name_watches[item.bus] = g_bus_watch_name_on_connection(d.bus, item.bus.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                                nullptr, item_bus_vanished, &d, nullptr);
    g_dbus_method_invocation_return_value(call, nullptr);
    emit_watcher_signal(d, "StatusNotifierItemRegistered", item_key(item));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);  // RegisterStatusNotifierHost
  }
}

// Reads the Desktop at the moment of the call, so a change to items or tray_host shows in the next
// read without further steps. The returned value is floating and GDBus takes it over.
GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& i : d.items) g_variant_builder_add(&b, "s", item_key(i).c_str());
    return g_variant_builder_end(&b);
  }
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(d.tray_host);
  return g_variant_new_int32(0);  // ProtocolVersion
}

// Answers at once, or after the server's delay from a timer of the loop.
void answer(Desktop& d, GDBusMethodInvocation* call, GVariant* value) {
  // With no delay the floating value goes straight to GDBus, which consumes it; there is nothing
  // to release on this path.
  if (d.answer_delay.count() == 0) return g_dbus_method_invocation_return_value(call, value);
  struct Later {
    Desktop* d;
    GDBusMethodInvocation* call;
    GVariant* value;
  };
  // The delay is counted in milliseconds. The value has to outlive this call, so
  // g_variant_ref_sink turns the floating reference into one that Later owns; returning it then no
  // longer consumes it, and the timer must unref it itself. The loop stays free meanwhile, so
  // other calls are served during the delay.
  g_timeout_add_once(static_cast<guint>(d.answer_delay.count()),
                     +[](gpointer p) {
                       std::unique_ptr<Later> later(static_cast<Later*>(p));
                       ++later->d->late_answers;
                       g_dbus_method_invocation_return_value(later->call, later->value);
                       g_variant_unref(later->value);
                     },
                     new Later{&d, call, g_variant_ref_sink(value)});
}

void notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr, *entry = nullptr;
    // Arguments are picked by position: 0 app_name, 2 icon, 3 summary, 4 body, 5 actions, 6 hints,
    // 7 timeout. Position 1, replaces_id, is not read, so a replacement is recorded as a further
    // entry with an id of its own.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    Notification n{app, summary, body, icon};
    GVariant* actions = g_variant_get_child_value(params, 5);
    // g_variant_get_strv allocates only the array; the strings still belong to actions. So the
    // strings are copied first, then the array is freed alone, and actions is released last.
    const gchar** list = g_variant_get_strv(actions, nullptr);
    for (auto** a = list; *a; ++a) n.actions.emplace_back(*a);
    g_free(list);
    g_variant_unref(actions);
    GVariant* hints = g_variant_get_child_value(params, 6);
    // The lookup fails when the hint is missing or is not a string, and desktop_entry then keeps
    // its default. On success entry points into hints, so it must be used before hints is
    // released.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    g_variant_unref(hints);
    g_variant_get_child(params, 7, "i", &n.expire_timeout);
    // Ids follow the list's length: an empty list gives 1, and with two entries recorded the next
    // is 3. Removing entries from the list would make ids repeat.
    n.id = static_cast<std::uint32_t>(d.notifications.size() + 1);
    // Recorded before the answer goes out, so with a delay set a test can see the notification
    // while the caller is still waiting for its id.
    d.notifications.push_back(n);
    answer(d, call, g_variant_new("(u)", n.id));
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // Counted on arrival, not when answered, so a request still held by the delay is already
    // included.
    ++d.capability_asks;
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : d.capabilities) g_variant_builder_add(&caps, "s", c.c_str());
    answer(d, call, g_variant_new("(as)", &caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    // This answer, like the one to CloseNotification, goes out at once whatever answer_delay says.
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "rolodeck-e2e", "Rolodeck tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);  // CloseNotification
  }
}

void file_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(method, "ShowItems") == 0) {
    GVariant* uris = g_variant_get_child_value(params, 0);
    const gchar** list = g_variant_get_strv(uris, nullptr);
    // Every ShowItems call adds one list here and one entry to shown_items_startup_ids, so the
    // same index in both describes the same call. A call with no URIs still adds an empty list.
    d.shown_items.emplace_back();
    for (auto** u = list; *u; ++u) d.shown_items.back().emplace_back(*u);
    g_free(list);
    g_variant_unref(uris);
    const gchar* startup_id = nullptr;
    g_variant_get_child(params, 1, "&s", &startup_id);
    d.shown_items_startup_ids.emplace_back(startup_id);
  }
  g_dbus_method_invocation_return_value(call, nullptr);
}

// Exports the first interface of the XML at path, with the Desktop as the handlers' user data. On
// success id is non-zero, which the release functions use to tell whether there is an object to
// remove.
Status register_object(Desktop& d, const char* xml, const char* path, const GDBusInterfaceVTable& vtable,
                       guint& id) {
  GError* error = nullptr;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &error);
  if (!info) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("introspection: " + text);
  }
  id = g_dbus_connection_register_object(d.bus, path, info->interfaces[0], &vtable, &d, nullptr, &error);
  // The connection keeps its own reference to the interface description, so the parsed node can be
  // released whether or not the registration worked.
  g_dbus_node_info_unref(info);
  if (id == 0) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(std::string("register ") + path + ": " + text);
  }
  return {};
}

// Claims a bus name and waits until the claim is confirmed. Objects are registered before this is
// called, so that a client which reacts to the name appearing finds the object already there.
Status own(Desktop& d, const char* name, guint& owner, bool& owned) {
  // DO_NOT_QUEUE makes the claim fail if another connection holds the name, instead of waiting in
  // line; owned then stays false and the wait below runs out. The callbacks keep a pointer to
  // owned, so it must be a field of the Desktop and not a local. The owner id is stored even when
  // the claim fails, so that the name can still be given up later.
  owner = g_bus_own_name_on_connection(
      d.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<bool*>(p) = true; },
      [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<bool*>(p) = false; }, &owned, nullptr);
  if (!wait_until([&] { return owned; }, 5s)) return std::unexpected(std::string("could not own ") + name);
  return {};
}

// The path is separate from item.path because an item's menu is an object of its own on the same
// bus name.
GVariant* call(Desktop& d, const TrayItem& item, const std::string& path, const char* iface, const char* method,
               GVariant* params, const char* reply_type, std::string* error_text) {
  return call_method(d, item.bus, path, iface, method, params, reply_type, error_text);
}

// Accepts object paths as well as strings because the Menu property is a path. Null or another
// type gives an empty string instead of a GLib type error.
std::string string_of(GVariant* v) {
  if (!v) return "";
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v, nullptr);
  return "";
}

// Builds an entry and, by recursion, its whole subtree. Properties that are absent, or boolean and
// integer ones of an unexpected type, leave the defaults of MenuEntry in place.
MenuEntry parse_entry(GVariant* node) {  // (ia{sv}av)
  MenuEntry e;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &e.id, &props, &children);
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key;
  GVariant* value;
  // The key is borrowed but the value is a new reference on each round, hence the unref at the end
  // of the body. Leaving the loop early would leak the value.
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    std::string k = key;
    if (k == "label") e.label = string_of(value);
    else if (k == "type") e.type = string_of(value);
    else if (k == "toggle-type") e.toggle_type = string_of(value);
    else if (k == "enabled" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) e.enabled = g_variant_get_boolean(value);
    else if (k == "visible" && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) e.visible = g_variant_get_boolean(value);
    else if (k == "toggle-state" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) e.toggle_state = g_variant_get_int32(value);
    g_variant_unref(value);
  }
  g_variant_iter_init(&it, children);
  // Children arrive boxed in variants; the "v" format unwraps each one, so parse_entry gets the
  // inner tuple it expects.
  while (g_variant_iter_next(&it, "v", &value)) {
    e.children.push_back(parse_entry(value));
    g_variant_unref(value);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return e;
}

}  // namespace

// Calls a method and runs the main loop until the answer is in. Returns a reference the caller
// must unref, or null on failure, with the reason in error_text if one was given. A reply that
// does not match reply_type counts as a failure; a null reply_type accepts any reply. Other
// handlers can run during the wait, so the Desktop's items and records may differ afterwards.
GVariant* call_method(Desktop& d, const std::string& bus, const std::string& path, const char* iface,
                      const char* method, GVariant* params, const char* reply_type, std::string* error_text) {
  struct Answer {
    GVariant* value = nullptr;
    GError* error = nullptr;
    bool done = false;
  } answer;
  // The callback writes into answer on this stack frame, so the function must not return before
  // done is set. NO_AUTO_START keeps the bus from launching a service for a name without an owner;
  // such a call fails instead.
  g_dbus_connection_call(
      d.bus, bus.c_str(), path.c_str(), iface, method, params, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(d.call_timeout.count()), nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer p) {
        auto* a = static_cast<Answer*>(p);
        a->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &a->error);
        a->done = true;
      },
      &answer);
  // The answer comes through this thread's loop, which may also be the one
  // that serves the callee (a backend under test in this process): a call
  // that blocked the loop could not be answered. GDBus bounds the wait by
  // the call's timeout.
  while (!answer.done) g_main_context_iteration(nullptr, TRUE);
  if (answer.error) {
    if (error_text) *error_text = std::string(method) + ": " + answer.error->message;
    g_error_free(answer.error);
  }
  return answer.value;
}

// A call that fails or times out reads as false, the same as a name without an owner.
bool name_has_owner(Desktop& d, const std::string& name) {
  GVariant* reply = call_method(d, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
  // The "b" format writes a gboolean, which is the size of an int; a C++ bool here would be
  // written past its end.
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

Status connect_desktop(Desktop& d, const std::string& address) {
  GError* error = nullptr;
  // The MESSAGE_BUS_CONNECTION flag makes GDBus greet the bus and obtain a unique name, without
  // which no names could be claimed and no calls routed.
  d.bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!d.bus) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("bus: " + text);
  }
  // With exit-on-close set, GDBus would end the test process when the bus goes away; the test has
  // to outlive its bus.
  g_dbus_connection_set_exit_on_close(d.bus, FALSE);
  return {};
}

void register_tray_host(Desktop& d) {
  // Set before the signal, so that a program which reads IsStatusNotifierHostRegistered in
  // response gets true.
  d.tray_host = true;
  g_dbus_connection_emit_signal(d.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierHostRegistered", nullptr, nullptr);
  g_dbus_connection_flush_sync(d.bus, nullptr, nullptr);
}

// With tell false only the property's value changes and nothing is announced, so a program learns
// of it only by reading the property again. With tell true a PropertiesChanged signal carries the
// new value; the null in its last place stands for an empty list of invalidated properties.
void tray_host_gone(Desktop& d, bool tell) {
  d.tray_host = false;
  if (!tell) return;
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(FALSE));
  g_dbus_connection_emit_signal(d.bus, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                                "PropertiesChanged",
                                g_variant_new("(sa{sv}as)", "org.kde.StatusNotifierWatcher", &changed, nullptr),
                                nullptr);
  g_dbus_connection_flush_sync(d.bus, nullptr, nullptr);
}

Status own_watcher(Desktop& d) {
  static const GDBusInterfaceVTable vtable{watcher_call, watcher_property, nullptr, {}};
  if (auto r = register_object(d, kWatcherXml, "/StatusNotifierWatcher", vtable, d.watcher_object); !r) return r;
  return own(d, "org.kde.StatusNotifierWatcher", d.watcher_owner, d.watcher_owned);
}

Status own_notifications(Desktop& d) {
  static const GDBusInterfaceVTable vtable{notifications_call, nullptr, nullptr, {}};
  if (auto r = register_object(d, kNotificationsXml, "/org/freedesktop/Notifications", vtable, d.notify_object); !r)
    return r;
  return own(d, "org.freedesktop.Notifications", d.notify_owner, d.notify_owned);
}

// Items are dropped without "unregistered" events or signals, because the watches that would cause
// them are cancelled first. Nothing is emitted for the program either, beyond the bus reporting
// the lost name.
void release_watcher(Desktop& d) {
  for (auto& [name, id] : d.name_watches) g_bus_unwatch_name(id);
  d.name_watches.clear();
  d.items.clear();
  if (d.watcher_owner) g_bus_unown_name(d.watcher_owner);
  if (d.watcher_object) g_dbus_connection_unregister_object(d.bus, d.watcher_object);
  d.watcher_owner = d.watcher_object = 0;
  // own waits for this flag to become true; a leftover true would let the next own_watcher return
  // before the name is really held.
  d.watcher_owned = false;
}

// The recorded notifications stay, so a server owned again goes on numbering: after two
// notifications the next id is 3.
void release_notifications(Desktop& d) {
  if (d.notify_owner) g_bus_unown_name(d.notify_owner);
  if (d.notify_object) g_dbus_connection_unregister_object(d.bus, d.notify_object);
  d.notify_owner = d.notify_object = 0;
  d.notify_owned = false;
}

// Only the name is claimed and no object is exported, since prepare_for_sleep just emits a signal,
// and that needs no registered object.
Status own_login_manager(Desktop& d) { return own(d, "org.freedesktop.login1", d.login_owner, d.login_owned); }

// Returns once the bus has taken the signal in. The bus handles one connection's messages in
// order, so its answer to the later GetId shows that PrepareForSleep was processed before it.
Status prepare_for_sleep(Desktop& d, bool going_to_sleep) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(d.bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", g_variant_new("(b)", going_to_sleep), &error)) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("PrepareForSleep: " + text);
  }
  // The bus itself answers, so the call need not run the loop; and it must
  // not: the caller counts on nothing the signal causes having run yet.
  GVariant* id = g_dbus_connection_call_sync(d.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                             "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                             G_DBUS_CALL_FLAGS_NONE, static_cast<int>(d.call_timeout.count()),
                                             nullptr, &error);
  if (!id) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("GetId: " + text);
  }
  g_variant_unref(id);
  return {};
}

Status own_file_manager(Desktop& d) {
  static const GDBusInterfaceVTable vtable{file_manager_call, nullptr, nullptr, {}};
  if (auto r = register_object(d, kFileManagerXml, "/org/freedesktop/FileManager1", vtable, d.files_object); !r)
    return r;
  return own(d, "org.freedesktop.FileManager1", d.files_owner, d.files_owned);
}

// Sends what a click on a notification's action produces. The token goes first so that the program
// already holds it when ActionInvoked arrives, and the close comes last, while the id is still
// current for the action. For id 3 the token is "e2e-activation-3".
void invoke_action(Desktop& d, const Notification& n, const std::string& key) {
  const char* path = "/org/freedesktop/Notifications";
  const char* iface = "org.freedesktop.Notifications";
  std::string token = "e2e-activation-" + std::to_string(n.id);
  g_dbus_connection_emit_signal(d.bus, nullptr, path, iface, "ActivationToken",
                                g_variant_new("(us)", n.id, token.c_str()), nullptr);
  g_dbus_connection_emit_signal(d.bus, nullptr, path, iface, "ActionInvoked", g_variant_new("(us)", n.id, key.c_str()),
                                nullptr);
  g_dbus_connection_emit_signal(d.bus, nullptr, path, iface, "NotificationClosed", g_variant_new("(uu)", n.id, 2u),
                                nullptr);
  g_dbus_connection_flush_sync(d.bus, nullptr, nullptr);
}

namespace {
const char* kPortalXml =
    "<node><interface name='org.freedesktop.portal.Settings'>"
    "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method></interface></node>";

// The method name is not looked at because ReadOne is the only one the XML declares. One setting
// is known; a request for another gets a D-Bus error, not an empty value, so the program's
// fallback path can be tested too.
void portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer p) {
  const gchar *ns = nullptr, *key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0)
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
  auto* d = static_cast<Desktop*>(p);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(d->colour_scheme)));
}
}  // namespace

Status own_appearance_portal(Desktop& d, guint32 colour_scheme) {
  // Stored before the name is claimed, so the first program to ask already gets this value.
  d.colour_scheme = colour_scheme;
  static const GDBusInterfaceVTable vtable{portal_call, nullptr, nullptr, {}};
  if (auto r = register_object(d, kPortalXml, "/org/freedesktop/portal/desktop", vtable, d.portal_object); !r) return r;
  return own(d, "org.freedesktop.portal.Desktop", d.portal_owner, d.portal_owned);
}

// Takes everything down and leaves a Desktop with default values, ready for connect_desktop.
// Without a connection it does nothing, so calling it a second time has no effect. The login name
// has an owner id but no object, which is why the second list is shorter.
void disconnect_desktop(Desktop& d) {
  if (!d.bus) return;
  for (auto& [name, id] : d.name_watches) g_bus_unwatch_name(id);
  d.name_watches.clear();
  for (guint owner : {d.watcher_owner, d.notify_owner, d.portal_owner, d.files_owner, d.login_owner})
    if (owner) g_bus_unown_name(owner);
  for (guint object : {d.watcher_object, d.notify_object, d.portal_object, d.files_object})
    if (object) g_dbus_connection_unregister_object(d.bus, object);
  g_dbus_connection_close_sync(d.bus, nullptr, nullptr);
  g_object_unref(d.bus);
  // Callbacks already queued may still hold a pointer to d. They run here, without blocking,
  // before the reset, so anything they write is wiped and does not leak into the next session.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  d = Desktop{};
}

// Fetches the item's properties in one call, so they come from a single answer. Returns nullopt
// when the item does not answer; a property that is missing leaves its field at the default.
std::optional<ItemProps> read_item(Desktop& d, const TrayItem& item) {
  GVariant* reply = call(d, item, item.path, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})", nullptr);
  if (!reply) return std::nullopt;
  ItemProps p;
  GVariant* dict = g_variant_get_child_value(reply, 0);
  GVariantIter it;
  g_variant_iter_init(&it, dict);
  const gchar* key;
  GVariant* value;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    std::string k = key;
    if (k == "Id") p.id = string_of(value);
    else if (k == "Title") p.title = string_of(value);
    else if (k == "Status") p.status = string_of(value);
    else if (k == "Category") p.category = string_of(value);
    else if (k == "Menu") p.menu = string_of(value);
    else if (k == "ToolTip" && g_variant_is_of_type(value, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
      const gchar *title = nullptr, *body = nullptr;
      g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &body);
      p.tooltip_title = title;
      p.tooltip_body = body;
    } else if (k == "IconPixmap" && g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
      GVariantIter icons;
      g_variant_iter_init(&icons, value);
      gint w, h;
      GVariant* bytes;
      while (g_variant_iter_next(&icons, "(ii@ay)", &w, &h, &bytes)) {
        // Keeps the icon with the largest area: once 48x48 (2304) is held, 22x22 (484) does not
        // replace it. Between equal areas the later one wins.
        if (w * h >= p.icon_width * p.icon_height) {
          p.icon_width = w;
          p.icon_height = h;
          p.icon_bytes = g_variant_get_size(bytes);
          auto* data = static_cast<const std::uint8_t*>(g_variant_get_data(bytes));
          // Copied, because data belongs to bytes, which is released at the end of the round.
          p.icon_argb.assign(data, data + p.icon_bytes);
        }
        g_variant_unref(bytes);
      }
    }
    g_variant_unref(value);
  }
  g_variant_unref(dict);
  g_variant_unref(reply);
  return p;
}

Status activate(Desktop& d, const TrayItem& item, int x, int y) {
  std::string error;
  GVariant* reply = call(d, item, item.path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                         nullptr, &error);
  if (!reply) return std::unexpected(error);
  g_variant_unref(reply);
  return {};
}

// Returns the value taken out of its variant wrapper. The caller owns the reference and must unref
// it; null means that the call failed.
GVariant* item_property(Desktop& d, const TrayItem& item, const char* name) {
  GVariant* reply = call(d, item, item.path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)", nullptr);
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  g_variant_unref(reply);
  return inner;
}

std::expected<MenuEntry, std::string> read_menu(Desktop& d, const TrayItem& item, const std::string& menu_path) {
  // A tray host announces the menu before showing it; the answer does not matter.
  if (GVariant* r = call(d, item, menu_path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr,
                         nullptr))
    g_variant_unref(r);
  std::string error;
  const gchar* none[] = {nullptr};
  // Asks from the root, 0, to unlimited depth, -1. The empty name list, which must end in a null
  // pointer, requests every property. In the reply, child 0 is the layout's revision and child 1
  // the root entry.
  GVariant* reply = call(d, item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))", &error);
  if (!reply) return std::unexpected(error);
  GVariant* root = g_variant_get_child_value(reply, 1);
  MenuEntry menu = parse_entry(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return menu;
}

Status click_menu(Desktop& d, const TrayItem& item, const std::string& menu_path, int id) {
  std::string error;
  GVariant* reply =
      call(d, item, menu_path, "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), static_cast<guint32>(g_get_real_time() / 1000)),
           nullptr, &error);
  if (!reply) return std::unexpected(error);
  g_variant_unref(reply);
  return {};
}

// Searches depth first, root included, and returns the first match, hidden and disabled entries
// among them. The pointer leads into root's own tree, so root must outlive it and stay unchanged.
const MenuEntry* find_entry(const MenuEntry& root, const std::string& label) {
  if (root.label == label) return &root;
  for (const auto& c : root.children)
    if (const MenuEntry* found = find_entry(c, label)) return found;
  return nullptr;
}

// Turns the top level of a menu into text for comparison; submenus are not entered and hidden
// entries are left out. A disabled checkmark entry "Mute" with state 1 becomes "Mute [x]
// (disabled)", and with any other state "Mute [ ] (disabled)". Separators show as "---" and are
// never marked disabled.
std::vector<std::string> menu_outline(const MenuEntry& root) {
  std::vector<std::string> out;
  for (const auto& e : root.children) {
    if (!e.visible) continue;
    std::string text = e.type == "separator" ? "---" : e.label;
    if (e.toggle_type == "checkmark") text += e.toggle_state == 1 ? " [x]" : " [ ]";
    if (!e.enabled && e.type != "separator") text += " (disabled)";
    out.push_back(text);
  }
  return out;
}

}  // namespace e2e
