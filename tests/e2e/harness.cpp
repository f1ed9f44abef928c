#include "harness.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <iterator>
#include <sstream>
#include <thread>


#include <nlohmann/json.hpp>

#include "display.hpp"
#include "display_wayland.hpp"

#ifndef ROLODECK_BIN
#error "ROLODECK_BIN must name the program under test"
#endif
#ifndef E2E_STAND_IN
#error "E2E_STAND_IN must name the stand-in server"
#endif

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Builds the null-terminated pointer array that the GLib spawn calls expect. The pointers borrow
// from `v`, so the vector and its strings must stay alive and unchanged until the spawn call has
// returned.
std::vector<const char*> c_strings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  for (const auto& s : v) out.push_back(s.c_str());
  out.push_back(nullptr);
  return out;
}

// Runs in the child between fork and exec. The child becomes leader of a new process group whose
// id equals its pid, which is what lets stop_process signal the child's helpers through -pid.
void own_group(gpointer) { setpgid(0, 0); }

// Reads one line from `fd` (a readiness pipe) within the time limit.
std::optional<std::string> read_line(int fd, milliseconds timeout) {
  // Reads a byte at a time so that nothing after the newline is taken from the pipe. The newline
  // itself is not returned.
  std::string line;
  auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // The deadline can pass between the loop test and this line, and a negative timeout would make
    // poll wait forever. With 0.4 ms left the cast gives 0, which would spin; the clamp below
    // turns both into 1 ms.
    int left = static_cast<int>(std::chrono::duration_cast<milliseconds>(end - Clock::now()).count());
    // Zero is a timeout and a negative value an error such as an interrupted call; both go back to
    // the deadline check.
    if (poll(&p, 1, std::max(left, 1)) <= 0) continue;
    char c;
    ssize_t n = ::read(fd, &c, 1);
    // End of file means that the last write end was closed, normally because the child died before
    // it was ready. Callers close their own copy of the write end before reading, or this would
    // not be seen until the time limit.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  // A partial line is dropped when time runs out.
  return std::nullopt;
}

// Tests for a listener by making a real connection on the loopback address and closing it at once.
// The server sees a client that connects and sends nothing.
bool port_open(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void write_text(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace

// ---------------------------------------------------------------- processes

std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                        const fs::path& output, int fd3) {
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) return std::unexpected("open " + output.string() + ": " + std::strerror(errno));
  int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto a = c_strings(argv);
  auto e = c_strings(env);
  // Maps the caller's `fd3` to descriptor 3 in the child, the number that Xvfb and dbus-daemon are
  // told to write to. With a negative `fd3` no mapping is passed.
  int source[] = {fd3};
  int target[] = {3};
  GPid pid = 0;
  GError* error = nullptr;
  // DO_NOT_REAP_CHILD keeps the process as a direct child whose status waitpid can collect;
  // wait_exit, alive and stop_process depend on that. The child gets exactly `env` and nothing
  // inherited, but argv[0] is looked up in the harness's own PATH.
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, a.data(), e.data(), GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_SEARCH_PATH), own_group, nullptr,
      in, out, out, fd3 >= 0 ? source : nullptr, fd3 >= 0 ? target : nullptr, fd3 >= 0 ? 1 : 0, &pid, nullptr,
      nullptr, nullptr, &error);
  ::close(out);
  ::close(in);
  if (!ok) {
    std::string text = "spawn " + argv[0] + ": " + error->message;
    g_error_free(error);
    return std::unexpected(text);
  }
  return pid;
}

// Reaps the process and gives its exit code, or 128 plus the signal number if a signal ended it:
// SIGKILL, number 9, gives 137. Empty means that it was still running at the time limit. As the
// status can be collected once, a second call for the same pid gives -1. Bus calls are still
// answered during the wait, so a program that talks to the desktop while closing is not held up.
std::optional<int> wait_exit(pid_t pid, milliseconds timeout) {
  if (pid <= 0) return -1;
  std::optional<int> status;
  wait_until(
      [&] {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        if (r == pid) status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        else if (r < 0) status = -1;  // not our child or already reaped
        return status.has_value();
      },
      timeout, 20ms);
  return status;
}

// True while the child has not exited. A process that has ended but was not yet reaped counts as
// dead, and so does a pid that is not a child of this process. `info` starts zeroed because si_pid
// staying 0 is the sign that nothing has ended.
bool alive(pid_t pid) {
  if (pid <= 0) return false;
  siginfo_t info{};
  // WNOWAIT: look without reaping, so wait_exit still gets the status.
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

// Asks with SIGTERM, then forces with SIGKILL if the grace period passes. On return the child has
// normally been reaped, so the caller should forget the pid, as the system may give it to another
// process.
void stop_process(pid_t pid, milliseconds grace) {
  if (pid <= 0) return;
  if (::kill(pid, SIGTERM) == 0 && !wait_exit(pid, grace)) {
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so this wait mostly collects the status and leaves no zombie
    // behind.
    wait_exit(pid, 5s);
  }
  ::kill(-pid, SIGKILL);  // helpers left in its group (the web view's processes)
}

// Runs a short command to its end and returns its stdout. The command inherits the harness's
// environment, which is why the session start sets DISPLAY and DBUS_SESSION_BUS_ADDRESS there. The
// call blocks without pumping the main context, so bus requests from the program wait until it
// returns.
Output run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  // The time limit is left to the `timeout` tool: with a limit of 5 the command line starts
  // "timeout -k 2 5", meaning SIGTERM after 5 seconds and SIGKILL 2 seconds later if the command
  // is still there.
  std::vector<std::string> full{"timeout", "-k", "2", std::to_string(limit.count())};
  full.insert(full.end(), argv.begin(), argv.end());
  auto a = c_strings(full);
  gchar* out = nullptr;
  gint status = 0;
  Output result;
  if (g_spawn_sync(nullptr, const_cast<gchar**>(a.data()), nullptr,
                   GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out, nullptr,
                   &status, nullptr)) {
    // `out` is copied before g_free releases it. A command that cannot be started leaves `result`
    // at its defaults.
    result.out = out ? out : "";
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  g_free(out);
  return result;
}

namespace {

// Parses the start of /proc/PID/stat, which looks like "812 (name) S 40 ...". The name may itself
// hold spaces and parentheses, so it runs from the first "(" to the last ")": "812 (a) b) S 40"
// gives "a) b" and parent 40.
std::optional<std::pair<std::string, pid_t>> name_and_parent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto open = text.find('('), close = text.rfind(')');
  // A process can end between the listing of /proc and this read, which leaves the text empty. The
  // length test makes sure that there is something to parse after the closing parenthesis.
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::make_pair(text.substr(open + 1, close - open - 1), parent);
}

}  // namespace

