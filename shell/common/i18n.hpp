// The program's own texts in the user's language, through gettext. Every text
// the program shows goes through _() where it is used, or N_() where it is
// only listed and translated later; the English text is the message id.
// scripts/update-po collects them into po/rolodeck.pot. Log lines stay English.
#pragma once

#include <libintl.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#define _(text) ::gettext(text)
#define N_(text) text

namespace shell::i18n {

inline constexpr const char* text_domain = "rolodeck";

// Where the catalogues are: $ROLODECK_LOCALEDIR when set; else the build's own
// copy when the program runs from its build folder (a "locale" folder next to
// it); else <prefix>/share/locale of the prefix the program is installed in.
std::filesystem::path locale_dir(const std::filesystem::path& program);

// The locale from the environment (LANGUAGE, LC_ALL, LC_MESSAGES, LANG, as
// gettext and GLib read them) and the text domain bound to the catalogues at
// `dir` in UTF-8. Call once, early in main, before any text is looked up.
void set_up(const std::filesystem::path& dir);

// The language of the catalogue in use ("de", "pt_BR"), from its header;
// "en" when the texts are the program's own English ones.
std::string language();

// The pattern with "%s" (or "%1$s", "%2$s", ... where a translation reorders
// them) replaced by the values in turn, and "%%" by "%".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values);

}  // namespace shell::i18n
