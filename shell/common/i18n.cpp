/*
 * Finds the gettext catalogues, binds the program's text domain to them and fills values into
 * translated patterns. set_up() has to run before language() or any lookup, since both go by the
 * locale and domain it sets.
 */
#include "shell/common/i18n.hpp"

#include <clocale>
#include <cstdlib>
#include <vector>

namespace shell::i18n {

namespace fs = std::filesystem;

fs::path locale_dir(const fs::path& program) {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("ROLODECK_LOCALEDIR"); dir != nullptr && *dir != '\0') return dir;
  std::error_code ec;
  fs::path here = program.parent_path();
  if (fs::is_directory(here / "locale", ec)) return here / "locale";
  // /usr/bin/rolodeck -> /usr/share/locale, wherever the package put the prefix.
  return here.parent_path() / "share" / "locale";
}

void set_up(const fs::path& dir) {
  // First of all: a program starts in the "C" locale, where gettext gives back the message ids
  // untranslated.
  std::setlocale(LC_ALL, "");
  ::bindtextdomain(text_domain, dir.c_str());
  ::bind_textdomain_codeset(text_domain, "UTF-8");
  ::textdomain(text_domain);
}

std::string language() {
  // gettext("") is the header of the catalogue it would use; the English
  // texts have none.
  std::string_view header = ::gettext("");
  constexpr std::string_view field = "Language: ";
  for (std::size_t at = 0; at < header.size();) {
    std::size_t end = header.find('\n', at);
    if (end == std::string_view::npos) end = header.size();
    auto line = header.substr(at, end - at);
    // A field without a value is passed over, so such a header ends in "en" as well.
    if (line.starts_with(field) && line.size() > field.size()) return std::string(line.substr(field.size()));
    at = end + 1;
  }
  return "en";
}

// "%2$s of %1$s, 5%%" with "a" and "b" gives "b of a, 5%". A "%" that starts none of the known
// forms is copied as it is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::vector<std::string_view> args(values);
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1, index = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') index = index * 10 + (pattern[j++] - '0');
    bool positional = j > i + 1 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == 's';
    if (positional || pattern[i + 1] == 's') {
      // Only a plain "%s" moves `next` on. A number past the values, or 0, which wraps to a huge
      // index, puts in nothing.
      std::size_t which = positional ? index - 1 : next++;
      if (which < args.size()) out += args[which];
      i = positional ? j + 1 : i + 1;
      continue;
    }
    out += '%';
  }
  return out;
}

}  // namespace shell::i18n
