#include "tray/logon.hpp"

#include "tray/tray_shell.hpp"

namespace rolodeck::tray {

void sync_start_at_logon(shell::App app) {
  auto state = shell::state<settings::SettingsState>(app);
  if (!state) return;
  bool start_minimised = false;
  {
    std::lock_guard lock(state->settings_mutex);
    start_minimised = state->settings.start_minimised;
  }
  // A failure leaves the entry out of step with the setting until the next toggle.
  if (start_minimised) {
    (void)shell::autostart_enable(app);
  } else {
    (void)shell::autostart_disable(app);
  }
}

}  // namespace rolodeck::tray
