// `make demo`: the real program on a private desktop against the stand-in web
// app, with a screenshot every few seconds, then a clean quit. Runs inside
// tests/sandbox/sandbox.sh (demo.sh sees to that).
//
//   e2e_demo OUTPUT_FOLDER
#include <signal.h>

#include <cstdio>

#include "harness.hpp"

using namespace e2e;

namespace {

void shot(const fs::path& folder, int& n, const std::string& what) {
  char name[64];
  std::snprintf(name, sizeof name, "%02d-%s.png", ++n, what.c_str());
  fs::path file = screenshot(folder / name);
  std::printf("[demo] %s\n", file.empty() ? ("could not save " + what).c_str() : file.c_str());
  std::fflush(stdout);
}

// Quit from the tray menu when the program offers one, else an exit request.
void quit(Session& s) {
  if (!s.desktop.items.empty()) {
    const TrayItem item = s.desktop.items.back();
    if (auto props = read_item(s.desktop, item))
      if (auto menu = read_menu(s.desktop, item, props->menu))
        if (const MenuEntry* entry = find_entry(*menu, "Quit"))
          if (click_menu(s.desktop, item, props->menu, entry->id)) {
            std::printf("[demo] chose Quit in the tray menu\n");
            return;
          }
  }
  std::printf("[demo] sent SIGTERM\n");
  ::kill(s.app, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  fs::path folder = argv[1];
  Session s;
  if (auto st = start_session(s); !st) {
    std::fprintf(stderr, "[demo] %s\n", st.error().c_str());
    stop_session(s);
    return 1;
  }
  int n = 0, status = 1;
  if (auto pid = start_app(s); !pid) {
    std::fprintf(stderr, "[demo] %s\n", pid.error().c_str());
  } else if (auto w = wait_mapped(s, true, 30s); !w) {
    std::fprintf(stderr, "[demo] the window did not appear; program output:\n%s", app_log(s).c_str());
  } else {
    std::printf("[demo] Rolodeck is up: window %dx%d at %d,%d\n", w->width, w->height, w->x, w->y);
    wait_request(s, [](const Request& r) { return r.path == "/contacts"; }, 20s);
    settle(3s);
    shot(folder, n, "contacts");
    // Sign in through the account provider's frame, then look around.
    click_page(*w, page::kSignInButton);
    settle(4s);
    shot(folder, n, "signed-in");
    click_page(*w, page::kDownloadLink);
    settle(4s);
    shot(folder, n, "after-download");
    settle(4s);
    shot(folder, n, "later");
    for (const auto& note : s.desktop.notifications)
      std::printf("[demo] notification: %s / %s\n", note.summary.c_str(), note.body.c_str());
    quit(s);
    auto exit = wait_exit(s.app, 15s);
    status = exit.value_or(-1);
    std::printf("[demo] Rolodeck ended with status %s\n", exit ? std::to_string(*exit).c_str() : "none (stopped)");
    s.app = exit ? -1 : s.app;
  }
  stop_session(s);
  return status == 0 ? 0 : 1;
}
