#include "shell/fake/world.hpp"

#include <cstdlib>
#include <thread>

namespace shell {

using namespace fake::detail;

// ---------------------------------------------------------------- application

Result<App> build(Builder builder, AppContext context) {
  record("build");
  if (auto f = failure("build")) return fail(*f);
  AppCore* old = nullptr;
  {
    Lock lock(world().mutex);
    old = world().core.get();
  }
  if (old != nullptr) shell::close(old);  // a new application is a new program: the old one ends first
  Lock lock(world().mutex);
  auto& w = world();
  if (w.core) w.retired.push_back(std::move(w.core));
  w.core = std::make_unique<AppCore>();
  w.builder = std::move(builder);
  w.context = std::move(context);
  w.main_thread = std::this_thread::get_id();
  return App{w.core.get()};
}

// As the real backend, without the help text: --help and --version end the
// start with 0, an option that is not known with 1.
std::optional<int> read_command_line(const AppContext& context, const std::vector<CommandLineOption>& options) {
  record("read_command_line");
  bool answer = false;
  for (const auto& arg : context.args) {
    if (arg == "--") break;
    if (!arg.starts_with("-") || arg == "-") continue;
    bool known = arg == "--help" || arg == "-h" || arg == "--version";
    answer = answer || known;
    for (const auto& o : options) known = known || arg == "--" + o.name;
    if (!known) return 1;
  }
  if (answer) return 0;
  return std::nullopt;
}

int run(App app, std::function<void(App, ExitRequest&)> on_exit_requested) {
  record("run");
  std::function<Status(App)> setup;
  {
    Lock lock(world().mutex);
    world().on_exit_requested = std::move(on_exit_requested);
    setup = world().builder.setup;
  }
  if (setup) {
    auto st = setup(app);
    if (!st) return 101;
  }
  fake::pump();
  Lock lock(world().mutex);
  return world().exit_code.value_or(-1);
}

// As the real backend: on the main thread the request is handled at once,
// from any other thread it is handed to the main thread and handled there later.
void exit(App app, int code) {
  if (!current(app)) return;
  record("exit " + std::to_string(code));
  if (on_main_thread(app)) {
    fake::fire_exit_request(code);
    return;
  }
  Lock lock(world().mutex);
  world().queue.push_back([code] { fake::fire_exit_request(code); });
}

void startup_complete(App app) {
  if (current(app)) record("startup_complete");
}

Status run_on_main(App app, std::function<void()> task) {
  auto st = call(app, "run_on_main");
  if (!st) return st;
  Lock lock(world().mutex);
  world().queue.push_back(std::move(task));
  return {};
}

bool on_main_thread(App) {
  Lock lock(world().mutex);
  return std::this_thread::get_id() == world().main_thread;
}

const std::vector<std::string>& args(App) {
  Lock lock(world().mutex);
  return world().context.args;
}

std::string product_name(App) {
  Lock lock(world().mutex);
  return world().context.product_name;
}

std::string version(App) {
  Lock lock(world().mutex);
  return world().context.version;
}

std::optional<Icon> default_window_icon(App) {
  Lock lock(world().mutex);
  return world().context.default_window_icon;
}

Result<std::filesystem::path> app_data_dir(App) {
  if (auto f = failure("app_data_dir")) return fail(*f);
  const char* home = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base = home != nullptr && *home != '\0' ? home : "/tmp/fake-data";
  Lock lock(world().mutex);
  return base / (world().context.identifier.empty() ? "app.test" : world().context.identifier);
}

}  // namespace shell
