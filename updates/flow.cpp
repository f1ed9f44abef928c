#include "updates/flow.hpp"

#include <malloc.h>
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "updates/attempt.hpp"
#include "updates/install.hpp"

namespace rolodeck::updates {

namespace {

constexpr std::chrono::seconds pause_between_checks = std::chrono::hours(24);

std::string display_name(shell::App app) {
  if (auto state = shell::state<tray::TrayShellState>(app)) return state->name;
  return shell::product_name(app);
}

void log(const std::string& line) { std::fprintf(stderr, "[updater] %s\n", line.c_str()); }

// The web view follows the desktop's proxy settings; the feed and the
// installer go the same way. The first proxy libcurl can speak is taken;
// "direct://" means none, also when the environment names one.
std::optional<std::string> proxy_from_desktop(const std::string& url) {
  auto proxies = shell::proxies_for(url);
  if (!proxies) {
    log("no proxy settings for " + url + " (" + proxies.error() + "); libcurl's own rule applies");
    return std::nullopt;
  }
  for (const auto& proxy : *proxies) {
    if (proxy == "direct://") return std::string();
    auto scheme = parse_url(proxy);
    if (!scheme) continue;
    for (const char* known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"})
      if (*scheme == known) return proxy;
  }
  return std::nullopt;
}

std::expected<Updater, std::string> obtain_updater(shell::App app) {
  auto registration = shell::state<UpdaterRegistration>(app);
  if (!registration) return std::unexpected(std::string("the updater is not registered"));
  auto updater = make_updater(registration->settings, shell::version(app));
  if (!updater) return updater;
  updater->fetch = registration->fetch;
  updater->ca_file = registration->ca_file;
  updater->proxy_for = proxy_from_desktop;
  return updater;
}

// A check's TLS set-up (the CA bundle, the handshake) leaves a few megabytes
// free in its thread's heap. Nothing reuses them before the next check, a day
// later or never: hand them back to the system.
void give_back_free_heap() { ::malloc_trim(0); }

// Waits `pause` on a clock that keeps counting while the machine sleeps
// (CLOCK_BOOTTIME): a laptop that sleeps every night still checks once a day,
// and a check that came due during a suspend starts as the machine wakes (the
// kernel fires an expired boot-time timer on resume). The steady clock of an
// ordinary sleep stops during a suspend.
void wait_counting_suspend(std::chrono::seconds pause) {
  int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC);
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(pause.count());
  if (fd < 0 || ::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(pause);
    return;
  }
  std::uint64_t expirations = 0;
  while (::read(fd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// One check at a time: a second one would download the same installer again
// beside the first. Managed state; both members are guarded by `mutex`, so a
// request that joins a running check and that check's end cannot cross: the
// request is either seen by the end (and answered in a box) or comes after it
// (and runs its own check).
struct CheckGate {
  std::mutex mutex;
  bool running = false;
  bool answer_user = false;  // the running check reports its outcome in a box
};

bool begin_check(CheckGate& gate, bool interactive) {
  std::lock_guard lock(gate.mutex);
  if (gate.running) {
    gate.answer_user = gate.answer_user || interactive;
    return false;
  }
  gate.running = true;
  gate.answer_user = interactive;
  return true;
}

bool answers_user(CheckGate& gate) {
  std::lock_guard lock(gate.mutex);
  return gate.answer_user;
}

// Ends the running check; gives whether its outcome goes into a box.
bool end_check(CheckGate& gate) {
  std::lock_guard lock(gate.mutex);
  gate.running = false;
  return std::exchange(gate.answer_user, false);
}

struct Box {
  std::string title;
  std::string text;
};

// The check itself; gives the box that tells its outcome, shown by the caller
// when the check answers the user.
std::optional<Box> check_and_install(shell::App app, CheckGate& gate, bool interactive) {
  const std::string name = display_name(app);
  auto updater = obtain_updater(app);
  if (!updater) {
    log("unavailable: " + updater.error());
    emit_update_status(app, "error", updater.error());
    return Box{name + " — Check for Updates", "Could not check for updates.\n\n" + updater.error()};
  }
  if (interactive) emit_update_status(app, "checking", std::nullopt);

  auto found = check_for_update(*updater);
  if (!found) {
    log("check failed: " + found.error());
    emit_update_status(app, "error", found.error());
    return Box{name + " — Check for Updates", "Could not check for updates.\n\n" + found.error()};
  }
  const std::string current = to_string(updater->current);
  if (!*found) {
    emit_update_status(app, "uptodate", current);
    return Box{name + " — Up to Date", "You're running the latest version (" + current + ")."};
  }

  const PendingUpdate& update = **found;
  auto data_dir = shell::app_data_dir(app);
  // An installer that failed (authorisation cancelled, no administrator, apt
  // busy) starts the program again at the old version: without this, every
  // start would hand the same release over again. The user's own request
  // still may.
  if (!answers_user(gate) && data_dir) {
    if (auto last = load_attempt(*data_dir); last && silent_retry_blocked(*last, update.version, current, wall_clock_now())) {
      log("not installing " + update.version + " again: it was handed to the installer " +
          std::to_string((wall_clock_now() - last->at) / 60) + " min ago and " + current +
          " still runs; a silent check tries again 24 hours after that attempt");
      emit_update_status(app, "available", update.version);
      return std::nullopt;
    }
  }

  log("found " + current + " -> " + update.version + ", downloading…");
  if (answers_user(gate)) {
    show_update_message(app, name + " — Update Available",
                        "Version " + update.version + " is available (you have " + current +
                            ").\n\nDownloading and installing…");
  } else {
    emit_update_status(app, "available", update.version);
  }

  auto install_failed = [&](const std::string& error) {
    log("install failed: " + error);
    emit_update_status(app, "error", error);
    return Box{name + " — Update Failed", "Could not install the update.\n\n" + error};
  };
  auto prepared = fetch_installer(*updater, update);
  if (!prepared) return install_failed(prepared.error());

  // Only now is the program leaving: until here closing the window hides it
  // as always. The sign-in is saved as it is at the hand-off; the hook stays
  // stored for a later Quit.
  tray::set_quit_flag(app, true);
  tray::run_before_quit_hook(app, false);
  if (data_dir) {
    if (auto saved = save_attempt(*data_dir, {update.version, current, wall_clock_now()}); !saved)
      log("cannot record the installation attempt: " + saved.error());
  }
  auto handed = hand_off(app, *updater, *prepared);
  if (handed) return std::nullopt;  // the process has ended (or, under test, the hand-off was recorded)

  if (data_dir) forget_attempt(*data_dir);
  tray::set_quit_flag(app, false);
  return install_failed(handed.error());
}

// What the last hand-off left: the version it meant to install and whether
// that is the one now running.
void report_last_attempt(shell::App app) {
  auto data_dir = shell::app_data_dir(app);
  if (!data_dir) return;
  auto last = load_attempt(*data_dir);
  if (!last) return;
  auto current = parse_version(shell::version(app));
  auto wanted = parse_version(last->version);
  if (current && wanted && compare(*current, *wanted) == 0) {
    log("now running " + last->version + ", installed by the update from " + last->from);
    forget_attempt(*data_dir);
  } else if (current && to_string(*current) == last->from) {
    log("the update to " + last->version + " did not install; still running " + last->from);
  } else {
    forget_attempt(*data_dir);  // another version was installed since
  }
}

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
  auto gate = shell::state_or_make<CheckGate>(app);
  if (!begin_check(*gate, interactive)) {
    if (interactive) {
      log("a check is already under way; it will answer this request");
      show_update_message(app, display_name(app) + " — Check for Updates",
                          "A check for updates is already under way. Its result will be shown when it ends.");
    } else {
      log("a check is already under way; this silent one is left out");
    }
    return;
  }
  auto box = check_and_install(app, *gate, interactive);
  if (end_check(*gate) && box) show_update_message(app, box->title, box->text);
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
  report_last_attempt(app);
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
        wait_counting_suspend(pause_between_checks);  // from the end of the check, not on a clock
      }
    }).detach();
  } catch (const std::system_error&) {
    // The menu's Check for Updates still works.
  }
}

}  // namespace rolodeck::updates
