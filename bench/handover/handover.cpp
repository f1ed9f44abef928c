// The second launch as a program that links only GIO: when a copy owns the
// program's name on the session bus, it asks that copy to show itself (the
// same call GApplication makes, org.freedesktop.Application.Activate, with the
// desktop's start-up id as GTK sends it) and ends; otherwise it becomes the
// program itself (exec).
//
//   bench_handover IDENTIFIER PROGRAM [ARGS...]
//
// The benchmark of the window shown from a running copy times it beside the
// program's own second launch, whose start is mostly the dynamic loader
// binding the engine's and the toolkit's symbols.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_handover IDENTIFIER PROGRAM [ARGS...]\n");
    return 2;
  }
  std::string id = argv[1];
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  gboolean owned = FALSE;
  if (bus != nullptr) {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", id.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  }
  if (owned) {
    std::string path = "/" + id;
    for (auto& c : path)
      if (c == '.') c = '/';
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    if (const char* startup = g_getenv("DESKTOP_STARTUP_ID"); startup && g_utf8_validate(startup, -1, nullptr))
      g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) done = g_dbus_connection_call_sync(bus, id.c_str(), path.c_str(), "org.freedesktop.Application",
                                                           "Activate", g_variant_new("(a{sv})", &platform), nullptr,
                                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (done != nullptr) return 0;
    std::fprintf(stderr, "bench_handover: %s\n", error->message);
  }
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 127;
}
