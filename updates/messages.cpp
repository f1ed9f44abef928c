#include "updates/messages.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"

#include <cstdio>

namespace rolodeck::updates {

void log(const std::string& line) { std::fprintf(stderr, "[updater] %s\n", line.c_str()); }

void show_update_message(shell::App app, const std::string& title, const std::string& text) {
  // On the main thread message_box shows the box at once; the flow goes on
  // without learning when it is closed. A loop that is gone (the program is
  // ending) shows nothing, and need not.
  (void)shell::run_on_main(app, [app, title, text] {
    if (auto st = shell::message_box(app, title, text); !st) log("cannot show \"" + title + "\": " + st.error());
  });
}

}  // namespace rolodeck::updates
