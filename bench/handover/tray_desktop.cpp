// A panel with a tray on the session bus, for the benchmark of the window
// shown from the tray: the end-to-end tests' StatusNotifierWatcher with a host
// registered. Each line "click" on its standard input clicks the icon of the
// item registered last (Activate, as a panel sends on a left click) and logs
// the moment on its standard error, on the probe's clock:
//   "[tray] MS click". It prints "item" each time a new item has registered.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "harness.hpp"

namespace {

double clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Panel {
  e2e::Desktop desktop;
  std::string told;  // the item last announced
};

gboolean on_line(GIOChannel* in, GIOCondition, gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  gchar* line = nullptr;
  if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) std::exit(0);
  if (std::strncmp(line, "click", 5) == 0 && !panel->desktop.items.empty()) {
    std::fprintf(stderr, "[tray] %.3f click\n", clock_ms());
    auto done = e2e::activate(panel->desktop, panel->desktop.items.back(), 0, 0);
    if (!done) std::fprintf(stderr, "[tray] the click failed: %s\n", done.error().c_str());
  }
  g_free(line);
  return G_SOURCE_CONTINUE;
}

gboolean on_tick(gpointer data) {
  auto* panel = static_cast<Panel*>(data);
  if (panel->desktop.items.empty()) return G_SOURCE_CONTINUE;
  const auto& item = panel->desktop.items.back();
  if (panel->told != item.bus + item.path) {
    panel->told = item.bus + item.path;
    std::printf("item\n");
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  Panel panel;
  if (address == nullptr || !e2e::connect_desktop(panel.desktop, address) || !e2e::own_watcher(panel.desktop)) {
    std::fprintf(stderr, "bench_tray_desktop: no session bus to own the watcher on\n");
    return 1;
  }
  e2e::register_tray_host(panel.desktop);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_line, &panel);
  g_timeout_add(20, on_tick, &panel);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
