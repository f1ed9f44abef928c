#include "webhost/page_scripts.hpp"

#include "app/embedded.hpp"

namespace rolodeck::webhost {

const std::array<PageScript, 3>& page_scripts() {
  static const std::array<PageScript, 3> scripts = {{
      {embedded::font_fix_js, true, {}},
      {embedded::toolbar_hide_js, true, {}},
      // Top frame only: a frame's scripts never share the chrome's world, so
      // none can post to its handler. The script checks for the top frame too.
      {embedded::window_chrome_js, false, chrome_world},
  }};
  return scripts;
}

std::string_view page_layout_style_sheet() { return embedded::page_layout_css; }

}  // namespace rolodeck::webhost