// Finds the web view's processes below `app` at any depth, since a launcher may sit between them
// and the program. One snapshot of /proc is taken first, and the parent chains are then followed
// inside it.
std::vector<pid_t> web_processes(pid_t app) {
  std::map<pid_t, std::pair<std::string, pid_t>> all;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto name = entry.path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; those made of digits alone are
    // processes.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (auto info = name_and_parent(pid)) all[pid] = *info;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, info] : all) {
    if (info.first.rfind("WebKitWebProces", 0) != 0) continue;  // the kernel keeps 15 characters
    // Climbs from parent to parent until it meets `app`, process 1 or a parent that is not in the
    // snapshot. If 30 has parent 20 and 20 has parent 10, then `up` is 20, then 10, and with `app`
    // 10 process 30 is kept. Checking count first stops operator[] from adding entries to the map
    // being walked.
    for (pid_t up = info.second; up > 1; up = all.count(up) ? all[up].second : 0)
      if (up == app) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

// Returns how many processes were found and signalled. It does not wait for them to disappear.
int kill_web_processes(pid_t app) {
  auto pids = web_processes(app);
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  return static_cast<int>(pids.size());
}

bool kill_web_processes_until(pid_t app, const std::function<bool()>& done, milliseconds timeout) {
  // Each is given half a second to tell the engine its pid first: killed
  // sooner, it takes the whole program down (see harness.hpp).
  std::map<pid_t, std::chrono::steady_clock::time_point> seen;
  // The list is read again at each step, so a web process started as a replacement is noticed too
  // and gets its own half second from when it was first seen. One that is still listed after the
  // signal is signalled again. `done` is asked after the kills of each round.
  return wait_until([&] {
    auto now = std::chrono::steady_clock::now();
    for (pid_t pid : web_processes(app)) {
      auto [at, fresh] = seen.emplace(pid, now);
      if (!fresh && now - at->second >= 500ms) ::kill(pid, SIGKILL);
    }
    return done();
  }, timeout, 50ms);
}

// The central wait of the harness. Each round delivers pending bus events, asks `done`, then looks
// at the clock, so `done` is asked at least once even with a zero timeout, and it sees what the
// events just changed. As handlers and `done` run on the same thread, Desktop needs no lock. The
// wait can overrun by one `step` plus the time `done` takes.
bool wait_until(const std::function<bool()>& done, milliseconds timeout, milliseconds step) {
  auto end = Clock::now() + timeout;
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

// A file that does not exist gives an empty string, so the log readers can poll before the first
// line has been written.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The permission bits, or nothing if the path does not exist. Symbolic links are followed, so the
// answer is about the target.
std::optional<fs::perms> file_mode(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return std::nullopt;
  return st.permissions() & fs::perms::mask;
}

// ---------------------------------------------------------------- the desktop on D-Bus

namespace {

// GDBus checks incoming calls against this description before a handler runs: unknown methods and
// wrong argument types are refused there. That is why watcher_call can unpack its arguments
// without testing them, and why its last branch covers just the other declared method.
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

// CloseNotification is described so that the program's calls succeed, although notifications_call
// does nothing with them. Adding a method here needs a branch there, or it falls into the one that
// gives an empty reply.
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

constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
    <method name="ShowItems"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg name="uris" type="as" direction="in"/><arg name="startup_id" type="s" direction="in"/></method>
  </interface>
</node>)";

// The identity of a tray item: a connection ":1.42" with path "/a/Item" gives ":1.42/a/Item".
// Duplicate checks, the event texts, the watcher's property and its signals share this one form.
std::string item_key(const TrayItem& i) { return i.bus + i.path; }

void emit_watcher_signal(Desktop& d, const char* name, const std::string& item) {
  g_dbus_connection_emit_signal(d.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", name,
                                g_variant_new("(s)", item.c_str()), nullptr);
}

// Called when a bus name with tray items loses its owner, for instance because the program ended.
// One connection may have registered several items, and they all go together, with an event and a
// signal for each.
void item_bus_vanished(GDBusConnection*, const gchar* name, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  std::erase_if(d.items, [&](const TrayItem& i) {
    if (i.bus != name) return false;
    d.events.push_back("unregistered " + item_key(i));
    emit_watcher_signal(d, "StatusNotifierItemUnregistered", item_key(i));
    return true;
  });
  // Dropping the watch with the items lets a later registration under the same name set up a new
  // one, as watcher_call starts a watch just when it finds none.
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
    g_variant_get(params, "(&s)", &service);
    // Either an object path on the caller's connection or a bus name.
    TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
    // Registering again replaces the earlier entry and moves it to the back. The newest item is
    // therefore the last one, which wait_tray_item, tray_menu and choose rely on.
    std::erase_if(d.items, [&](const TrayItem& i) { return item_key(i) == item_key(item); });
    d.items.push_back(item);
    d.events.push_back("registered " + item_key(item));
    // One watch serves all items of a connection; a second would report the same disappearance
    // twice.
    if (!d.name_watches.contains(item.bus))
      d.name_watches[item.bus] = g_bus_watch_name_on_connection(d.bus, item.bus.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                                nullptr, item_bus_vanished, &d, nullptr);
    // The caller is answered before the registration is announced to the bus.
    g_dbus_method_invocation_return_value(call, nullptr);
    emit_watcher_signal(d, "StatusNotifierItemRegistered", item_key(item));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);  // RegisterStatusNotifierHost
  }
}

