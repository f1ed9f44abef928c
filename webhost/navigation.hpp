// What the main web view may do: window actions from the page's title bar,
// top-level navigations, pop-ups and page loads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/web_view.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

// The title bar once asked for its actions by navigating to this path. A
// navigation there is now cancelled and does nothing: the page stays, and no
// request leaves for a path the web app does not have.
inline constexpr std::string_view chrome_path = "/__icloud_win_chrome__/";

// The action such an address names (refresh, minimize, maximize, close).
std::optional<std::string> chrome_action(const std::string& url);
bool landing_condition(const std::string& home_url, const std::string& target_url);
bool is_sign_in_host(std::string_view host);

// What the top document may show: the two web hosts, every host on the four
// cookie domains and the sign-in hosts.
std::vector<shell::Site> top_level_sites();

// Navigations and pop-ups of the top document and of every frame in it.
shell::NavigationDecision on_navigation(shell::App app, const SharedHomeUrl& home,
                                        const shell::NavigationAction& action);
void on_new_window(shell::App app, const shell::NavigationAction& action);
// A navigation of the top document to another site, refused by the web view:
// the default browser gets it when the user clicked it. A page of the web
// app's sites over plain http loads over https instead.
void on_top_level_refused(shell::App app, const shell::NavigationAction& action);
// Load events of the top document only.
void on_page_load(shell::App app, const SharedHomeUrl& home, shell::WebView view, const std::string& url,
                  shell::PageLoadEvent event);
// A title bar button's message (from the chrome's own script world, which
// only the program's script runs in): one of the four actions, or nothing.
void on_window_action(shell::App app, const SharedHomeUrl& home, const std::string& action);
void execute_chrome_action(shell::App app, const std::string& action, std::string home_url);

}  // namespace rolodeck::webhost
