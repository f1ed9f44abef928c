// The web view draws dark or light (prefers-color-scheme) after GTK's dark
// preference; GTK 3 does not follow the desktop's colour scheme by itself, so
// it is read from the desktop portal at start and followed while running.
#include "shell/gtk/backend.hpp"

namespace shell::gtk {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";

// 1 is "prefer dark"; 0 (no preference) and 2 (prefer light) draw light.
void apply(guint32 scheme) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
}

// Unwraps variants until the number (Read wraps it twice, ReadOne once).
// (D-Bus nests variants 64 deep at most.)
std::optional<guint32> scheme_of(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    g_autoptr(GVariant) inner = g_variant_get_variant(value);
    return scheme_of(inner);
  }
  if (!g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return std::nullopt;
  return g_variant_get_uint32(value);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_autoptr(GVariant) value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
  if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0)
    if (auto scheme = scheme_of(value)) apply(*scheme);
}

std::optional<guint32> read_scheme(GDBusConnection* bus) {
  for (const char* method : {"ReadOne", "Read"}) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, portal_name, portal_path, settings_interface, method,
        g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        500, nullptr, nullptr);
    if (reply == nullptr) continue;
    g_autoptr(GVariant) value = g_variant_get_child_value(reply, 0);
    if (auto scheme = scheme_of(value)) return scheme;
  }
  return std::nullopt;
}

}  // namespace

void follow_desktop_colour_scheme() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;  // no session bus: GTK's own theme decides
  if (auto scheme = read_scheme(bus)) apply(*scheme);
  g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged", portal_path, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  // The connection is the shared session bus, kept for the subscription.
}

}  // namespace shell::gtk
