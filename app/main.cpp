// Rolodeck: the iCloud contacts web app in a window of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/runner.hpp"
#include "config/build_config.hpp"
#include "shell/common/i18n.hpp"

int main(int argc, char** argv) {
  // The user's language before any text is made (the pages, --help).
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  shell::i18n::set_up(shell::i18n::locale_dir(ec ? std::filesystem::path(argv[0]) : self));
  rolodeck::app::WebAppSpec spec{std::string(rolodeck::config::product_name),
                                 std::string(rolodeck::config::start_url)};
  auto context = rolodeck::app::build_context_on_big_stack(std::vector<std::string>(argv + 1, argv + argc));
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return rolodeck::app::cannot_start_status;
  }
  int status = rolodeck::app::run(std::move(spec), std::move(*context));
  // Detached workers (the cookie poll, a save that lost the race with Quit)
  // may still be running: leave without destroying the globals under them.
  // Everything worth keeping is on disk by the time the loop ends.
  std::fflush(nullptr);
  std::_Exit(status);
}
