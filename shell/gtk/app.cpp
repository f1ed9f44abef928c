// The application on GTK: GtkApplication for the loop and the single instance,
// main-thread dispatch, exit requests from signals and the desktop session.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "shell/gtk/signals.hpp"
#include "shell/gtk/backend.hpp"

namespace shell {
namespace gtk {

AppData& data(App app) { return *static_cast<AppData*>(app.core->backend); }

namespace {

App handle(AppData* d) { return App{&d->core}; }

// One GSource per task so a task always runs later, on the loop, in order.
struct Task {
  std::function<void()> fn;
};

gboolean run_task(Task* task) {
  task->fn();
  return G_SOURCE_REMOVE;
}

void free_task(Task* task) { delete task; }

Status post(AppData& d, std::function<void()> fn) {
  if (d.shutting_down) return fail("main loop is shutting down");
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, callback<&run_task>(), new Task{std::move(fn)}, callback<&free_task>());
  g_source_attach(source, d.main_context);
  return {};
}

// An exit request from anywhere: the run handler may veto it, else the loop ends.
void request_exit(AppData* d, int code) {
  ExitRequest req{code};
  if (d->on_exit_requested) d->on_exit_requested(handle(d), req);
  if (req.prevent || d->shutting_down.exchange(true)) return;
  d->exit_code = code;
  g_application_quit(G_APPLICATION(d->application));
}

gboolean on_unix_signal(AppData* d) {
  request_exit(d, 0);
  return G_SOURCE_CONTINUE;
}

// The desktop session is ending (log-out, shut-down).
void on_query_end(GtkApplication*, AppData* d) { request_exit(d, 0); }

// The network came (back): a page that waits for it may try again.
void on_network_changed(GNetworkMonitor*, gboolean available, AppData* d) {
  if (available && d->builder.on_network_available) d->builder.on_network_available(handle(d));
}

// The launch action the arguments carry ("--quit" gives "quit"), if any.
std::optional<std::string> launch_action(const AppData& d) {
  for (const auto& arg : d.context.args)
    for (const auto& name : d.builder.launch_actions)
      if (arg == "--" + name) return name;
  return std::nullopt;
}

// A later launch asked this copy for an action (GApplication's action
// forwarding over the bus).
void on_action(GSimpleAction* action, GVariant*, AppData* d) {
  if (d->builder.on_launch_action) d->builder.on_launch_action(handle(d), g_action_get_name(G_ACTION(action)));
}

void add_launch_actions(AppData* d) {
  for (const auto& name : d->builder.launch_actions) {
    g_autoptr(GSimpleAction) action = g_simple_action_new(name.c_str(), nullptr);
    connect<&on_action>(action, "activate", d);
    g_action_map_add_action(G_ACTION_MAP(d->application), G_ACTION(action));
  }
}

void on_activate(GApplication*, AppData* d) {
  static bool set_up = false;
  if (set_up) {
    // Another launch handed over to this copy.
    if (d->builder.on_second_launch) d->builder.on_second_launch(handle(d));
    return;
  }
  set_up = true;
  g_application_hold(G_APPLICATION(d->application));  // windows come and go; the loop stays
  if (d->builder.setup) {
    auto st = d->builder.setup(handle(d));
    if (!st) {
      d->shutting_down = true;
      d->exit_code = 101;
      g_application_quit(G_APPLICATION(d->application));
      return;
    }
  }
  // The first copy was started with an action for a running copy: it acts on itself.
  if (auto action = launch_action(*d); action && d->builder.on_launch_action)
    d->builder.on_launch_action(handle(d), *action);
  connect<&on_network_changed>(g_network_monitor_get_default(), "network-changed", d);
}

// Whether another copy owns the program's name on the session bus. Asked only
// where a bus is known to be (its address, or the user's bus socket), so a
// machine without one pays for no second attempt to reach it.
bool another_copy_runs(const std::string& identifier) {
  const char* runtime = g_get_user_runtime_dir();
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
      !g_file_test((std::string(runtime ? runtime : "") + "/bus").c_str(), G_FILE_TEST_EXISTS))
    return false;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "NameHasOwner", g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(b)"),
                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned;
}

}  // namespace

