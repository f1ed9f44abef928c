#include "updates/command_line.hpp"

namespace rolodeck::updates {

namespace {

void append(std::string& line, std::string_view part) {
  if (!line.empty()) line += ' ';
  line += part;
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; elsewhere
    // they are literal.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // they now precede the closing quote
  out += '"';
  return out;
}

WindowsLaunch nsis_launch(const std::string& installer, InstallMode mode, const std::vector<std::string>& launch_args,
                          const std::vector<std::string>& installer_args) {
  std::string line;
  if (mode == InstallMode::Passive) line = "/P /R";
  if (mode == InstallMode::Quiet) line = "/S /R";
  append(line, "/UPDATE");
  append(line, "/ARGS");
  for (const auto& a : launch_args) append(line, quote_windows_arg(a));
  for (const auto& a : installer_args) append(line, a);
  return {installer, line};
}

WindowsLaunch msi_launch(const std::string& package, InstallMode mode, const std::vector<std::string>& launch_args,
                         const std::vector<std::string>& installer_args, const std::optional<std::string>& system_root) {
  std::string line = "/i";
  // Unquoted, a profile folder with a space would split the path in two.
  append(line, quote_windows_arg(package));
  append(line, mode == InstallMode::Passive ? "/passive" : mode == InstallMode::Quiet ? "/quiet" : "/qb+");
  append(line, "/promptrestart");
  for (const auto& a : installer_args) append(line, a);
  append(line, "AUTOLAUNCHAPP=True");
  // An MSI property value is quoted with double quotes and a quote inside it
  // is written twice; the value itself is the program's command line.
  std::string args;
  for (const auto& a : launch_args) append(args, quote_windows_arg(a));
  std::string value;
  for (char c : args) value += c == '"' ? std::string("\"\"") : std::string(1, c);
  append(line, "LAUNCHAPPARGS=\"" + value + "\"");
  std::string file = system_root ? *system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
  return {file, line};
}

}  // namespace rolodeck::updates
