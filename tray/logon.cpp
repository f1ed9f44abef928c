#include "tray/logon.hpp"

#include <cstdio>

#include "tray/tray_shell.hpp"
#include "shell/app.hpp"
#include "shell/desktop.hpp"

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
  auto st = start_minimised ? shell::autostart_enable(app) : shell::autostart_disable(app);
  if (!st) std::fprintf(stderr, "[tray] start at log-on not %s: %s\n", start_minimised ? "set" : "removed", st.error().c_str());
}

}  // namespace rolodeck::tray