GVariant* watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                           gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(name, "RegisteredStatusNotifierItems") == 0) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    // Built from the live list at each read, so it agrees with the signals sent so far.
    for (const auto& i : d.items) g_variant_builder_add(&b, "s", item_key(i).c_str());
    return g_variant_builder_end(&b);
  }
  // The watcher can be present without a host that shows the items. Tests switch this flag to act
  // out a desktop that has lost its tray.
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(d.tray_host);
  return g_variant_new_int32(0);  // ProtocolVersion
}

// Records what the program sends with Notify and answers as a notification service would. The
// replaced id and the timeout are not read, so a notification meant to replace another is added as
// a new one with a new id.
void notifications_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr, *entry = nullptr;
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 2, "&s", &icon);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    Notification n{app, summary, body, icon};
    GVariant* actions = g_variant_get_child_value(params, 5);
    // The array belongs to this function but its strings belong to `actions`. Hence g_free on the
    // array alone, and the variant is released after the strings have been used.
    const gchar** list = g_variant_get_strv(actions, nullptr);
    for (auto** a = list; *a; ++a) n.actions.emplace_back(*a);
    g_free(list);
    g_variant_unref(actions);
    GVariant* hints = g_variant_get_child_value(params, 6);
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) n.desktop_entry = entry;
    g_variant_unref(hints);
    // Ids follow the position in the list: with two recorded, the next is 3. Counting starts at 1
    // because the notification interface does not use 0 as an id.
    n.id = static_cast<std::uint32_t>(d.notifications.size() + 1);
    d.notifications.push_back(n);
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", n.id));
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    // A client may leave out its buttons when the service does not announce "actions", and then
    // invoke_action would have nothing to answer to.
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "rolodeck-e2e", "Rolodeck tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(call, nullptr);  // CloseNotification
  }
}

// Keeps the arguments of ShowItems and gives the other file manager methods a plain empty reply.
void file_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* call, gpointer data) {
  auto& d = *static_cast<Desktop*>(data);
  if (std::strcmp(method, "ShowItems") == 0) {
    GVariant* uris = g_variant_get_child_value(params, 0);
    const gchar** list = g_variant_get_strv(uris, nullptr);
    // Each call adds one list of addresses here and one startup id below, so the same index in
    // both vectors belongs to the same call. Both must be extended together.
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

// Puts one object on the bus and stores its registration id for disconnect_desktop. The handlers
// get the address of `d`, so the Desktop must not be moved or destroyed while it is registered. An
// id of 0 means failure.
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
  // The registration holds its own reference to the interface description, so the parsed node can
  // be released on both outcomes.
  g_dbus_node_info_unref(info);
  if (id == 0) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected(std::string("register ") + path + ": " + text);
  }
  return {};
}

// Takes a well-known name and waits until the bus confirms it. Callers register the object first,
// so a client that sees the name appear finds the object behind it. `owned` is written through its
// address later too, when the name is lost, and must live as long as the ownership.
Status own(Desktop& d, const char* name, guint& owner, bool& owned) {
  // Without queueing, a name that is already taken fails here instead of being handed over at some
  // later time.
  owner = g_bus_own_name_on_connection(
      d.bus, name, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<bool*>(p) = true; },
      [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<bool*>(p) = false; }, &owned, nullptr);
  // The confirmation arrives through the main context, so this has to be a pumping wait.
  if (!wait_until([&] { return owned; }, 5s)) return std::unexpected(std::string("could not own ") + name);
  return {};
}

// Calls the program's side of the bus and blocks for up to 5 seconds. The harness's own handlers
// do not run meanwhile, so a call the program makes to them is answered afterwards. `params` is
// consumed, the reply belongs to the caller, and `error_text` is written just on failure.
GVariant* call(Desktop& d, const TrayItem& item, const std::string& path, const char* iface, const char* method,
               GVariant* params, const char* reply_type, std::string* error_text) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(d.bus, item.bus.c_str(), path.c_str(), iface, method, params,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                  nullptr, &error);
  if (!reply && error_text) *error_text = std::string(method) + ": " + error->message;
  if (error) g_error_free(error);
  return reply;
}

// Accepts plain strings and object paths, as the item's Menu property is a path while the others
// are strings. A different type or a null gives "", so a malformed property shows up as an empty
// value instead of a GLib critical.
std::string string_of(GVariant* v) {
  if (!v) return "";
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(v, nullptr);
  return "";
}

// Turns one node of a GetLayout reply into a MenuEntry and recurses into its children. Properties
// that the program does not send leave the member's default, which matters because dbusmenu allows
// default values to be omitted.
MenuEntry parse_entry(GVariant* node) {  // (ia{sv}av)
  MenuEntry e;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &e.id, &props, &children);
  GVariantIter it;
  g_variant_iter_init(&it, props);
  const gchar* key;
  GVariant* value;
  // The key is borrowed from the dictionary, but `value` is a new reference and has to be released
  // in each round.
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
  // Each child is packed in a variant; the "v" format unpacks it, so `value` has the same shape as
  // `node` and can be passed straight on.
  while (g_variant_iter_next(&it, "v", &value)) {
    e.children.push_back(parse_entry(value));
    g_variant_unref(value);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return e;
}

}  // namespace

// Opens a private connection to the test's own bus, not the one GLib shares within a process, so
// disconnect_desktop can close it and a later session can use another address.
Status connect_desktop(Desktop& d, const std::string& address) {
  GError* error = nullptr;
  d.bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!d.bus) {
    std::string text = error->message;
    g_error_free(error);
    return std::unexpected("bus: " + text);
  }
  // The bus is stopped and started during the tests; with this off, losing it does not end the
  // test program as well.
  g_dbus_connection_set_exit_on_close(d.bus, FALSE);
  return {};
}

