// The program's own pages (the loading notice, the offline page) in the
// user's language, filled in before they are served, so that their first
// paint is already translated.
#pragma once

#include <string>
#include <string_view>

namespace rolodeck::app {

// The page with each of its texts in the language of the catalogue in use and
// its lang attribute naming that language; the page as it is under English.
std::string translated_page(std::string_view html);

}  // namespace rolodeck::app
