#include "updates/flow.hpp"

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <thread>

#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "updates/install.hpp"

namespace rolodeck::updates {

namespace {

constexpr auto pause_between_checks = std::chrono::hours(24);

std::string display_name(shell::App app) {
  if (auto state = shell::state<tray::TrayShellState>(app)) return state->name;
  return shell::product_name(app);
}

void log(const std::string& line) { std::fprintf(stderr, "[updater] %s\n", line.c_str()); }

std::expected<Updater, std::string> obtain_updater(shell::App app) {
  auto registration = shell::state<UpdaterRegistration>(app);
  if (!registration) return std::unexpected(std::string("the updater is not registered"));
  auto updater = make_updater(registration->settings, shell::version(app));
  if (!updater) return updater;
  updater->fetch = registration->fetch;
  updater->ca_file = registration->ca_file;
  return updater;
}

// A check's TLS set-up (the CA bundle, the handshake) leaves a few megabytes
// free in its thread's heap. Nothing reuses them before the next check, a day
// later or never: hand them back to the system.
void give_back_free_heap() { ::malloc_trim(0); }

}  // namespace

void register_updater(shell::App app, UpdaterRegistration registration) {
  shell::manage(app, std::make_shared<UpdaterRegistration>(std::move(registration)));
}

void show_update_message(shell::App app, const std::string& title, const std::string& text) {
  // On the main thread message_box shows the box at once; the flow goes on
  // without learning when it is closed. A loop that is gone shows nothing.
  (void)shell::run_on_main(app, [app, title, text] { (void)shell::message_box(app, title, text); });
}

void emit_update_status(shell::App app, const std::string& status, const std::optional<std::string>& detail) {
  nlohmann::ordered_json payload;
  payload["status"] = status;
  payload["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  shell::emit(app, "updater:status", payload);
}

void run_update_check(shell::App app, bool interactive) {
  const std::string name = display_name(app);
  auto updater = obtain_updater(app);
  if (!updater) {
    log("unavailable: " + updater.error());
    if (interactive) show_update_message(app, name + " — Check for Updates", "Could not check for updates.\n\n" + updater.error());
    emit_update_status(app, "error", updater.error());
    return;
  }
  if (interactive) emit_update_status(app, "checking", std::nullopt);

  auto found = check_for_update(*updater);
  if (!found) {
    log("check failed: " + found.error());
    if (interactive) show_update_message(app, name + " — Check for Updates", "Could not check for updates.\n\n" + found.error());
    emit_update_status(app, "error", found.error());
    return;
  }
  const std::string current = to_string(updater->current);
  if (!*found) {
    if (interactive) show_update_message(app, name + " — Up to Date", "You're running the latest version (" + current + ").");
    emit_update_status(app, "uptodate", current);
    return;
  }

  const PendingUpdate& update = **found;
  log("found " + current + " -> " + update.version + ", downloading…");
  if (interactive) {
    show_update_message(app, name + " — Update Available",
                        "Version " + update.version + " is available (you have " + current +
                            ").\n\nDownloading and installing…");
  } else {
    emit_update_status(app, "available", update.version);
  }

  // From here the window and exit handlers treat the program as leaving, and
  // the sign-in is saved; the hook stays stored for a later Quit.
  tray::set_quit_flag(app, true);
  tray::run_before_quit_hook(app, false);
  auto installed = download_and_install(app, *updater, update);
  if (installed) return;  // the process has ended (or, under test, the hand-off was recorded)

  tray::set_quit_flag(app, false);
  log("install failed: " + installed.error());
  if (interactive) show_update_message(app, name + " — Update Failed", "Could not install the update.\n\n" + installed.error());
  emit_update_status(app, "error", installed.error());
}

void start_interactive_update_check(shell::App app) {
  try {
    std::thread([app] {
      pthread_setname_np(pthread_self(), "update-check");
      run_update_check(app, true);
      give_back_free_heap();
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the click does nothing, as when the runtime is gone.
  }
}

void start_background_update_checker(shell::App app) {
  if (!shell::state<UpdaterRegistration>(app)) {
    // Nothing will ever be registered later: report once, here, and keep no
    // thread that would outlive the application it points at.
    run_update_check(app, false);
    return;
  }
  try {
    std::thread([app] {
      pthread_setname_np(pthread_self(), "updater");
      while (true) {
        run_update_check(app, false);
        give_back_free_heap();
        std::this_thread::sleep_for(pause_between_checks);  // from the end of the check, not on a clock
      }
    }).detach();
  } catch (const std::system_error&) {
    // The menu's Check for Updates still works.
  }
}

}  // namespace rolodeck::updates