// The flag changes before the signal goes out, so a program that reads the property on hearing it
// gets the new value. The flush returns once the signal has left the process.
void register_tray_host(Desktop& d) {
  d.tray_host = true;
  g_dbus_connection_emit_signal(d.bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierHostRegistered", nullptr, nullptr);
  g_dbus_connection_flush_sync(d.bus, nullptr, nullptr);
}

// Makes the tray host disappear while the watcher stays. With `tell` false nothing is sent, and
// the program can learn of it just by reading the property again; with `tell` true a
// PropertiesChanged signal carries the new value.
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

// Shares its order with the other own_ functions: the object first, then the name. If the name
// cannot be had, the object id is already in `d`, so disconnect_desktop removes it.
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

Status own_file_manager(Desktop& d) {
  static const GDBusInterfaceVTable vtable{file_manager_call, nullptr, nullptr, {}};
  if (auto r = register_object(d, kFileManagerXml, "/org/freedesktop/FileManager1", vtable, d.files_object); !r)
    return r;
  return own(d, "org.freedesktop.FileManager1", d.files_owner, d.files_owned);
}

// Acts out a click on a notification's button or body. The activation token goes first so that the
// program has it when the action arrives, and the closing signal goes last, since a program may
// forget the notification on receiving it.
void invoke_action(Desktop& d, const Notification& n, const std::string& key) {
  const char* path = "/org/freedesktop/Notifications";
  const char* iface = "org.freedesktop.Notifications";
  // Derived from the id, so 3 gives "e2e-activation-3". The browser script notes the token it was
  // started with, which lets a test follow it from the click to the opened page.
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

void portal_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer p) {
  const gchar *ns = nullptr, *key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  // ReadOne is the single method described, so the method name needs no test. Settings other than
  // the colour scheme get the error a program must be ready for on a real desktop.
  if (g_strcmp0(ns, "org.freedesktop.appearance") != 0 || g_strcmp0(key, "color-scheme") != 0)
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
  auto* d = static_cast<Desktop*>(p);
  // The reply is a variant holding an unsigned integer. The value is read from `d` at each call,
  // so a change made by a test shows in the next read, without a signal.
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", g_variant_new_uint32(d->colour_scheme)));
}
}  // namespace

// The value is stored before the name is taken, because the program may ask as soon as the name
// appears.
Status own_appearance_portal(Desktop& d, guint32 colour_scheme) {
  d.colour_scheme = colour_scheme;
  static const GDBusInterfaceVTable vtable{portal_call, nullptr, nullptr, {}};
  if (auto r = register_object(d, kPortalXml, "/org/freedesktop/portal/desktop", vtable, d.portal_object); !r) return r;
  return own(d, "org.freedesktop.portal.Desktop", d.portal_owner, d.portal_owned);
}

// Can be called on a Desktop that was not connected or is already closed. The name watches go
// first, so that closing the connection does not bring handlers for vanished items.
void disconnect_desktop(Desktop& d) {
  if (!d.bus) return;
  for (auto& [name, id] : d.name_watches) g_bus_unwatch_name(id);
  d.name_watches.clear();
  for (guint owner : {d.watcher_owner, d.notify_owner, d.portal_owner, d.files_owner})
    if (owner) g_bus_unown_name(owner);
  for (guint object : {d.watcher_object, d.notify_object, d.portal_object, d.files_object})
    if (object) g_dbus_connection_unregister_object(d.bus, object);
  g_dbus_connection_close_sync(d.bus, nullptr, nullptr);
  g_object_unref(d.bus);
  // Delivers callbacks that are still queued while `d` and its flags are intact. The reset that
  // follows also clears the recorded items, events and notifications, so tests must read them
  // before this.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  d = Desktop{};
}

