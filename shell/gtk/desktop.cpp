// Desktop facilities on Linux: notifications over org.freedesktop.Notifications,
// start at log-on through an XDG autostart entry, the link opener, the message
// box and the download folder.
#include "shell/gtk/signals.hpp"
#include "shell/gtk/desktop.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/gtk/backend.hpp"

namespace shell::gtk {

namespace {

// A bound on each pending call only; nothing waits for it.
constexpr int kNotifyTimeoutMs = 25000;

std::string error_text(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

// A path without "." and ".." parts and without a trailing separator.
std::filesystem::path plain(const std::filesystem::path& p) {
  auto out = p.lexically_normal();
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

// The running program. After a package upgrade replaced the file, the kernel
// reports the old inode as "<path> (deleted)"; the new file at <path> is the one
// to start next time.
Result<std::filesystem::path> program_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("readlink: " + ec.message());
  constexpr std::string_view deleted = " (deleted)";
  auto text = exe.string();
  if (text.ends_with(deleted)) {
    std::filesystem::path current = text.substr(0, text.size() - deleted.size());
    if (std::filesystem::exists(current, ec)) return current;
  }
  return exe;
}

std::filesystem::path autostart_path(App app) {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart" / (data(app).context.identifier + ".desktop");
}

// Notifications go out without waiting: every D-Bus step is asynchronous, so a
// slow or hung notification server never holds up the main loop. All of this
// state lives on the main thread, where every step and callback runs.
struct Note {
  std::string name, icon, title, body;
  std::vector<NotificationAction> actions;
};

struct Notifier {
  enum class Stage { Idle, Asking, Ready };
  Stage stage = Stage::Idle;
  GDBusConnection* bus = nullptr;  // the session bus once had, kept for the program's life
  guint owner_watch = 0;
  bool markup = false;   // the server reads markup in the body
  bool actions = false;  // the server offers actions
  // Notifications that wait for the server's capabilities.
  std::vector<Note> waiting;
  // The actions of the notifications shown, by the server's id, until the
  // server says the notification closed.
  std::map<guint32, std::vector<NotificationAction>> shown;
  // The desktop's permission to take the focus that came with the click on a
  // notification (ActivationToken, sent just before ActionInvoked): handed to
  // what the action opens, for as long as the action runs.
  std::string activation_token;
};

Notifier& notifier() {
  static Notifier n;
  return n;
}

constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// The key the server sends back for the action at `index`: "default" is a
// click on the notification itself.
std::string action_key(const NotificationAction& action, std::size_t index) {
  return action.label.empty() ? "default" : "action-" + std::to_string(index);
}

void notified(GObject* source, GAsyncResult* result, std::vector<NotificationAction>* p) {
  std::unique_ptr<std::vector<NotificationAction>> actions(p);
  // The outcome of a notification is not the program's business: dropped quietly.
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply == nullptr) return;
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  if (!actions->empty()) notifier().shown[id] = std::move(*actions);
}

void on_notification_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                            GVariant* parameters, gpointer) {
  auto& shown = notifier().shown;
  if (std::strcmp(signal, "NotificationClosed") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    shown.erase(id);
    return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  guint32 id = 0;
  const gchar* text = nullptr;
  g_variant_get(parameters, "(u&s)", &id, &text);
  if (std::strcmp(signal, "ActivationToken") == 0) {
    notifier().activation_token = text;
    return;
  }
  if (std::strcmp(signal, "ActionInvoked") != 0) return;
  std::function<void()> invoked;
  if (auto it = shown.find(id); it != shown.end())
    for (std::size_t i = 0; i < it->second.size(); ++i)
      if (action_key(it->second[i], i) == text) invoked = it->second[i].invoked;
  if (invoked) invoked();
  notifier().activation_token.clear();
}

void send(const Note& n) {
  auto& state = notifier();
  // A server that reads markup in the body would drop or mangle "&" and "<".
  g_autofree gchar* shown = state.markup ? g_markup_escape_text(n.body.c_str(), -1) : g_strdup(n.body.c_str());
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  auto offered = std::make_unique<std::vector<NotificationAction>>();
  if (state.actions) {
    for (std::size_t i = 0; i < n.actions.size(); ++i) {
      g_variant_builder_add(&actions, "s", action_key(n.actions[i], i).c_str());
      g_variant_builder_add(&actions, "s", n.actions[i].label.c_str());
    }
    *offered = n.actions;
  }
  // The desktop entry gives the server the program's name and icon, as the
  // dock shows them; the icon's name is for servers that read only that.
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.icon.c_str()));
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.name.c_str(), 0u, n.icon.c_str(), n.title.c_str(), shown,
                                 &actions, &hints, -1);
  g_dbus_connection_call(state.bus, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify", args,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                         callback<&notified>(), offered.release());
}

