#include "app/local_pages.hpp"

#include "shell/common/i18n.hpp"

namespace rolodeck::app {

namespace {

// Every text of app/assets/index.html and offline.html, as it stands there
// between its element's tags.
constexpr const char* page_texts[] = {
    N_("Loading Rolodeck…"),
    N_("You are offline. Rolodeck opens your contacts as soon as the network is back."),
    N_("Try Again"),
};

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

void replace_all(std::string& html, const std::string& from, const std::string& to) {
  for (std::size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
    html.replace(at, from.size(), to);
}

}  // namespace

std::string translated_page(std::string_view source) {
  std::string html(source);
  const std::string language = shell::i18n::language();
  if (language == "en") return html;
  for (const char* text : page_texts)
    replace_all(html, ">" + std::string(text) + "<", ">" + html_escaped(_(text)) + "<");
  // BCP 47 wants "pt-BR", "zh-CN": the page picks its fonts by it (Chinese and
  // Japanese share characters but not their shapes).
  std::string tag = language;
  for (char& c : tag)
    if (c == '_') c = '-';
  replace_all(html, "<html lang=\"en\">", "<html lang=\"" + html_escaped(tag) + "\">");
  return html;
}

}  // namespace rolodeck::app
