/*
 * Stands in for the tray and the desktop services in tests: instead of acting on the system, the
 * functions note in the shared world what was asked. The usual path is to record the call, return
 * an injected failure if there is one, and only then lock the world and change its state.
 * Callbacks given here are stored, not called.
 */
#include "shell/fake/world.hpp"

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- tray

Result<TrayIcon> create_tray(App app, TrayConfig config) {
  auto st = call(app, "create_tray", config.id);
  if (!st) return fail(st.error());
  Lock lock(world().mutex);
  TrayIcon t{world().next_id++};
  fake::TrayRecord rec;
  rec.tray = t;
  // Copied before config is moved from below. This is the menu that set_tray_menu() replaces; the
  // one inside config stays as created.
  rec.menu = config.menu;
  rec.config = std::move(config);
  world().trays[t.id] = std::move(rec);
  return t;
}

std::optional<TrayIcon> tray_by_id(App app, const std::string& id) {
  if (!current(app)) return std::nullopt;
  Lock lock(world().mutex);
  // A hidden tray is still found, since hide_tray() only sets a flag.
  for (auto& [key, rec] : world().trays)
    if (rec.config.id == id) return rec.tray;
  return std::nullopt;
}

Status set_tray_menu(App app, TrayIcon t, std::vector<MenuItem> menu) {
  auto st = call(app, "set_tray_menu");
  if (!st) return st;
  Lock lock(world().mutex);
  auto it = world().trays.find(t.id);
  if (it == world().trays.end()) return fail("tray not found");
  it->second.menu = std::move(menu);
  return {};
}

Status hide_tray(App app, TrayIcon t) {
  auto st = call(app, "hide_tray");
  if (!st) return st;
  Lock lock(world().mutex);
  auto it = world().trays.find(t.id);
  if (it == world().trays.end()) return fail("tray not found");
  it->second.hidden = true;
  return {};
}

Status recheck_tray_host(App app, TrayIcon t, bool on) {
  auto st = call(app, "recheck_tray_host", on ? "on" : "off");
  if (!st) return st;
  Lock lock(world().mutex);
  auto it = world().trays.find(t.id);
  if (it == world().trays.end()) return fail("tray not found");
  it->second.rechecking = on;
  return {};
}

// ---------------------------------------------------------------- facilities

Status open_url(App app, const std::string& url) {
  auto st = call(app, "open_url", url);
  if (!st) return st;
  auto scheme = url.substr(0, url.find(':'));
  if (scheme != "http" && scheme != "https" && scheme != "mailto" && scheme != "tel")
    return fail("open_url: scheme not allowed");
  Lock lock(world().mutex);
  world().opened.push_back(url);
  return {};
}

Status notify(App app, const std::string& title, const std::string& body, std::vector<NotificationAction> actions) {
  auto st = call(app, "notify", title);
  if (!st) return st;
  Lock lock(world().mutex);
  fake::Notification note{title, body};
  // The note keeps only the labels, taken before actions is moved from. The full actions go into a
  // second list in step with notifications, so the two pushes must stay together: entry n of one
  // belongs to entry n of the other.
  for (const auto& a : actions) note.actions.push_back(a.label);
  world().notifications.push_back(std::move(note));
  world().notification_actions.push_back(std::move(actions));
  return {};
}

Status open_file(App app, const std::filesystem::path& path) { return call(app, "open_file", path.string()); }

Status show_in_folder(App app, const std::vector<std::filesystem::path>& files) {
  std::string args;
  // Joins the paths with single spaces, so /a and /b are recorded as show_in_folder /a /b.
  for (const auto& f : files) args += (args.empty() ? "" : " ") + f.string();
  return call(app, "show_in_folder", args);
}

Status autostart_enable(App app) {
  auto st = call(app, "autostart_enable");
  if (!st) return st;
  Lock lock(world().mutex);
  world().autostart = true;
  return {};
}

Status autostart_disable(App app) {
  auto st = call(app, "autostart_disable");
  if (!st) return st;
  Lock lock(world().mutex);
  world().autostart = false;
  return {};
}

Status message_box(App app, const std::string& title, const std::string& text) {
  auto st = call(app, "message_box", title);
  if (!st) return st;
  Lock lock(world().mutex);
  world().boxes.emplace_back(title, text);
  return {};
}

Status question_box(App app, const std::string& title, const std::string& text, const std::string& yes,
                    const std::string& no, std::function<void(bool)> answered) {
  auto st = call(app, "question_box", title);
  if (!st) return st;
  Lock lock(world().mutex);
  // Returns without waiting for a choice; the callback is kept beside the question it belongs to.
  world().questions.push_back({fake::Question{title, text, yes, no}, std::move(answered)});
  return {};
}

Result<std::vector<std::string>> proxies_for(const std::string& url) {
  // There is no application handle, so record() and failure() are used directly in place of
  // call(). The url only shows in the record and does not influence the list returned.
  record("proxies_for " + url);
  if (auto f = failure("proxies_for")) return fail(*f);
  Lock lock(world().mutex);
  return world().proxies;
}

void on_resume(App app, std::function<void()> fn) {
  (void)app;
  Lock lock(world().mutex);
  world().resume_callbacks.push_back(std::move(fn));
}

Status spawn_detached(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  // No application handle: a process is started for the whole program.
  record("spawn_detached " + line);
  if (auto f = failure("spawn_detached")) return fail(*f);
  Lock lock(world().mutex);
  world().spawned.push_back(argv);
  return {};
}

Result<std::vector<std::string>> restart_command(App app) {
  auto st = call(app, "restart_command");
  if (!st) return fail(st.error());
  std::error_code ec;  // the test program stands for the program
  std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe", ec).string()};
  Lock lock(world().mutex);
  // The program comes first, then the context's arguments: with --x as the one argument, the
  // result is the executable path followed by --x.
  argv.insert(argv.end(), world().context.args.begin(), world().context.args.end());
  return argv;
}

Status spawn_after_exit(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) line += (line.empty() ? "" : " ") + a;
  record("spawn_after_exit " + line);
  if (auto f = failure("spawn_after_exit")) return fail(*f);
  Lock lock(world().mutex);
  world().spawned_after_exit.push_back(argv);
  return {};
}

void exit_process(App, int code) {
  record("exit_process " + std::to_string(code));
  Lock lock(world().mutex);
  // Only the code is noted and the test process runs on, so control returns to the caller; a
  // second call overwrites the first code.
  world().process_exit = code;
}

Status show_fatal_error(App app, const std::string& title, const std::string& text) {
  auto st = call(app, "show_fatal_error", title);
  if (!st) return st;
  Lock lock(world().mutex);
  world().fatal_errors.emplace_back(title, text);
  return {};
}

Result<std::filesystem::path> downloads_dir() {
  record("downloads_dir");
  Lock lock(world().mutex);
  if (!world().downloads) return fail("no download folder");
  return *world().downloads;
}

}  // namespace shell