void capabilities_known(GObject* source, GAsyncResult* result, gpointer) {
  auto& state = notifier();
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  auto waiting = std::exchange(state.waiting, {});
  if (reply == nullptr) {
    state.stage = Notifier::Stage::Idle;  // no server (yet): the next notification asks again
    return;
  }
  g_autoptr(GVariant) caps = g_variant_get_child_value(reply, 0);
  gsize n = 0;
  g_autofree const gchar** list = g_variant_get_strv(caps, &n);  // the strings are the variant's
  state.markup = state.actions = false;
  for (gsize i = 0; i < n; ++i) {
    state.markup = state.markup || std::strcmp(list[i], "body-markup") == 0;
    state.actions = state.actions || std::strcmp(list[i], "actions") == 0;
  }
  state.stage = Notifier::Stage::Ready;
  for (const auto& w : waiting) send(w);
}

// Another notification server took over (or the old one went): its
// capabilities are asked again before the next notification, and the
// notifications it showed are gone with it.
void server_changed(GDBusConnection*, const gchar*, gpointer) {
  auto& state = notifier();
  if (state.stage == Notifier::Stage::Ready) state.stage = Notifier::Stage::Idle;
  state.shown.clear();
}

void ask_capabilities() {
  auto& state = notifier();
  state.stage = Notifier::Stage::Asking;
  g_dbus_connection_call(state.bus, kNotificationsName, kNotificationsPath, kNotificationsName, "GetCapabilities",
                         nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kNotifyTimeoutMs, nullptr,
                         capabilities_known, nullptr);
}

void bus_ready(GObject*, GAsyncResult* result, gpointer) {
  auto& state = notifier();
  state.bus = g_bus_get_finish(result, nullptr);
  if (state.bus == nullptr) {
    state.waiting.clear();
    state.stage = Notifier::Stage::Idle;
    return;
  }
  state.owner_watch = g_bus_watch_name_on_connection(state.bus, kNotificationsName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     nullptr, server_changed, nullptr, nullptr);
  g_dbus_connection_signal_subscribe(state.bus, kNotificationsName, kNotificationsName, nullptr, kNotificationsPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_notification_signal, nullptr, nullptr);
  ask_capabilities();
}

// Main thread only.
void notify_on_main(Note n) {
  auto& state = notifier();
  if (state.stage == Notifier::Stage::Ready) return send(n);
  state.waiting.push_back(std::move(n));
  if (state.stage == Notifier::Stage::Asking) return;
  if (state.bus == nullptr) {
    state.stage = Notifier::Stage::Asking;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, nullptr);
    return;
  }
  ask_capabilities();
}

std::string uri_of(const std::filesystem::path& path) {
  g_autofree gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  return uri != nullptr ? uri : "";
}

Status open_with_handler(const std::filesystem::path& path, const std::string& token) {
  auto uri = uri_of(path);
  if (uri.empty()) return fail("not an absolute path");
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkAppLaunchContext) context = gdk_display_get_app_launch_context(gdk_display_get_default());
  if (!token.empty()) {
    g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "XDG_ACTIVATION_TOKEN", token.c_str());
    g_app_launch_context_setenv(G_APP_LAUNCH_CONTEXT(context), "DESKTOP_STARTUP_ID", token.c_str());
  }
  if (!g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error))
    return fail(error_text(error));
  return {};
}

struct FolderToOpen {
  std::filesystem::path path;
  std::string token;
};

