// Keeps the user signed in across restarts: restore at start, save on change,
// save at exit, forget at sign-out.
#pragma once

#include <expected>
#include <string>

#include "shell/shell.hpp"

namespace rolodeck::cookies {

std::expected<bool, std::string> has_auth_cookie(shell::App app, shell::WebView view);
std::expected<void, std::string> save_cookies(shell::App app, shell::WebView view);
std::expected<bool, std::string> restore_cookies(shell::App app, shell::WebView view);
std::expected<void, std::string> clear_cookies(shell::App app, shell::WebView view);
void persist_main_cookies(shell::App app);

// Detached workers.
void start_session_restore(shell::App app, shell::Window window, std::string home_url);
void start_save_on_sign_in(shell::App app, shell::WebView view);
void start_sign_out(shell::App app, std::string home_url);

}  // namespace rolodeck::cookies
