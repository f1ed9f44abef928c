/*
 * Sets up the tray's shared state, builds the icon and its menu, and turns clicks, menu choices
 * and second-launch requests into actions. set_up_tray_shell comes first, since the menu, the icon
 * and the ending look up the records it registers and give up without them. Choices from the menu
 * and from a launch both end in handle_menu_item, which shows the window, quits, flips the start
 * setting or calls a hook. The hooks sit in a record that is replaced whole, while the flag and
 * stage of the program's end are atomics, so they need no lock.
 */
#include "tray/tray_shell.hpp"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "shell/files.hpp"
#include "shell/common/i18n.hpp"
#include "tray/logon.hpp"
#include "tray/notices.hpp"
#include "tray/quit.hpp"
#include "tray/window_state.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"
#include "shell/tray.hpp"

namespace rolodeck::tray {

namespace fs = std::filesystem;

namespace {

constexpr const char* tray_id = "main-tray";
// Put before an extra item's own identifier so that it cannot be taken for a built-in one: an
// extra "quit" becomes "extra:quit".
constexpr std::string_view extra_prefix = "extra:";

std::unexpected<std::string> no_state() { return std::unexpected(std::string("tray shell is not set up")); }

// Falls back to the working directory, and to "." when even that cannot be read; the error_code
// form keeps current_path from throwing.
fs::path settings_folder(shell::App app) {
  if (auto dir = shell::app_data_dir(app)) return *dir;
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

shell::MenuItem item(std::string id, std::string text, bool enabled = true) {
  return {shell::MenuItemKind::Item, std::move(id), std::move(text), enabled, false};
}

shell::MenuItem check_item(std::string id, std::string text, bool checked) {
  return {shell::MenuItemKind::Check, std::move(id), std::move(text), true, checked};
}

shell::MenuItem separator() { return {shell::MenuItemKind::Separator, "", "", true, false}; }

void on_tray_event(shell::App app, const shell::TrayEvent& event) {
  if (event.button != shell::MouseButton::Left) return;
  // A click counts on its release, so the press and the release of one click do not both ask for
  // the window.
  bool left_release = event.kind == shell::TrayEventKind::Click && event.released;
  if (left_release || event.kind == shell::TrayEventKind::DoubleClick) request_show_main_window(app);
}

// Flips one flag under the settings lock and hands the change to the
// writer; gives the flag's new value.
bool toggle(settings::SettingsState& state, bool settings::PersistedSettings::*flag) {
  // One lock covers the flip, the queueing and the read for the return, so the value given back is
  // the one this call set. The caller must not hold settings_mutex already.
  std::lock_guard lock(state.settings_mutex);
  state.settings.*flag = !(state.settings.*flag);
  queue_settings_save(state);  // the change holds for this run whatever the write gives
  return state.settings.*flag;
}

}  // namespace

std::optional<TrayAction> tray_action(std::string_view identifier) {
  if (identifier == "refresh") return TrayAction::Refresh;
  if (identifier == "sign-out") return TrayAction::SignOut;
  return std::nullopt;
}

void change_tray_hooks(shell::App app, const std::function<void(TrayHooks&)>& change) {
  auto now = shell::state<TrayHooks>(app);
  // Starts from a copy of the present record, so hooks that `change` leaves alone survive. Two
  // changes at once would copy the same record and the later would drop the earlier one's work,
  // hence the rule about threads.
  auto fresh = now ? std::make_shared<TrayHooks>(*now) : std::make_shared<TrayHooks>();
  change(*fresh);
  shell::manage(app, fresh);
}

void tell_window_shown(shell::App app) {
  if (auto hooks = shell::state<TrayHooks>(app); hooks && hooks->window_shown) hooks->window_shown();
}

bool quit_flag(shell::App app) {
  auto flag = shell::state<QuitFlag>(app);
  return flag && flag->value.load();
}

void set_quit_flag(shell::App app, bool value) {
  if (auto flag = shell::state<QuitFlag>(app)) flag->value.store(value);
}

bool claim_ending(shell::App app) {
  auto flag = shell::state<QuitFlag>(app);
  if (!flag) return false;
  auto none = Ending::None;
  // Succeeds only from None. Saving and Exiting both refuse, so a Quit that comes after the save
  // is over cannot start a second ending either.
  return flag->ending.compare_exchange_strong(none, Ending::Saving);
}

void ending_saved(shell::App app) {
  if (auto flag = shell::state<QuitFlag>(app)) flag->ending.store(Ending::Exiting);
}

void release_ending(shell::App app) {
  if (auto flag = shell::state<QuitFlag>(app)) flag->ending.store(Ending::None);
}

bool ending_in_progress(shell::App app) {
  auto flag = shell::state<QuitFlag>(app);
  return flag && flag->ending.load() == Ending::Saving;
}

void register_tray_shell(shell::Builder& builder) {
  builder.single_instance = true;
  builder.on_second_launch = on_second_launch;
  for (const auto& option : launch_action_options()) builder.launch_actions.push_back(option.name);
  builder.on_launch_action = on_launch_action;
}

std::vector<shell::CommandLineOption> launch_action_options() {
  return {{"sign-out", _("Sign out in the running copy, as the tray menu's Sign Out")},
          {"check-for-updates", _("Check for updates in the running copy, as the tray menu's Check for Updates")},
          {"quit", _("Quit the running copy, as the tray menu's Quit")}};
}

// Maps a launch's request to the identifier of the menu item that does the same, so both run the
// same code. "sign-out" goes as "extra:sign-out" and reaches its hook even when the menu lists no
// such item. An unknown name is logged and nothing more.
void on_launch_action(shell::App app, const std::string& action) {
  std::fprintf(stderr, "[tray] a launch asked for %s\n", action.c_str());
  if (action == "quit") {
    handle_menu_item(app, "quit");
  } else if (action == "check-for-updates") {
    handle_menu_item(app, "check-updates");
  } else if (action == "sign-out") {
    handle_menu_item(app, std::string(extra_prefix) + "sign-out");
  }
}

// Loads the settings before registering anything, so a file that cannot be used leaves no
// half-made state behind the returned error.
std::expected<void, std::string> set_up_tray_shell(shell::App app, TrayShellOptions options) {
  fs::path folder = settings_folder(app);
  // Owner-only: the saved sign-in lives in the same folder. An error here is
  // left to load_settings to report.
  (void)shell::create_private_directories(folder);
  fs::path path = folder / options.settings_file_name;

  // Carries a save problem out of a load that otherwise succeeded: the start goes on, and the
  // message is told further down, once the states are registered.
  std::string unsaved;
  auto loaded = settings::load_settings(path, options.initial_settings, &unsaved);
  if (!loaded) {
    // The file is left as it is and the start stops; started from the
    // desktop's menu or at log-on, the user learns why only from this dialog.
    // Where it cannot be shown, the error returned here is still logged.
    (void)shell::show_fatal_error(
        app, options.name,
        shell::i18n::fill(_("%1$s cannot start: its settings file cannot be used.\n\n%2$s\n%3$s\n\nMove the file "
                            "away or mend it, then start %1$s again. Without the file %1$s starts with its default "
                            "settings."),
                          {options.name, path.string(), loaded.error()}));
    return std::unexpected(loaded.error());
  }

  auto stored = std::make_shared<settings::SettingsState>();
  stored->settings_path = std::move(path);
  stored->settings = std::move(*loaded);
  // Set before the state is registered, so whoever finds the writer through the application finds
  // it with its failure handler in place.
  stored->writer->on_failure = [app](const std::string& error) { tell_unsaved(app, error); };
  shell::manage(app, stored);
  auto state = std::make_shared<TrayShellState>();
  state->name = std::move(options.name);
  state->main_window_label = std::move(options.main_window_label);
  state->extra_menu_items = std::move(options.extra_menu_items);
  state->show_on_start = options.show_on_start;
  shell::manage(app, state);
  if (!unsaved.empty()) {
    std::fprintf(stderr, "[settings] save %s: %s; running with the default settings\n",
                 stored->settings_path.filename().c_str(), unsaved.c_str());
    // The same once-a-run notice the writer's handler uses: told here, a later failed write brings
    // up no second one.
    tell_unsaved(app, unsaved);
  }
  // Until this record exists claim_ending gives false, so quit_app does nothing.
  shell::manage(app, std::make_shared<QuitFlag>());
  return {};
}

std::expected<void, std::string> create_tray_icon(shell::App app, std::optional<std::string> tooltip) {
  auto state = shell::state<TrayShellState>(app);
  if (!state) return no_state();
  // The menu and the picture are made before the icon, so a failure in either returns with no icon
  // created.
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  auto icon = shell::default_window_icon(app);
  if (!icon) return std::unexpected(std::string("default window icon"));

  shell::TrayConfig config;
  config.id = tray_id;
  config.tooltip = tooltip ? std::move(*tooltip) : state->name;
  config.icon = std::move(*icon);
  config.menu = std::move(*menu);
  // The left button belongs to on_tray_event, which shows the window; opening the menu as well
  // would make one click do two things.
  config.menu_on_left_click = false;
  config.on_menu = handle_menu_item;
  config.on_event = on_tray_event;
  config.on_host_changed = on_tray_host_changed;
  auto tray = shell::create_tray(app, std::move(config));
  if (!tray) {
    on_tray_host_changed(app, false);  // no icon: the window must stay reachable
    return std::unexpected(tray.error());
  }
  if (auto hooks = shell::state<TrayHooks>(app); hooks && hooks->created) hooks->created();
  return {};
}

void recheck_tray_host(shell::App app, bool on) {
  auto tray = shell::tray_by_id(app, tray_id);
  if (!tray) return;
  if (auto st = shell::recheck_tray_host(app, *tray, on); !st)
    std::fprintf(stderr, "[tray] cannot ask for the panel again: %s\n", st.error().c_str());
}

// Takes its two locks one after the other, never together, and copies what it needs so that the
// texts are made with neither held. Without extras the menu has seven entries, separators
// included; two extras make it ten, as they bring a separator of their own.
std::expected<std::vector<shell::MenuItem>, std::string> build_tray_menu(shell::App app) {
  auto state = shell::state<TrayShellState>(app);
  auto stored = shell::state<settings::SettingsState>(app);
  if (!state || !stored) return no_state();
  bool start_minimised = false;
  {
    std::lock_guard lock(stored->settings_mutex);
    start_minimised = stored->settings.start_minimised;
  }
  MenuEntries extras;
  {
    std::lock_guard lock(state->extra_mutex);
    extras = state->extra_menu_items;
  }

  std::vector<shell::MenuItem> menu;
  menu.push_back(item("show", shell::i18n::fill(_("Show %s"), {state->name})));
  menu.push_back(separator());
  menu.push_back(check_item("start-minimised", _("Start Minimised"), start_minimised));
  if (!extras.empty()) menu.push_back(separator());
  for (const auto& [id, text] : extras) menu.push_back(item("extra:" + id, text));
  menu.push_back(separator());
  menu.push_back(item("check-updates", _("Check for Updates")));
  menu.push_back(item("version", shell::i18n::fill(_("Version %s"), {shell::version(app)}), /*enabled=*/false));
  menu.push_back(item("quit", _("Quit")));
  return menu;
}

std::expected<void, std::string> refresh_tray_menu(shell::App app) {
  auto menu = build_tray_menu(app);
  if (!menu) return std::unexpected(menu.error());
  auto tray = shell::tray_by_id(app, tray_id);
  // No icon is not a failure: there is no menu to replace, and create_tray_icon builds a current
  // one when it runs.
  if (!tray) return {};
  return shell::set_tray_menu(app, *tray, std::move(*menu));
}

void handle_menu_item(shell::App app, const std::string& id) {
  if (id == "show") {
    request_show_main_window(app);
  } else if (id == "quit") {
    quit_app(app);
  } else if (id == "start-minimised") {
    auto stored = shell::state<settings::SettingsState>(app);
    if (!stored) return;
    // The flip comes first because the steps after it read the setting again: sync_start_at_logon
    // for the log-on entry, refresh_tray_menu for the check mark. Both take settings_mutex
    // themselves, so toggle must have let it go by then.
    bool now = toggle(*stored, &settings::PersistedSettings::start_minimised);
    sync_start_at_logon(app);
    if (!now) request_show_main_window(app);
    // The menu shows the change; a failed write is told by the writer.
    if (auto st = refresh_tray_menu(app); !st) std::fprintf(stderr, "[tray] menu not updated: %s\n", st.error().c_str());
  } else if (id == "check-updates") {
    if (auto hooks = shell::state<TrayHooks>(app); hooks && hooks->check_updates) hooks->check_updates();
  } else if (id.starts_with(extra_prefix)) {
    // The prefix is taken off as often as it occurs, so an entry whose own identifier already
    // began with it still works: "extra:extra:refresh" gives "refresh". What tray_action does not
    // know is dropped without a word. `rest` only views `id`, which outlives it here.
    std::string_view rest = id;
    while (rest.starts_with(extra_prefix)) rest.remove_prefix(extra_prefix.size());
    auto action = tray_action(rest);
    if (auto hooks = shell::state<TrayHooks>(app); action && hooks && hooks->action) hooks->action(*action);
  }
}

void set_before_quit_hook(shell::App app, BeforeQuitWork hook) {
  auto state = shell::state<TrayShellState>(app);
  if (!state) return;
  // The new record is made before the lock and the old one let go after it, since destroying a
  // function also destroys what it captured, which may take time or come back for this lock. A
  // quit that has already picked up the old hook holds its own share and runs it to the end.
  auto fresh = std::make_shared<BeforeQuitWork>(std::move(hook));
  BeforeQuitHook old;
  {
    std::lock_guard lock(state->hook_mutex);
    old = std::exchange(state->before_quit_hook, std::move(fresh));
  }
  // `old` is released here, outside the lock.
}

}  // namespace rolodeck::tray
