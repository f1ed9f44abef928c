#include "updates/messages.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"

#include <cstdio>

namespace rolodeck::updates {

void log(const std::string& line) { std::fprintf(stderr, "[updater] %s\n", line.c_str()); }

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

}  // namespace rolodeck::updates
