#include "app/runner.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/embedded.hpp"
#include "app/local_pages.hpp"
#include "app/window_icon.hpp"
#include "config/build_config.hpp"
#include "tray/quit.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_place.hpp"
#include "tray/window_state.hpp"
#include "updates/temp_folders.hpp"
#include "webhost/cookies/session.hpp"
#include "webhost/hooks.hpp"
#include "webhost/main_window.hpp"
#include "shell/app.hpp"
#include "webhost/offline.hpp"

namespace rolodeck::app {

namespace {

// The exit-time save's once-flag, per application.
struct ExitSave {
  std::atomic<bool> started{false};
};

}  // namespace

bool exit_save_started(shell::App app) {
  auto save = shell::state<ExitSave>(app);
  return save && save->started.load();
}

std::expected<shell::AppContext, std::string> build_context(std::vector<std::string> args) {
  shell::AppContext ctx;
  ctx.product_name = config::product_name;
  ctx.version = config::version;
  ctx.identifier = config::identifier;
  ctx.args = std::move(args);
  ctx.local_page_html = translated_page(embedded::index_html);
  ctx.offline_page_html = translated_page(embedded::offline_html);
  const auto& px = embedded::window_icon_rgba;
  if (sizeof px != 32 * 32 * 4) return std::unexpected("window icon: expected 32x32 RGBA pixels");
  ctx.default_window_icon = shell::Icon{32, 32, std::vector<std::uint8_t>(std::begin(px), std::end(px))};
  return ctx;
}

namespace {

struct ContextJob {
  std::vector<std::string> args;
  std::expected<shell::AppContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  job->result = build_context(std::move(job->args));
  if (!job->result) job->result = std::unexpected("failed to create the generated application context: " + job->result.error());
  return nullptr;
}

}  // namespace

// The context gets an 8 MiB stack whatever the platform gives its main thread
// (Windows 1 MiB, Linux 8 MiB already): one short thread, joined at once.
std::expected<shell::AppContext, std::string> build_context_on_big_stack(std::vector<std::string> args) {
  ContextJob job{std::move(args)};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

namespace {

// The writer's own failures are logged and told as they happen; this says
// only that the end did not wait for the last one.
void flush_settings_at_end(shell::App app) {
  if (auto state = shell::state<settings::SettingsState>(app); state && !settings::flush_settings(*state))
    std::fprintf(stderr, "[settings] the last change was not written before the end\n");
}

// The exit request's save, a chain on the main loop: the window's place,
// settings.json, the sign-in, then the exit. Each disk write goes to a worker
// and each wait has its bound (tray/quit.hpp, webhost/cookies/session.hpp).
void save_then_exit(shell::App app) {
  tray::set_quit_flag(app, true);
  tray::remember_window_place(app);
  tray::flush_settings_then(app, [app](bool written) {
    if (!written) std::fprintf(stderr, "[settings] the last change was not written before the end\n");
    cookies::persist_main_cookies(app, [app] {
      tray::ending_saved(app);
      shell::exit(app, 0);
    });
  });
}

}  // namespace

void on_exit_requested(shell::App app, shell::ExitRequest& request) {
  // A Quit or an earlier exit request is still saving: this request waits for
  // that one's own exit rather than ending the process in the middle.
  if (tray::ending_in_progress(app)) {
    request.prevent = true;
    return;
  }
  if (tray::quit_flag(app)) return;
  if (shell::state_or_make<ExitSave>(app)->started.exchange(true)) return;
  // With the quit flag clear nobody else ends the program; without the tray
  // shell's state (set-up failed) there is nothing to claim and the once-flag
  // alone lets the second request through.
  (void)tray::claim_ending(app);
  request.prevent = true;
  // Exit requests come on the main thread (signals, the session's end, exit());
  // one from elsewhere is handed there, and goes through when the loop takes
  // no task any more.
  if (shell::on_main_thread(app)) return save_then_exit(app);
  if (!shell::run_on_main(app, [app] { save_then_exit(app); })) request.prevent = false;
}

void connect_updater(shell::App app, updates::UpdaterRegistration registration) {
  registration.hooks.display_name = [app] {
    if (auto state = shell::state<tray::TrayShellState>(app)) return state->name;
    return shell::product_name(app);
  };
  registration.hooks.leaving = [app](std::function<void()> done) {
    tray::set_quit_flag(app, true);
    tray::run_before_quit_hook(app, false, std::move(done));  // the hook stays stored for a later Quit
  };
  registration.hooks.staying = [app] { tray::set_quit_flag(app, false); };
  updates::register_updater(app, std::move(registration));
  tray::change_tray_hooks(app, [app](tray::TrayHooks& hooks) {
    hooks.created = [app] { updates::start_background_update_checker(app); };
    hooks.check_updates = [app] { updates::start_interactive_update_check(app); };
  });
  webhost::change_web_host_hooks(app, [app](webhost::WebHostHooks& hooks) {
    hooks.web_app_loaded = [app] { updates::web_app_loaded(app); };
  });
}

shell::Builder make_builder(WebAppSpec spec) {
  shell::Builder builder;
  tray::register_tray_shell(builder);
  builder.on_window_event = tray::on_window_event;
  builder.on_network_available = webhost::on_network_available;
  builder.setup = [spec](shell::App app) -> shell::Status {
    auto st = webhost::setup_main_window(app, spec.title, spec.start_url);
    if (!st) {
      std::fprintf(stderr, "Failed to setup app: %s\n", st.error().c_str());
      return st;
    }
    return {};
  };
  return builder;
}

int run(WebAppSpec spec, shell::AppContext context) {
  // --help, --version and a mistyped option end here, before the desktop is
  // needed: a terminal without a display gets its answer too.
  if (auto status = shell::read_command_line(context, tray::command_line_options())) return *status;
  // The updater's settings are checked before anything starts: an endpoint
  // that is not https is a broken build, not a failed check.
  auto updater = updates::settings_from_config();
  if (!updater) {
    std::fprintf(stderr, "error while building the application: %s\n", updater.error().c_str());
    return cannot_start_status;
  }
  updates::global_init();
  auto app = shell::build(make_builder(std::move(spec)), std::move(context));
  if (!app) {
    std::fprintf(stderr, "error while building the application: %s\n", app.error().c_str());
    return cannot_start_status;
  }
  updates::UpdaterRegistration registration;
  registration.settings = std::move(*updater);
  // The start's check waits for the web app's first page, ten seconds at most.
  registration.first_check_wait = std::chrono::seconds(10);
  connect_updater(*app, std::move(registration));
  int status = shell::run(*app, on_exit_requested);
  // The loop has ended; a change still with the settings writer is written
  // before the process does.
  flush_settings_at_end(*app);
  // An update download still under way (a Quit, a SIGTERM) takes its folder with it.
  updates::remove_folders_in_progress();
  return status;
}

}  // namespace rolodeck::app
