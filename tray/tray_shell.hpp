// The tray shell: its options and shared state, the quit flag, the tray icon
// and its menu, and the before-quit hook slot.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "settings/settings_state.hpp"
#include "shell/app.hpp"
#include "shell/tray.hpp"

namespace rolodeck::tray {

using MenuEntries = std::vector<std::pair<std::string, std::string>>;  // (identifier, text)

struct TrayShellOptions {
  std::string name = "App";
  std::string settings_file_name = "settings.json";
  MenuEntries extra_menu_items;
  std::string main_window_label = "main";
  std::map<std::string, nlohmann::json> initial_settings;
  bool show_on_start = true;
};

// What an extra menu item asks of the program, by its identifier: "refresh"
// and "sign-out".
enum class TrayAction { Refresh, SignOut };
std::optional<TrayAction> tray_action(std::string_view identifier);

// What the tray tells the rest of the program, set by the code that wires it
// together (change_tray_hooks); each is called on the main thread, or on the
// thread that shows the window, and may be left empty.
struct TrayHooks {
  std::function<void()> created;        // the icon is on the panel
  std::function<void()> check_updates;  // Check for Updates was chosen
  std::function<void(TrayAction)> action;
  std::function<void()> window_shown;   // the main window was shown
};

// Changes the application's hooks: a changed copy replaces the record, so a
// thread that is calling a hook meanwhile keeps the record it had. Main
// thread, or before the loop runs.
void change_tray_hooks(shell::App app, const std::function<void(TrayHooks&)>& change);
// Calls the window_shown hook (a page that waits for the user may act now).
void tell_window_shown(shell::App app);

// The host's last work before the process ends (it saves the sign-in). It
// runs on the main loop and calls `done` when it is over, from any thread;
// the end goes on without it after hook_time_limit (tray/quit.hpp).
using BeforeQuitWork = std::function<void(std::function<void()> done)>;
using BeforeQuitHook = std::shared_ptr<BeforeQuitWork>;

// Managed state, registered once by set_up_tray_shell (with the settings'
// own, settings::SettingsState). Two separate locks; no code holds two at
// once, nor one of them with the settings lock.
struct TrayShellState {
  std::string name;
  std::string main_window_label;

  std::mutex extra_mutex;
  MenuEntries extra_menu_items;

  std::mutex hook_mutex;
  BeforeQuitHook before_quit_hook;

  bool show_on_start = true;
};

// How far the program's end has come: the first Quit or exit request claims it
// and saves; later ones wait for that one's exit instead of cutting it short.
enum class Ending { None, Saving, Exiting };

// The quit flag and the ending, their own managed state.
struct QuitFlag {
  std::atomic<bool> value{false};
  std::atomic<Ending> ending{Ending::None};
};

// False when the state does not exist.
bool quit_flag(shell::App app);
// Does nothing when the state does not exist.
void set_quit_flag(shell::App app, bool value);

// Claims the ending for the caller's save: true for the first caller only
// (an atomic exchange, so two at once cannot both win). False without state.
bool claim_ending(shell::App app);
// The owner's save is over (or was given up): its own exit request goes ahead.
void ending_saved(shell::App app);
// The owner could not start its work: the ending is free again.
void release_ending(shell::App app);
// A claimed ending whose save still runs: exit requests wait for its exit.
bool ending_in_progress(shell::App app);

// Adds the tray shell's facilities and hooks to the builder.
void register_tray_shell(shell::Builder& builder);
// Reads settings.json and registers the settings' state and the tray's.
std::expected<void, std::string> set_up_tray_shell(shell::App app, TrayShellOptions options);
// Whether the tray icon asks the desktop again, every while, if a panel still
// shows it: on while the window waits in the tray.
void recheck_tray_host(shell::App app, bool on);
// Calls the created hook once the icon is on the panel.
std::expected<void, std::string> create_tray_icon(shell::App app, std::optional<std::string> tooltip);
std::expected<std::vector<shell::MenuItem>, std::string> build_tray_menu(shell::App app);
std::expected<void, std::string> refresh_tray_menu(shell::App app);
// Check for Updates and the extra items call their hooks; the tray knows no more of them.
void handle_menu_item(shell::App app, const std::string& id);
// What a launch can ask the running copy for ("--sign-out" and so on), the
// tray menu's items for desktops that show no tray: name, then --help's line.
std::vector<shell::CommandLineOption> launch_action_options();
// A launch asked for one of those; main thread.
void on_launch_action(shell::App app, const std::string& action);
void set_before_quit_hook(shell::App app, BeforeQuitWork hook);

}  // namespace rolodeck::tray
