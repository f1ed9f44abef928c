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

std::string_view page_layout_style_sheet() { return embedded::page_layout_css; }

}  // namespace rolodeck::webhost
