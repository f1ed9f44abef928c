// The spell-checking dictionaries for the user's locale.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rolodeck::webhost {

// Dictionaries named by LANGUAGE (a colon-separated list, first choice first),
// then LC_ALL or else LANG ("de_DE.UTF-8" -> "de_DE"), among the installed ones;
// a bare language ("de") takes its first installed country form ("de_DE").
// "C" and "POSIX" name none. Installed English when nothing else matches.
std::vector<std::string> spelling_languages(const std::string& language, const std::string& lc_all,
                                            const std::string& lang, const std::vector<std::string>& installed);

// The dictionaries installed for the spell checker (Debian's hunspell-* packages).
std::vector<std::string> installed_dictionaries(const std::filesystem::path& folder = "/usr/share/hunspell");

// spelling_languages() for this process's environment and dictionaries.
std::vector<std::string> spelling_languages_here();

}  // namespace rolodeck::webhost
