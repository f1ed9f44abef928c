// The Windows hand-off: the installer's command line, with arguments quoted by
// the rules CommandLineToArgvW and the C runtime read them back with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updates/updater.hpp"

namespace rolodeck::updates {

// Quotes when empty or holding a space, tab, newline, vertical tab or double
// quote; backslashes are doubled only where they precede a quote.
std::string quote_windows_arg(std::string_view arg);

struct WindowsLaunch {
  std::string file;        // what to open
  std::string parameters;  // its command line, without the file
};

// The NSIS installer: mode flags, /UPDATE, /ARGS, the program's own arguments
// (quoted), then the configured installer arguments as they are.
WindowsLaunch nsis_launch(const std::string& installer, InstallMode mode, const std::vector<std::string>& launch_args,
                          const std::vector<std::string>& installer_args);

// msiexec with the package (quoted when it must be), its flags, the configured
// arguments, and the program's own arguments as the LAUNCHAPPARGS property.
WindowsLaunch msi_launch(const std::string& package, InstallMode mode, const std::vector<std::string>& launch_args,
                         const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root);

}  // namespace rolodeck::updates
