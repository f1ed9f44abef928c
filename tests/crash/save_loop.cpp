// Saves settings.json and cookies.json through the program's own writers,
// over and over, until it is killed:
//
//   crash_save_loop DIR FIRST_GENERATION
//
// After each save that returned, it writes "s <gen>" or "c <gen>" on standard
// output, unbuffered, so its killer knows which saves were complete.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/crash/generations.hpp"

namespace {

void report(char file, std::uint64_t gen) {
  std::string line = std::string(1, file) + " " + std::to_string(gen) + "\n";
  if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_save_loop DIR FIRST_GENERATION\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  for (std::uint64_t gen = std::strtoull(argv[2], nullptr, 10);; ++gen) {
    if (auto ok = rolodeck::settings::save_settings(dir / "settings.json", crash::settings_for(gen)); !ok) {
      std::fprintf(stderr, "settings: %s\n", ok.error().c_str());
      return 1;
    }
    report('s', gen);
    if (auto ok = rolodeck::cookies::write_stored_cookies(dir / "cookies.json", crash::cookies_for(gen)); !ok) {
      std::fprintf(stderr, "cookies: %s\n", ok.error().c_str());
      return 1;
    }
    report('c', gen);
  }
}
