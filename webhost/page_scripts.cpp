#include "webhost/page_scripts.hpp"

#include "app/embedded.hpp"

namespace rolodeck::webhost {

const std::array<PageScript, 3>& page_scripts() {
  static const std::array<PageScript, 3> scripts = {{
      {embedded::font_fix_js, true},
      {embedded::toolbar_hide_js, true},
      {embedded::window_chrome_js, false},  // the script also checks for the top frame itself
  }};
  return scripts;
}

void evaluate_page_scripts(shell::App app, shell::WebView view) {
  for (const auto& s : page_scripts()) (void)shell::eval(app, view, std::string(s.source));
}

}  // namespace rolodeck::webhost
