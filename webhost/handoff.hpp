// Addresses the program hands to the desktop's default handlers (browser, mail
// program, phone): only when the user's click or key press asked for them, at
// most one a second, and a mail address never with an attachment.
#pragma once

#include <string>

#include "shell/web_view.hpp"

namespace rolodeck::webhost {

// The scheme of an address, lower case; "" when it has none.
std::string url_scheme(const std::string& url);
bool is_mail_or_phone(const std::string& url);
// A mailto: address keeping only to, cc, bcc, subject and body: some mail
// programs attach the local file that attach= or attachment= names.
std::string without_mail_attachments(const std::string& mailto_url);
// Opens the address with the desktop's handler when the user asked for it and
// nothing was handed over in the last second; otherwise drops it.
void hand_to_desktop(shell::App app, const shell::NavigationAction& action);

}  // namespace rolodeck::webhost
