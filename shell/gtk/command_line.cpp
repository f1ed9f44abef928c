// The command line, read with GLib's option parser before GTK opens the
// display, so --help and --version answer on a machine without one.
#include <glib.h>

#include <cstdio>
#include <memory>

#include "shell/shell.hpp"
#include "shell/common/i18n.hpp"

namespace shell {

std::optional<int> read_command_line(const AppContext& context, const std::vector<CommandLineOption>& options) {
  // GLib keeps pointers to the names, texts and flags: they live in these
  // vectors until parsing ends.
  std::vector<gboolean> seen(options.size() + 2, FALSE);
  std::vector<GOptionEntry> entries;
  for (std::size_t i = 0; i < options.size(); ++i)
    entries.push_back({options[i].name.c_str(), 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &seen[i],
                       options[i].description.c_str(), nullptr});
  gboolean& version = seen[options.size()];
  gboolean& help = seen[options.size() + 1];
  entries.push_back({"version", 0, G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &version, _("Show the version and exit"), nullptr});
  entries.push_back({"help", 'h', G_OPTION_FLAG_NONE, G_OPTION_ARG_NONE, &help, _("Show the options and exit"), nullptr});
  entries.push_back({});

  std::unique_ptr<GOptionContext, decltype(&g_option_context_free)> parser(g_option_context_new(nullptr),
                                                                           g_option_context_free);
  // GLib's own --help would print and exit() from inside the parser; ours
  // answers here, as every other option does.
  g_option_context_set_help_enabled(parser.get(), FALSE);
  g_option_context_set_summary(parser.get(), shell::i18n::fill(_("%s: the iCloud contacts web app in a window of its own."), {context.product_name}).c_str());
  g_option_context_add_main_entries(parser.get(), entries.data(), nullptr);

  // The parser takes options out of the array it is given: hand it a copy.
  std::vector<std::string> words;
  words.push_back("rolodeck");  // the command's name in the messages
  words.insert(words.end(), context.args.begin(), context.args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(words.size());
  char** argvp = argv.data();

  // GLib takes "--start-minimised=yes" as the switch, which the program looks
  // for as the whole argument: an option that takes no value gets none.
  for (const auto& arg : context.args) {
    if (arg == "--") break;
    auto eq = arg.find('=');
    if (!arg.starts_with("--") || eq == std::string::npos) continue;
    for (const auto& e : entries)
      if (e.long_name && arg.compare(2, eq - 2, e.long_name) == 0) {
        std::fprintf(stderr, "%s: %s takes no value (%s --help lists the options)\n", words.front().c_str(),
                     arg.substr(0, eq).c_str(), words.front().c_str());
        return 1;
      }
  }

  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse(parser.get(), &argc, &argvp, &error)) {
    std::fprintf(stderr, "%s: %s (%s --help lists the options)\n", words.front().c_str(), error->message,
                 words.front().c_str());
    return 1;
  }
  if (help) {
    g_autofree gchar* text = g_option_context_get_help(parser.get(), TRUE, nullptr);
    std::fputs(text, stdout);
    std::fflush(stdout);
    return 0;
  }
  if (version) {
    std::printf("%s %s\n", context.product_name.c_str(), context.version.c_str());
    std::fflush(stdout);
    return 0;
  }
  return std::nullopt;
}

}  // namespace shell
