// The program's command line, run as a user runs it from a terminal: no
// display, nothing but the answer on the right stream and the exit status.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with the arguments, without DISPLAY and WAYLAND_DISPLAY,
// bounded by timeout(1) in case it starts after all.
Outcome run_program(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"timeout", "-k", "5", "30", ROLODECK_BIN};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_unsetenv(env, "DISPLAY");
  env = g_environ_unsetenv(env, "WAYLAND_DISPLAY");
  // Should it start anyway, its files go to a folder of the test's own.
  gchar* home = g_dir_make_tmp("rolodeck-cli-XXXXXX", nullptr);
  env = g_environ_setenv(env, "XDG_DATA_HOME", home, TRUE);
  env = g_environ_setenv(env, "XDG_CONFIG_HOME", home, TRUE);
  Outcome o;
  gchar *out = nullptr, *err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  bool spawned = g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err,
                              &wait_status, &error);
  g_strfreev(env);
  if (!spawned) {
    ADD_FAILURE() << "spawn: " << error->message;
    g_error_free(error);
  } else {
    o.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    o.out = out ? out : "";
    o.err = err ? err : "";
  }
  g_free(out);
  g_free(err);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  g_free(home);
  return o;
}

std::size_t lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(CommandLine, HelpAndVersionAnswerWithoutADisplay) {
  auto help = run_program({"--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("--start-minimised"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("--help"), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");

  for (auto args : std::vector<std::vector<std::string>>{{"-h"}, {"--start-minimised", "--help"}}) {
    auto again = run_program(args);
    EXPECT_EQ(again.status, 0) << args.front() << ": " << again.err;
    EXPECT_EQ(again.out, help.out) << args.front();
  }

  auto version = run_program({"--version"});
  EXPECT_EQ(version.status, 0) << version.err;
  EXPECT_EQ(version.out, "Rolodeck " ROLODECK_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

TEST(CommandLine, AnUnknownOptionIsNamedInOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string named;
  };
  const Case cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"--start-minimized"}, "--start-minimized"},  // the American spelling is not the switch
      {{"--help", "--colour"}, "--colour"},
      {{"-x"}, "-x"},
      {{"--start-minimised=yes"}, "--start-minimised"},  // the switch takes no value
      {{"--version=2"}, "--version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    auto o = run_program(c.args);
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.status, 101) << "the desktop was not needed to tell";
    EXPECT_NE(o.status, 124) << "it started instead of refusing";
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(lines(o.err), 1u) << o.err;
    EXPECT_NE(o.err.find(c.named), std::string::npos) << o.err;
  }
}

// Every option --help lists has its entry in the manual page, and the page
// names no option the program does not take.
TEST(CommandLine, TheManualPageListsTheSameOptions) {
  auto help = run_program({"--help"});
  ASSERT_EQ(help.status, 0);
  std::set<std::string> from_help;
  std::regex long_option("--[a-z][a-z-]*");
  for (std::sregex_iterator it(help.out.begin(), help.out.end(), long_option), end; it != end; ++it)
    from_help.insert(it->str());

  std::ifstream page(ROLODECK_MANPAGE);
  ASSERT_TRUE(page) << ROLODECK_MANPAGE;
  std::stringstream text;
  text << page.rdbuf();
  // roff writes a dash as "\-".
  std::string plain = std::regex_replace(text.str(), std::regex(R"(\\-)"), "-");
  std::set<std::string> from_page;
  std::regex option_item(R"(\n\.BR? [^\n]*?(--[a-z][a-z-]*))");
  for (std::sregex_iterator it(plain.begin(), plain.end(), option_item), end; it != end; ++it)
    from_page.insert((*it)[1].str());
  EXPECT_EQ(from_page, from_help);
}

}  // namespace

// The desktop entry's actions run options that the program takes.
TEST(CommandLine, TheDesktopEntryActionsRunOptionsTheProgramTakes) {
  auto help = run_program({"--help"});
  ASSERT_EQ(help.status, 0);
  std::ifstream entry(ROLODECK_DESKTOP_FILE);
  ASSERT_TRUE(entry) << ROLODECK_DESKTOP_FILE;
  std::string line;
  int actions = 0;
  while (std::getline(entry, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, std::regex(R"(Exec=rolodeck (--[a-z-]+))"))) continue;
    ++actions;
    EXPECT_NE(help.out.find("  " + m[1].str() + " "), std::string::npos) << m[1] << " is not in --help:\n" << help.out;
  }
  EXPECT_EQ(actions, 3);
}
