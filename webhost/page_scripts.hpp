// The three scripts run in the web app's pages, embedded at build time from
// webhost/scripts/*.js: font fix, toolbar hide, window chrome.
#pragma once

#include <array>
#include <string_view>

#include "shell/shell.hpp"

namespace rolodeck::webhost {

struct PageScript {
  std::string_view source;
  bool all_frames;
};

// In registration order.
const std::array<PageScript, 3>& page_scripts();
// Evaluates the three again in the loaded page; an error of one does not stop the next.
void evaluate_page_scripts(shell::App app, shell::WebView view);

}  // namespace rolodeck::webhost