// Without a file manager on the bus, the folder itself.
void shown_in_folder(GObject* source, GAsyncResult* result, FolderToOpen* p) {
  std::unique_ptr<FolderToOpen> folder(p);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) return;
  std::fprintf(stderr, "[shell] no file manager to show the file (%s); opening its folder\n",
               error_text(error).c_str());
  if (auto st = open_with_handler(folder->path, folder->token); !st)
    std::fprintf(stderr, "[shell] cannot open %s: %s\n", folder->path.c_str(), st.error().c_str());
}

void close_dialog(GtkDialog* dialog, gint /*response*/, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

using Answered = std::function<void(bool)>;

void on_question_response(GtkDialog* dialog, gint response, Answered* answered) {
  auto fn = std::exchange(*answered, nullptr);  // once, whatever else the box sends
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (fn) fn(response == GTK_RESPONSE_YES);
}

}  // namespace

std::string desktop_exec_argument(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string autostart_entry(const std::string& name, const std::filesystem::path& exe) {
  // GKeyFile applies the string-level escaping (backslashes, control characters).
  g_autoptr(GKeyFile) file = g_key_file_new();
  const char* group = "Desktop Entry";
  g_key_file_set_string(file, group, "Type", "Application");
  g_key_file_set_string(file, group, "Name", name.c_str());
  g_key_file_set_string(file, group, "Exec", desktop_exec_argument(exe.string()).c_str());
  g_key_file_set_string(file, group, "X-GNOME-Autostart-enabled", "true");
  gsize length = 0;
  g_autofree gchar* text = g_key_file_to_data(file, &length, nullptr);
  return std::string(text, length);
}

Status check_open_url(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUri) uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) return fail("open_url: " + error_text(error));
  std::string scheme = g_uri_get_scheme(uri);  // lower case
  const char* host = g_uri_get_host(uri);
  bool web = scheme == "http" || scheme == "https";
  bool has_host = host != nullptr && *host != '\0';
  if (!web && scheme != "mailto" && scheme != "tel") return fail("open_url: scheme not allowed");
  if (web && !has_host) return fail("open_url: no host");
  return {};
}

Result<std::filesystem::path> pick_downloads_dir(const char* special, const char* home) {
  if (special == nullptr || *special == '\0') return fail("downloads_dir: no download folder");
  std::filesystem::path dir = special;
  // Some GLib versions answer with the home folder when the user has not set one.
  if (home != nullptr && *home != '\0' && plain(dir) == plain(home)) return fail("downloads_dir: no download folder");
  return dir;
}

}  // namespace shell::gtk

namespace shell {

// Hands the notification to the main thread, where it goes out asynchronously;
// returns at once. Whether the server shows it is not reported.
Status notify(App app, const std::string& title, const std::string& body, std::vector<NotificationAction> actions) {
  if (gtk::data(app).no_session_bus) return fail("notify: no session bus");
  const auto& context = gtk::data(app).context;
  gtk::Note n{context.product_name, context.identifier, title, body, std::move(actions)};
  if (on_main_thread(app)) {
    gtk::notify_on_main(std::move(n));
    return {};
  }
  if (auto st = run_on_main(app, [n = std::move(n)]() mutable { gtk::notify_on_main(std::move(n)); }); !st)
    return fail("notify: " + st.error());
  return {};
}

Status open_file(App app, const std::filesystem::path& path) {
  auto st = gtk::call_on_main(app, [path] {
    if (auto opened = gtk::open_with_handler(path, gtk::notifier().activation_token); !opened)
      std::fprintf(stderr, "[shell] cannot open %s: %s\n", path.c_str(), opened.error().c_str());
  });
  if (!st) return fail("open_file: " + st.error());
  return {};
}

Status show_in_folder(App app, const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return fail("show_in_folder: no files");
  auto st = gtk::call_on_main(app, [files] {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& f : files) g_variant_builder_add(&uris, "s", gtk::uri_of(f).c_str());
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    auto folder = std::make_unique<gtk::FolderToOpen>(files.front().parent_path(), gtk::notifier().activation_token);
    if (bus == nullptr) {
      g_variant_builder_clear(&uris);
      if (auto opened = gtk::open_with_handler(folder->path, folder->token); !opened)
        std::fprintf(stderr, "[shell] cannot open %s: %s\n", folder->path.c_str(), opened.error().c_str());
      return;
    }
    // A file manager that the bus starts on demand counts as there.
    GVariant* args = g_variant_new("(ass)", &uris, folder->token.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", args, nullptr, G_DBUS_CALL_FLAGS_NONE, 25000,
                           nullptr, gtk::callback<&gtk::shown_in_folder>(), folder.release());
    // The shared connection lives on when this reference goes.
  });
  if (!st) return fail("show_in_folder: " + st.error());
  return {};
}

