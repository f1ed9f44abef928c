#include "tray/notices.hpp"

namespace rolodeck::tray {

void tell_user(shell::App app, const std::string& text) {
  auto title = shell::product_name(app);
  if (shell::notify(app, title, text)) return;
  (void)shell::run_on_main(app, [app, title, text] { (void)shell::message_box(app, title, text); });
}

}  // namespace rolodeck::tray
