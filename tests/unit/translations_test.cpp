// The program's texts in the user's language: where the catalogues are found,
// the placeholders a translation may reorder, and the local pages translated
// before they are served (their first paint is already in the language).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/embedded.hpp"
#include "app/runner.hpp"
#include "shell/common/i18n.hpp"

namespace fs = std::filesystem;
using namespace rolodeck;

namespace {

// Follows the texts from placeholder filling and catalogue lookup to the finished pages. The page
// tests first switch the locale with Pages::use and then call build_context, in that order,
// because the pages come out of the build already translated.
TEST(Translations, FillPutsTheValuesInPlace) {
  struct Case {
    const char* pattern;
    std::string want;
  };
  // A plain %s takes the values in turn, %1$s and %2$s take them by position. With two values the
  // third %s adds nothing, which leaves the space at the end of "Rolodeck 2.0.6 ".
  const Case cases[] = {
      {"Show %s", "Show Rolodeck"},
      {"%s anzeigen", "Rolodeck anzeigen"},
      {"%1$s / %2$s / %1$s", "Rolodeck / 2.0.6 / Rolodeck"},
      {"%2$s, then %1$s", "2.0.6, then Rolodeck"},
      {"100%% %s", "100% Rolodeck"},
      {"%s %s %s", "Rolodeck 2.0.6 "},  // a value the caller did not give is empty
      {"%d and a lone %", "%d and a lone %"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::i18n::fill(c.pattern, {"Rolodeck", "2.0.6"}), c.want) << c.pattern;
}

TEST(Translations, CataloguesAreFoundForTheEnvironmentTheBuildAndTheInstall) {
  // The process id keeps test runs at the same time out of each other's folders.
  fs::path root = fs::temp_directory_path() / ("rolodeck-locale-" + std::to_string(::getpid()));
  fs::create_directories(root / "build" / "locale");
  fs::create_directories(root / "usr" / "bin");
  // A plain file sits where the folder would be beside the program, so a check for mere existence
  // would pick it. The lookup has to go on to usr/share/locale, which it names although the test
  // never creates it.
  std::ofstream(root / "usr" / "bin" / "locale") << "a program named locale, not a folder\n";
  ::unsetenv("ROLODECK_LOCALEDIR");
  EXPECT_EQ(shell::i18n::locale_dir(root / "build" / "rolodeck"), root / "build" / "locale");
  EXPECT_EQ(shell::i18n::locale_dir(root / "usr" / "bin" / "rolodeck"), root / "usr" / "share" / "locale");
  ::setenv("ROLODECK_LOCALEDIR", "/opt/elsewhere/locale", 1);
  // The variable wins even though build/locale exists beside the program.
  EXPECT_EQ(shell::i18n::locale_dir(root / "build" / "rolodeck"), fs::path("/opt/elsewhere/locale"));
  ::unsetenv("ROLODECK_LOCALEDIR");
  fs::remove_all(root);
}

struct Pages : testing::Test {
  // GNU gettext puts LANGUAGE ahead of LC_ALL, so a value from the desktop session could change
  // the result. Both are settled before set_up runs.
  static void use(const char* locale) {
    ::unsetenv("LANGUAGE");
    ::setenv("LC_ALL", locale, 1);
    shell::i18n::set_up(ROLODECK_LOCALE_DIR);
  }
  // The environment belongs to the whole process, so the next test would otherwise start in this
  // one's language.
  void TearDown() override { use("C"); }
};

TEST_F(Pages, GermanPagesAreGermanFromTheFirstByte) {
  use("de_DE.UTF-8");
  // Stops here when the catalogue is not found, as the text checks below would then fail without
  // showing the cause.
  ASSERT_EQ(shell::i18n::language(), "de") << "no German catalogue at " << ROLODECK_LOCALE_DIR;
  auto ctx = app::build_context({});
  ASSERT_TRUE(ctx) << ctx.error();
  const std::string& offline = ctx->offline_page_html;
  EXPECT_NE(offline.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_NE(offline.find(">Sie sind offline. Rolodeck öffnet Ihre Kontakte, sobald das Netzwerk wieder da ist.<"),
            std::string::npos);
  EXPECT_NE(offline.find(">Erneut versuchen</button>"), std::string::npos);
  EXPECT_NE(ctx->local_page_html.find("<p>Rolodeck wird geladen…</p>"), std::string::npos);
  // No English text is left over: each of the pages' texts was found and replaced.
  for (const char* english : {"You are offline", "Try Again", "Loading Rolodeck"}) {
    EXPECT_EQ(offline.find(english), std::string::npos) << english;
    EXPECT_EQ(ctx->local_page_html.find(english), std::string::npos) << english;
  }
  // The page's script and styles are the same as the English page's.
  std::string script_start = "<script>";
  // Compared byte for byte from the first script tag to the end of the page, so a translation may
  // change only what comes before it.
  EXPECT_EQ(offline.substr(offline.find(script_start)),
            std::string(embedded::offline_html).substr(std::string(embedded::offline_html).find(script_start)));
}

TEST_F(Pages, ChinesePageNamesItsLanguageAndEnglishStaysAsItIs) {
  use("zh_CN.UTF-8");
  auto zh = app::build_context({});
  ASSERT_TRUE(zh);
  // The lang attribute joins language and region with a hyphen, zh-CN for zh_CN.UTF-8, while
  // de_DE.UTF-8 gives de alone.
  EXPECT_NE(zh->offline_page_html.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(zh->offline_page_html.find(">重试</button>"), std::string::npos);

  // Both a locale without a language and one that falls back to English must leave the embedded
  // pages unchanged, lang attribute included.
  for (const char* english : {"C", "nl_NL.UTF-8"}) {
    use(english);
    EXPECT_EQ(shell::i18n::language(), "en") << english;
    auto en = app::build_context({});
    ASSERT_TRUE(en);
    EXPECT_EQ(en->offline_page_html, embedded::offline_html) << english;
    EXPECT_EQ(en->local_page_html, embedded::index_html) << english;
  }
}

}  // namespace