Status autostart_enable(App app) {
  auto exe = gtk::program_path();
  if (!exe) return fail("autostart_enable: " + exe.error());
  auto path = gtk::autostart_path(app);
  if (g_mkdir_with_parents(path.parent_path().c_str(), 0700) != 0)
    return fail("autostart_enable: mkdir: " + std::string(std::strerror(errno)));
  auto text = gtk::autostart_entry(gtk::data(app).context.product_name, *exe);
  // Written to a temporary file beside it and renamed over, so a reader never
  // sees half an entry.
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0644, &error))
    return fail("autostart_enable: write: " + gtk::error_text(error));
  return {};
}

Status autostart_disable(App app) {
  auto path = gtk::autostart_path(app);
  if (g_unlink(path.c_str()) != 0 && errno != ENOENT)
    return fail("autostart_disable: unlink: " + std::string(std::strerror(errno)));
  return {};
}

// The launch runs on the main loop and is not waited for: starting a browser
// can take seconds, and neither the window nor the caller waits for it.
Status open_url(App app, const std::string& url) {
  auto ok = gtk::check_open_url(url);
  if (!ok) return ok;
  auto st = run_on_main(app, [url] {
    g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
  });
  if (!st) return fail("open_url: " + st.error());
  return {};
}

Status message_box(App app, const std::string& title, const std::string& text) {
  auto st = gtk::call_on_main(app, [title, text] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk::connect<&gtk::close_dialog>(dialog, "response", nullptr);
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!st) return fail("message_box: " + st.error());
  return {};
}

Status question_box(App app, const std::string& title, const std::string& text, const std::string& yes,
                    const std::string& no, std::function<void(bool)> answered) {
  auto fn = std::make_shared<gtk::Answered>(std::move(answered));
  auto st = gtk::call_on_main(app, [title, text, yes, no, fn] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), no.c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), yes.c_str(), GTK_RESPONSE_YES);
    // Enter without a look at the box keeps the files out.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    gtk::connect_owned<&gtk::on_question_response>(dialog, "response",
                                                   std::make_unique<gtk::Answered>(std::move(*fn)));
    gtk_window_present(GTK_WINDOW(dialog));
  });
  if (!st) return fail("question_box: " + st.error());
  return {};
}

Status show_fatal_error(App app, const std::string& title, const std::string& text) {
  if (!on_main_thread(app)) return fail("show_fatal_error: not on the main thread");
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, static_cast<GtkDialogFlags>(0), GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The dialog's own loop: nothing else of the program runs yet, and the
  // process must not end before the user has read it.
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return {};
}

namespace {

// One on_resume subscription; lives as long as the program.
struct ResumeWatch {
  std::function<void()> fn;
};

void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, ResumeWatch* watch) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = TRUE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep) watch->fn();
}

void on_system_bus(GObject*, GAsyncResult* result, ResumeWatch* watch) {
  g_autoptr(GError) error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_debug("no system bus, so no wake-up notices: %s", error != nullptr ? error->message : "unknown error");
    delete watch;
    return;
  }
  // Naming the sender makes the bus and GDBus deliver only messages from the name's current
  // owner, so no other client of the bus can fake a wake-up.
  g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager",
                                     "PrepareForSleep", "/org/freedesktop/login1", nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, gtk::callback<&on_prepare_for_sleep>(), watch, nullptr);
  // The connection and the watch stay for the program's life.
}

}  // namespace

void on_resume(App, std::function<void()> fn) {
  g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, gtk::callback<&on_system_bus>(), new ResumeWatch{std::move(fn)});
}

Result<std::vector<std::string>> proxies_for(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, &error);
  if (found == nullptr) return fail("proxy: " + std::string(error != nullptr ? error->message : "no answer"));
  std::vector<std::string> out;
  for (gchar** p = found; *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}

Result<std::filesystem::path> downloads_dir() {
  return gtk::pick_downloads_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

}  // namespace shell