// Reads the item's properties in one call, as a tray would when it draws the item. Empty means
// that the program did not answer or refused; a property it did not send keeps the default in
// ItemProps.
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
      // The null pointers skip the tooltip's icon name and pictures. The type was checked above,
      // since g_variant_get demands an exact match.
      g_variant_get(value, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, &body);
      p.tooltip_title = title;
      p.tooltip_body = body;
    } else if (k == "IconPixmap" && g_variant_is_of_type(value, G_VARIANT_TYPE("a(iiay)"))) {
      GVariantIter icons;
      g_variant_iter_init(&icons, value);
      gint w, h;
      GVariant* bytes;
      while (g_variant_iter_next(&icons, "(ii@ay)", &w, &h, &bytes)) {
        // Keeps the picture with the largest area. Offered 22x22, 48x48 and 32x32, it takes 484,
        // then 2304, and passes over 1024. Between equal areas the later one wins.
        if (w * h >= p.icon_width * p.icon_height) {
          p.icon_width = w;
          p.icon_height = h;
          p.icon_bytes = g_variant_get_size(bytes);
          auto* data = static_cast<const std::uint8_t*>(g_variant_get_data(bytes));
          // The pixels are copied because the data pointer is good just until `bytes` is released.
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

// Sends what a tray sends for a primary click on the item. Success means that the call was
// answered; a test still has to wait for the window to react.
Status activate(Desktop& d, const TrayItem& item, int x, int y) {
  std::string error;
  GVariant* reply = call(d, item, item.path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y),
                         nullptr, &error);
  if (!reply) return std::unexpected(error);
  g_variant_unref(reply);
  return {};
}

std::expected<MenuEntry, std::string> read_menu(Desktop& d, const TrayItem& item, const std::string& menu_path) {
  // A tray host announces the menu before showing it; the answer does not matter.
  if (GVariant* r = call(d, item, menu_path, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr,
                         nullptr))
    g_variant_unref(r);
  std::string error;
  // An empty list of property names asks for all of them. The call starts at the root entry, 0,
  // and the depth of -1 sets no limit, so one reply holds the whole menu.
  const gchar* none[] = {nullptr};
  GVariant* reply = call(d, item, menu_path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii^as)", 0, -1, none), "(u(ia{sv}av))", &error);
  if (!reply) return std::unexpected(error);
  // Child 0 of the reply is the layout's revision, and child 1 the root node.
  GVariant* root = g_variant_get_child_value(reply, 1);
  MenuEntry menu = parse_entry(root);
  g_variant_unref(root);
  g_variant_unref(reply);
  return menu;
}

// `id` must come from a recent read_menu, as the program may number its entries anew when it
// rebuilds the menu. The time is in milliseconds, cut to its low 32 bits because the interface has
// room for no more. Callers wait for the effect separately.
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

// Searches depth first, with the entry itself before its children, so the first of several equal
// labels in menu order is found. The pointer leads into `root` and is good as long as that menu
// is.
const MenuEntry* find_entry(const MenuEntry& root, const std::string& label) {
  if (root.label == label) return &root;
  for (const auto& c : root.children)
    if (const MenuEntry* found = find_entry(c, label)) return found;
  return nullptr;
}

// Describes the visible top-level entries as text that a test can compare. A disabled checkmark
// entry "Mute" with state 1 becomes "Mute [x] (disabled)"; other toggle types get no mark.
// Submenus appear by their label alone.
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

// ---------------------------------------------------------------- the stand-in web app

std::vector<Request> read_requests(const fs::path& log) {
  // The whole log is read at each call, so the result is in log order and grows from call to call.
  std::vector<Request> out;
  std::istringstream in(read_file(log));
  for (std::string line; std::getline(in, line);) {
    // The last argument turns exceptions off; a line that does not parse comes back as discarded.
    // Missing fields get the defaults given below.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded()) continue;  // a line still being written
    out.push_back({j.value("time", 0.0), j.value("method", ""), j.value("host", ""), j.value("path", ""),
                   j.value("query", ""), j.value("cookie", ""), j.value("user_agent", "")});
  }
  return out;
}

// Uses the system clock, not the steady one that the timeouts use, because its value can be
// compared with times noted by other processes.
double wall_time() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// True if the cookie was sent with a value that is not empty. The leading "; " makes the first
// cookie look like the others and keeps "sid" from matching inside "xsid".
bool has_cookie(const Request& r, std::string_view name) {
  std::string cookies = "; " + r.cookie;
  auto at = cookies.find("; " + std::string(name) + "=");
  if (at == std::string::npos) return false;
  // Skips "; ", the name and "=". With "a=1; sid=xyz" and the name "sid", the match is at 5, so
  // the value starts at 5 + 3 + 3 = 11, the "x".
  auto value = at + 3 + name.size();
  return value < cookies.size() && cookies[value] != ';';
}

// ---------------------------------------------------------------- a session

namespace {

Status make_home(Session& s) {
  // mkdtemp writes the random part over the X's, so the template must be a writable buffer, and
  // the same string then holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "rolodeck-e2e.XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(std::string("mkdtemp: ") + std::strerror(errno));
  s.root = tmpl;
  s.home = s.root / "home";
  s.data_home = s.home / ".local/share";
  s.config_home = s.home / ".config";
  s.cache_home = s.home / ".cache";
  s.runtime = s.root / "runtime";
  s.downloads = s.home / "Downloads-e2e";  // not $HOME/Downloads: the XDG setting must win
  s.releases = s.root / "releases";
  std::error_code ec;
  for (const auto& p : {s.data_home, s.config_home, s.cache_home, s.runtime, s.downloads, s.releases})
    fs::create_directories(p, ec);
  if (ec) return std::unexpected("mkdir: " + ec.message());
  // The runtime directory will hold the bus socket; the XDG rules want it open to its owner alone.
  fs::permissions(s.runtime, fs::perms::owner_all, ec);
  write_text(s.config_home / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Downloads-e2e\"\n");
  // The desktop's default browser: a script that notes the address it was given.
  fs::path browser = s.root / "browser.sh";
  // Each start adds one line to either file. The token line is written even when there is no
  // token, so line n of one file belongs to line n of the other.
  write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + s.browser_log().string() +
                          "'\nprintf '%s\\n' \"${XDG_ACTIVATION_TOKEN:-}\" >> '" + s.browser_tokens().string() + "'\n");
  fs::permissions(browser, fs::perms::owner_all, ec);
  fs::create_directories(s.data_home / "applications", ec);
  // Makes the script known to the desktop as an application for the types listed. The program
  // finds this entry through XDG_DATA_HOME, which program_env points here, and the defaults in
  // mimeapps.list name it.
  write_text(s.data_home / "applications" / "e2e-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser.string() +
                 " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                 "x-scheme-handler/tel;application/pdf;inode/directory;\nNoDisplay=true\n");
  // The same script plays the mail program and the phone.
  write_text(s.config_home / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
             "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/mailto=e2e-browser.desktop\n"
             "x-scheme-handler/tel=e2e-browser.desktop\n"
             // ... and the document viewer and the file manager.
             "application/pdf=e2e-browser.desktop\ninode/directory=e2e-browser.desktop\n");
  if (ec) return std::unexpected("home: " + ec.message());
  return {};
}

// Lets the server choose a free display number and report it on descriptor 3. That line serves
// both as the number and as the sign that the server accepts clients, so there is no need to poll.
Status start_xvfb(Session& s) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  auto pid = spawn({"Xvfb", "-displayfd", "3", "-screen", "0",
                    std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24", "-nolisten", "tcp",
                    "-noreset"},
                   {"PATH=/usr/bin:/bin"}, s.root / "xvfb.log", fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  // Stored before the wait, so that stop_session can end the server even if it does not report in
  // time.
  s.xvfb = *pid;
  auto number = read_line(fds[0], 15s);
  ::close(fds[0]);
  if (!number) return std::unexpected("Xvfb did not start (" + read_file(s.root / "xvfb.log") + ")");
  s.display = ":" + *number;
  ::setenv("DISPLAY", s.display.c_str(), 1);  // for xdotool, xwininfo, xprop, import
  display_session_started();
  return {};
}

Status start_openbox(Session& s) {
  auto pid = spawn({"openbox", "--sm-disable"},
                   {"PATH=/usr/bin:/bin", "DISPLAY=" + s.display, "HOME=" + s.home.string()}, s.root / "openbox.log");
  if (!pid) return std::unexpected(pid.error());
  s.openbox = *pid;
  // A window manager that follows the usual hints sets this property on the root window once it is
  // in charge. Windows mapped before that would not be managed.
  if (!wait_until([] { return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") !=
                              std::string::npos; },
                  15s, 100ms))
    return std::unexpected("openbox did not start (" + read_file(s.root / "openbox.log") + ")");
  return {};
}

// A session bus with no service activation: the test is the whole desktop.
Status start_dbus(Session& s) {
  fs::path config = s.root / "bus.conf";
  // The harness claims the watcher, notification, portal and file manager names on this bus, so
  // the policy has to let names be owned. The socket lies in the session's runtime directory,
  // which keeps it apart from a real desktop's bus.
  write_text(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                 (s.runtime / "bus").string() +
                 "</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                 "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                 "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected("pipe: " + std::string(std::strerror(errno)));
  auto pid = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=3"},
                   {"PATH=/usr/bin:/bin"}, s.root / "dbus.log", fds[1]);
  ::close(fds[1]);
  if (!pid) {
    ::close(fds[0]);
    return std::unexpected(pid.error());
  }
  s.dbus = *pid;
  auto address = read_line(fds[0], 15s);
  ::close(fds[0]);
  if (!address) return std::unexpected("dbus-daemon did not start (" + read_file(s.root / "dbus.log") + ")");
  // Taken as the daemon printed it. The harness's environment gets it too, for tools started with
  // run(), while the program receives it through program_env.
  s.bus_address = *address;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", s.bus_address.c_str(), 1);
  return {};
}

}  // namespace

// Can also be called in the middle of a session, after stop_stand_in, to bring the server back.
// The arguments kept in `s` and the same log path make the restarted server behave like the first
// one.
Status start_stand_in(Session& s) {
  const char* tls = std::getenv("E2E_TLS_DIR");
  if (!tls) return std::unexpected("E2E_TLS_DIR is not set");
  std::vector<std::string> argv = {E2E_STAND_IN, "--cert", std::string(tls) + "/server.crt",
                                   "--key", std::string(tls) + "/server.key", "--log", s.request_log().string(),
                                   "--files", s.releases.string()};
  argv.insert(argv.end(), s.stand_in_args.begin(), s.stand_in_args.end());
  auto pid = spawn(argv, {"PATH=/usr/bin:/bin"}, s.root / "stand-in.log");
  if (!pid) return std::unexpected(pid.error());
  s.stand_in = *pid;
  // The server counts as started when port 443 accepts a connection, not when the process exists.
  if (!wait_until([] { return port_open(443); }, 10s))
    return std::unexpected("stand-in did not start (" + read_file(s.root / "stand-in.log") + ")");
  return {};
}

void stop_stand_in(Session& s) {
  stop_process(s.stand_in, 3s);
  s.stand_in = -1;
  // Waits until the port refuses connections, so that a test can count on being offline, and a
  // restart does not take the old listener for the new one.
  wait_until([] { return !port_open(443); }, 5s);
}


// Each process id is stored in `s` as soon as it is known, so after a failure half-way the caller
// can still use stop_session to clear up what was started.
Status start_session(Session& s, const SessionOptions& options) {
  if (!std::getenv("E2E_SANDBOX"))
    return std::unexpected("not in the sandbox: run through tests/e2e/sandbox.sh (as root)");
  // Must be set before the steps below run, as start_stand_in reads these arguments.
  if (options.slow_script.count() > 0)
    s.stand_in_args = {"--slow-script", std::to_string(options.slow_script.count())};
  if (wl::active()) {
    for (auto step : {make_home, wl::start, start_dbus, start_stand_in})
      if (auto r = step(s); !r) return r;
  } else {
    // The order matters: the home comes first because the other steps write their logs and
    // settings below it, and the window manager needs the display. A failing step ends the
    // sequence.
    for (auto step : {make_home, start_xvfb, start_openbox, start_dbus, start_stand_in})
      if (auto r = step(s); !r) return r;
  }
  if (auto r = connect_desktop(s.desktop, s.bus_address); !r) return r;
  // Set before the watcher takes its name, so the first read of the property already gives the
  // right answer.
  s.desktop.tray_host = options.tray_host;
  if (options.watcher)
    if (auto r = own_watcher(s.desktop); !r) return r;
  if (options.notifications)
    if (auto r = own_notifications(s.desktop); !r) return r;
  return {};
}

// The program goes first, while its display, bus and server still exist, so that it can close as
// it would on a real desktop. The harness then leaves the bus before the daemon is stopped.
void stop_session(Session& s, bool keep_files) {
  stop_process(s.app);
  s.app = -1;
  disconnect_desktop(s.desktop);
  if (wl::active()) wl::stop(s);
  display_session_ended();
  // Clients end before what they depend on: the window manager before the X server. Ids that are
  // not positive are passed over by stop_process, which covers processes that were not started.
  for (pid_t* p : {&s.stand_in, &s.dbus, &s.openbox, &s.xvfb}) {
    stop_process(*p, 3s);
    *p = -1;
  }
  // Copies from launch() that were not waited for.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::error_code ec;
  // The root is empty if the home was not created. Keeping the files leaves the logs for a look at
  // a failed test.
  if (!keep_files && !s.root.empty()) fs::remove_all(s.root, ec);
}

// E2E_ROLODECK_BIN runs the suite against another build of the program (an
// older commit, a sanitizer build).
fs::path program_path() {
  const char* other = std::getenv("E2E_ROLODECK_BIN");
  return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(ROLODECK_BIN);
}

// The program's complete environment, as spawn adds nothing of its own. Settings from the machine
// running the tests therefore do not reach it unless they are named here.
std::vector<std::string> program_env(const Session& s) {
  std::vector<std::string> env = {
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "HOME=" + s.home.string(),
      "USER=root",
      "LANG=C.UTF-8",
      "XDG_DATA_HOME=" + s.data_home.string(),
      "XDG_CONFIG_HOME=" + s.config_home.string(),
      "XDG_CACHE_HOME=" + s.cache_home.string(),
      "XDG_RUNTIME_DIR=" + s.runtime.string(),
      wl::active() ? "WAYLAND_DISPLAY=" + s.display : "DISPLAY=" + s.display,
      "DBUS_SESSION_BUS_ADDRESS=" + s.bus_address,
      "NO_AT_BRIDGE=1",  // no accessibility bus on this desktop
  };
  if (wl::active()) env.push_back("GDK_BACKEND=wayland");
  // A sanitizer build of the program reads its options from these.
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  // An extra entry takes the place of one of the same name ("LANG=de_DE.UTF-8").
  for (const auto& extra : s.program_env_extra) {
    // The "=" is part of the prefix, so "LANG=de_DE.UTF-8" removes "LANG=C.UTF-8" but would leave
    // "LANGUAGE=..." alone. An extra entry must contain a "=".
    auto name = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(extra);
  }
  return env;
}

// Starts a copy of the program without making it the session's main one, which suits second
// launches that hand over to the first. The counter goes up first, so the logs are numbered from 1
// and each start has its own.
std::expected<pid_t, std::string> launch(Session& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn(argv, program_env(s), s.app_log(++s.launches));
}

// Reads the actions of the installed desktop entry, so that tests start the program with the
// arguments a desktop would use. The result maps an action's name to its arguments without the
// program itself.
std::map<std::string, std::vector<std::string>> desktop_actions() {
  std::map<std::string, std::vector<std::string>> actions;
  std::istringstream entry(read_file(E2E_DESKTOP_FILE));
  std::string line, group;
  const std::string prefix = "[Desktop Action ";
  while (std::getline(entry, line)) {
    // Takes the name out of the heading: "[Desktop Action quit]" has 21 characters and the prefix
    // 16, so 21 - 16 - 1 = 4 characters remain, "quit". Another heading clears the group, and its
    // lines are skipped.
    if (line.starts_with("[")) group = line.starts_with(prefix) ? line.substr(prefix.size(), line.size() - prefix.size() - 1) : "";
    if (group.empty() || !line.starts_with("Exec=")) continue;
    // Splits at white space alone; quotes in an Exec line have no special meaning here.
    std::istringstream words(line.substr(5));
    std::vector<std::string> argv{std::istream_iterator<std::string>(words), {}};
    if (!argv.empty() && argv.front() == "rolodeck") actions[group] = {argv.begin() + 1, argv.end()};
  }
  return actions;
}

std::string desktop_entry_value(const std::string& key) {
  std::istringstream entry(read_file(E2E_DESKTOP_FILE));
  std::string line, group;
  while (std::getline(entry, line)) {
    if (line.starts_with("[")) group = line;
    // Looks in the main group alone, since action groups have keys such as Name too. With "=" in
    // the comparison, a translated "Name[de]" does not match "Name".
    if (group == "[Desktop Entry]" && line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

// As launch, but the process becomes the session's program: window searches, quit_from_tray_menu
// and stop_session refer to `s.app`. If the start fails, the earlier id is kept.
std::expected<pid_t, std::string> start_app(Session& s, const std::vector<std::string>& args) {
  auto pid = launch(s, args);
  if (pid) s.app = *pid;
  return pid;
}

// The log of the latest launch, which after a second launch() is not that of `s.app`. Empty before
// the first start.
std::string app_log(const Session& s) { return s.launches ? read_file(s.app_log(s.launches)) : ""; }

// Several windows of the program can carry this title, so the one with the largest area is taken.
// A window that disappears between the search and the query is left out.
std::optional<XWindow> main_window(const Session& s) {
  std::optional<XWindow> best;
  for (const auto& id : find_windows("^Rolodeck$", s.app))
    if (auto w = window_info(id); w && (!best || w->width * w->height > best->width * best->height)) best = w;
  return best;
}

// A window that exists but is hidden also counts; wait_mapped tells the two apart.
std::optional<XWindow> wait_main_window(const Session& s, milliseconds timeout) {
  std::optional<XWindow> found;
  wait_until([&] { return (found = main_window(s)).has_value(); }, timeout, 200ms);
  return found;
}

std::optional<XWindow> wait_mapped(const Session& s, bool mapped, milliseconds timeout) {
  std::optional<XWindow> found;
  wait_until([&] { return (found = main_window(s)) && found->viewable == mapped; }, timeout, 100ms);
  // Checked again because after a timeout `found` holds the last look, which may have the other
  // state. Waiting for a hidden window needs one that still exists; a destroyed window gives
  // nothing.
  return found && found->viewable == mapped ? found : std::nullopt;
}

// Compares each look at the window with the one before, to wait out moves and animations. It takes
// at least two looks in a row that found the window, and a look that finds none starts the
// comparison over.
std::optional<XWindow> wait_at_rest(const Session& s,
                                    const std::function<bool(const XWindow& now, const XWindow& before)>& at_rest,
                                    milliseconds timeout) {
  std::optional<XWindow> w, before;
  auto there = [&] { return w && before && at_rest(*w, *before); };
  wait_until([&] {
    before = w;
    w = main_window(s);
    return there();
  }, timeout);
  return there() ? w : std::nullopt;
}

// Gives the newest item, at once if one is already registered.
std::optional<TrayItem> wait_tray_item(Session& s, milliseconds timeout) {
  if (!wait_until([&] { return !s.desktop.items.empty(); }, timeout)) return std::nullopt;
  return s.desktop.items.back();
}

std::expected<MenuEntry, std::string> tray_menu(Session& s) {
  if (s.desktop.items.empty()) return std::unexpected("no tray item registered");
  TrayItem item = s.desktop.items.back();
  auto props = read_item(s.desktop, item);
  if (!props) return std::unexpected("cannot read the tray item's properties");
  return read_menu(s.desktop, item, props->menu);
}

Status choose(Session& s, const std::string& label) {
  // The menu is fetched afresh so that the id is current. `entry` points into `menu`, which has to
  // stay alive until the click is sent.
  auto menu = tray_menu(s);
  if (!menu) return std::unexpected(menu.error());
  const MenuEntry* entry = find_entry(*menu, label);
  if (!entry) return std::unexpected("no menu entry \"" + label + "\"");
  TrayItem item = s.desktop.items.back();
  auto props = read_item(s.desktop, item);
  if (!props) return std::unexpected("cannot read the tray item's properties");
  return click_menu(s.desktop, item, props->menu, entry->id);
}

// Ends the program as a user would and checks that it leaves nothing in the tray.
Status quit_from_tray_menu(Session& s) {
  if (!wait_tray_item(s)) return std::unexpected("no tray item");
  auto menu = tray_menu(s);
  if (!menu) return std::unexpected(menu.error());
  // Takes the last visible entry as Quit, whatever language its label is in. This works because
  // the outline of a plain, enabled entry is exactly its label, which choose then looks up.
  if (auto st = choose(s, menu_outline(*menu).back()); !st) return st;
  if (!wait_exit(s.app, 15s)) return std::unexpected("the program did not end after Quit");
  // The process is reaped, so its id is forgotten here; stop_session would otherwise signal a
  // number that may belong to another process.
  s.app = -1;
  // The item goes when the bus reports that its owner has left, which can come a little after the
  // exit.
  if (!wait_until([&] { return s.desktop.items.empty(); }, 5s)) return std::unexpected("the tray item stayed");
  return {};
}

std::vector<std::string> opened_urls(const Session& s) {
  std::vector<std::string> out;
  std::istringstream in(read_file(s.browser_log()));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Gives the oldest request in the log that fits, including those made before this call. A caller
// that needs a new one has to tell them apart in `match`.
std::optional<Request> wait_request(const Session& s, const std::function<bool(const Request&)>& match,
                                    milliseconds timeout) {
  std::optional<Request> found;
  wait_until(
      [&] {
        for (const auto& r : read_requests(s.request_log()))
          if (match(r)) {
            found = r;
            return true;
          }
        return false;
      },
      timeout, 100ms);
  return found;
}

// Judges by a single pixel of the screenshot, so the window must be uncovered at that spot.
bool bar_shown(const Screen& screen, const XWindow& w) {
  // Left of the buttons, a few rows down: the bar's ground in either scheme.
  std::uint32_t c = screen.at(w.x + 10, w.y + 10);
  return near_colour(c, 0x121212) || near_colour(c, 0xf5f5f7);
}

// Measures how far below the window's top the page begins, by looking for the coloured status area
// that the page draws at a known place. Nothing is returned while the bar or the page is not drawn
// yet, so callers poll it.
std::optional<int> page_offset(const XWindow& w) {
  auto screen = capture();
  // Measured only under a drawn bar: the page is where it stays from then on.
  if (!screen || !bar_shown(*screen, w)) return std::nullopt;
  int x = w.x + page::kStatus.x + 8;
  // Searches downwards, no further than 300 rows or the window's end. With the window at 100, the
  // colour first met at 166 and a status area at 20 within the page, the offset is 166 - 100 - 20
  // = 46.
  for (int y = w.y; y < w.y + 300 && y < w.y + w.height; ++y) {
    std::uint32_t c = screen->at(x, y);
    if (near_colour(c, page::kSignedInColour) || near_colour(c, page::kSignedOutColour))
      return y - w.y - page::kStatus.y;
  }
  return std::nullopt;
}

// Lists the clicks that the page reported to the server, for the message of a failed test: it
// shows whether a click was lost or landed elsewhere.
std::string presses(const Session& s) {
  std::string out;
  for (const auto& r : read_requests(s.request_log())) {
    if (r.path != "/press") continue;
    auto param = [&](const std::string& key) {
      // The added "&" lets the first parameter match like the rest and keeps "x" from matching
      // inside "max". It also shifts positions by one, so `at` is where the key starts in the
      // query itself: in "x=5&y=7", "y" is found at 4 and its value starts at 4 + 1 + 1 = 6.
      auto at = ("&" + r.query).find("&" + key + "=");
      if (at == std::string::npos) return std::string();
      auto from = at + key.size() + 1, to = r.query.find('&', from);
      return r.query.substr(from, to == std::string::npos ? std::string::npos : to - from);
    };
    out += param("x") + "," + param("y") + " on " + param("target") + "\n";
  }
  return out.empty() ? "no press reached the page\n" : out;
}

// Clicks a place given in page coordinates, once the page is drawn and its offset can be measured.
// True means that the click was sent; whether the page got it is seen from the request log.
bool click_page(const XWindow& w, const page::Box& b, milliseconds timeout) {
  std::optional<int> offset;
  if (!wait_until([&] { return (offset = page_offset(w)).has_value(); }, timeout, 200ms)) return false;
  // Page to screen: the window's position plus the offset plus the place within the page. With the
  // window at y 60, an offset of 46 and 30 from the box, the click goes to 136.
  click(w.x + b.cx(), w.y + *offset + b.cy());
  return true;
}

}  // namespace e2e