Status call_on_main(App app, std::function<void()> fn, std::chrono::milliseconds bound) {
  auto& d = data(app);
  if (std::this_thread::get_id() == d.main_thread) {
    fn();
    return {};
  }
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  auto st = post(d, [fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  if (!st) return st;
  if (future.wait_for(bound) != std::future_status::ready) return fail("main thread did not answer in time");
  return {};
}

}  // namespace gtk

using gtk::AppData;
using gtk::data;

Result<App> build(Builder builder, AppContext context) {
  // The Wayland app id and the X11 window class: the desktop matches the
  // window to the desktop entry of that name (its icon and name in the dock).
  g_set_prgname(context.identifier.c_str());
  g_set_application_name(context.product_name.c_str());
  auto* d = new AppData();  // lives as long as the process
  d->core.backend = d;
  d->context = std::move(context);
  d->builder = std::move(builder);
  d->main_context = g_main_context_default();
  d->main_thread = std::this_thread::get_id();
  auto flags = d->builder.single_instance ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  d->application = gtk_application_new(d->context.identifier.c_str(), flags);
  g_object_set(d->application, "register-session", TRUE, nullptr);
  gtk::add_launch_actions(d);
  // A launch while a copy runs hands over (in run) without opening the
  // display: GTK's start-up would be most of that launch's own time. The
  // desktop's start-up id goes with the hand-over all the same (GTK reads it
  // from the environment, not from the display).
  if (d->builder.single_instance && gtk::another_copy_runs(d->context.identifier) &&
      g_application_register(G_APPLICATION(d->application), nullptr, nullptr) &&
      g_application_get_is_remote(G_APPLICATION(d->application)))
    return App{&d->core};
  // A copy that ended in between leaves this one the first: GTK's start-up
  // has opened the display then, and the rest is as at any first start.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
  // Set after init: GTK's start-up derives the class from the name otherwise
  // ("App.rolodeck.Rolodeck"). Read when each window is realised.
  gdk_set_program_class(d->context.identifier.c_str());
  gtk::follow_desktop_colour_scheme();
  if (!d->context.default_window_icon) return App{&d->core};
  const auto& icon = *d->context.default_window_icon;
  g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  g_autoptr(GdkPixbuf) pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  gtk_window_set_default_icon(pixbuf);
  return App{&d->core};
}

int run(App app, std::function<void(App, ExitRequest&)> on_exit_requested) {
  auto& d = data(app);
  d.on_exit_requested = std::move(on_exit_requested);
  g_autoptr(GError) error = nullptr;
  if (!g_application_register(G_APPLICATION(d.application), nullptr, &error)) {
    // No session bus: still run, as the only copy we can know of.
    std::fprintf(stderr, "[shell] single instance unavailable: %s; a second launch starts a second copy\n",
                 error->message);
    g_object_unref(d.application);  // the record's only reference, replaced at once
    d.application = gtk_application_new(d.context.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
    gtk::add_launch_actions(&d);
  } else if (g_application_get_dbus_connection(G_APPLICATION(d.application)) == nullptr) {
    // GLib runs the application without a bus when it cannot reach one.
    d.no_session_bus = true;
    std::fprintf(stderr, "[shell] single instance unavailable: no session bus; a second launch starts a second copy\n");
    std::fprintf(stderr, "[shell] desktop actions unavailable: no session bus\n");
    std::fprintf(stderr, "[shell] notifications unavailable: no session bus; notices come in a message box\n");
  } else if (g_application_get_is_remote(G_APPLICATION(d.application))) {
    // The running copy shows itself, or does what this launch carries.
    if (auto action = gtk::launch_action(d))
      g_action_group_activate_action(G_ACTION_GROUP(d.application), action->c_str(), nullptr);
    else
      g_application_activate(G_APPLICATION(d.application));
    // The request is only queued; it must be on the bus before this process ends.
    if (auto* bus = g_application_get_dbus_connection(G_APPLICATION(d.application)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    return 0;
  }
  connect<&gtk::on_activate>(d.application, "activate", &d);
  connect<&gtk::on_query_end>(d.application, "query-end", &d);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, gtk::callback<&gtk::on_unix_signal>(), &d);
  g_application_run(G_APPLICATION(d.application), 0, nullptr);
  return d.exit_code;
}

void exit(App app, int code) {
  auto* d = &data(app);
  if (std::this_thread::get_id() == d->main_thread) {
    gtk::request_exit(d, code);
    return;
  }
  if (!gtk::post(*d, [d, code] { gtk::request_exit(d, code); })) {
    // The loop is already going away; nothing is left to veto.
  }
}

void startup_complete(App app) {
  // Fails only with a loop that ends or does not answer; the desktop's launch
  // feedback then ends by its own timeout.
  (void)gtk::call_on_main(app, [] { gdk_notify_startup_complete(); });
}

Status run_on_main(App app, std::function<void()> task) { return gtk::post(data(app), std::move(task)); }

bool on_main_thread(App app) { return std::this_thread::get_id() == data(app).main_thread; }

const std::vector<std::string>& args(App app) { return data(app).context.args; }
std::string product_name(App app) { return data(app).context.product_name; }
std::string version(App app) { return data(app).context.version; }
std::optional<Icon> default_window_icon(App app) { return data(app).context.default_window_icon; }

Result<std::filesystem::path> app_data_dir(App app) {
  const char* base = g_get_user_data_dir();
  if (base == nullptr || *base == '\0') return fail("no user data folder");
  return std::filesystem::path(base) / data(app).context.identifier;
}

}  // namespace shell
