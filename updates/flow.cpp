#include "updates/flow.hpp"

#include <malloc.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>


#include "shell/common/threads.hpp"
#include "shell/common/i18n.hpp"
#include "updates/attempt.hpp"
#include "updates/check_gate.hpp"
#include "updates/install.hpp"
#include "updates/proxy.hpp"
#include "shell/app.hpp"

namespace rolodeck::updates {

namespace {

std::string display_name(shell::App app) {
  if (auto registration = shell::state<UpdaterRegistration>(app); registration && registration->hooks.display_name)
    return registration->hooks.display_name();
  return shell::product_name(app);
}

void call_hook(shell::App app, std::function<void()> UpdaterHooks::*hook) {
  auto registration = shell::state<UpdaterRegistration>(app);
  if (registration && registration->hooks.*hook) (registration->hooks.*hook)();
}

// The program's last saves before the hand-off run on the main loop, each
// bounded there (settings.json and the before-quit hook, 5 seconds each); this
// thread waits for them, and goes on alone after this long should the loop
// not answer at all.
constexpr auto leaving_wait = std::chrono::seconds(12);

void leave(shell::App app) {
  auto registration = shell::state<UpdaterRegistration>(app);
  if (!registration || !registration->hooks.leaving) return;
  auto left = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  auto saved = left->get_future();
  registration->hooks.leaving([left, once] { std::call_once(*once, [&] { left->set_value(); }); });
  (void)saved.wait_for(leaving_wait);
}

std::expected<Updater, std::string> obtain_updater(shell::App app) {
  auto registration = shell::state<UpdaterRegistration>(app);
  if (!registration) return std::unexpected(std::string("the updater is not registered"));
  auto updater = make_updater(registration->settings, shell::version(app));
  if (!updater) return updater;
  updater->fetch = registration->fetch;
  updater->ca_file = registration->ca_file;
  updater->max_installer_bytes = registration->max_installer_bytes;
  updater->proxy_for = proxy_from_desktop;
  return updater;
}

// A check's TLS set-up (the CA bundle, the handshake) leaves a few megabytes
// free in its thread's heap. Nothing reuses them before the next check, a day
// later or never: hand them back to the system.
void give_back_free_heap() { ::malloc_trim(0); }

struct Box {
  std::string title;
  std::string text;
};

// The check itself; gives the box that tells its outcome, shown by the caller
// when the check answers the user.
std::optional<Box> check_and_install(shell::App app, CheckGate& gate) {
  const std::string name = display_name(app);
  auto updater = obtain_updater(app);
  if (!updater) {
    log("unavailable: " + updater.error());
    return Box{shell::i18n::fill(_("%s — Check for Updates"), {name}),
               shell::i18n::fill(_("Could not check for updates.\n\n%s"), {updater.error()})};
  }

  auto found = check_for_update(*updater);
  if (!found) {
    log("check failed: " + found.error());
    return Box{shell::i18n::fill(_("%s — Check for Updates"), {name}),
               shell::i18n::fill(_("Could not check for updates.\n\n%s"), {found.error()})};
  }
  const std::string current = to_string(updater->current);
  if (!*found) {
    return Box{shell::i18n::fill(_("%s — Up to Date"), {name}),
               shell::i18n::fill(_("You're running the latest version (%s)."), {current})};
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
      return std::nullopt;
    }
  }

  log("found " + current + " -> " + update.version + ", downloading…");
  if (answers_user(gate)) {
    show_update_message(app, shell::i18n::fill(_("%s — Update Available"), {name}),
                        shell::i18n::fill(_("Version %1$s is available (you have %2$s).\n\nDownloading and installing…"),
                                          {update.version, current}));
  }

  auto install_failed = [&](const std::string& error) {
    log("install failed: " + error);
    return Box{shell::i18n::fill(_("%s — Update Failed"), {name}),
               shell::i18n::fill(_("Could not install the update.\n\n%s"), {error})};
  };
  auto prepared = fetch_installer(*updater, update);
  if (!prepared) return install_failed(prepared.error());

  // Only now is the program leaving: until here closing the window hides it
  // as always. The sign-in is saved as it is at the hand-off; the hook stays
  // stored for a later Quit.
  leave(app);
  if (data_dir) {
    if (auto saved = save_attempt(*data_dir, {update.version, current, wall_clock_now()}); !saved)
      log("cannot record the installation attempt: " + saved.error());
  }
  auto handed = hand_off(app, *updater, *prepared);
  if (handed) return std::nullopt;  // the process has ended (or, under test, the hand-off was recorded)

  if (data_dir) forget_attempt(*data_dir);
  call_hook(app, &UpdaterHooks::staying);
  return install_failed(handed.error());
}

}  // namespace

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


void register_updater(shell::App app, UpdaterRegistration registration) {
  shell::manage(app, std::make_shared<UpdaterRegistration>(std::move(registration)));
}

void run_update_check(shell::App app, bool interactive) {
  auto gate = shell::state_or_make<CheckGate>(app);
  if (!begin_check(*gate, interactive)) {
    if (interactive) {
      log("a check is already under way; it will answer this request");
      show_update_message(app, shell::i18n::fill(_("%s — Check for Updates"), {display_name(app)}),
                          _("A check for updates is already under way. Its result will be shown when it ends."));
    } else {
      log("a check is already under way; this silent one is left out");
    }
    return;
  }
  auto box = check_and_install(app, *gate);
  if (end_check(*gate) && box) show_update_message(app, box->title, box->text);
  give_back_free_heap();
}

void start_interactive_update_check(shell::App app) {
  // The check holds the application: its end waits for the check, and a
  // check that starts after the end does nothing.
  bool started = shell::start_named_thread("update-check", [app] {
    if (auto hold = shell::hold(app)) run_update_check(app, true);
  });
  if (!started) log("no thread for the check; the click did nothing");
}

}  // namespace rolodeck::updates
