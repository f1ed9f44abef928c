// When the web app cannot be reached (started at log-on before the network is
// up, a laptop waking) the window shows a calm page of the program's own, and
// loads the home page again when the network comes back, when the window is
// shown and when the user presses Try Again.
#pragma once

#include <string>

#include "shell/web_view.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

// The program's own page, served like the loading page.
inline constexpr const char* offline_page = "offline.html";

// Shows the offline page for a network failure of the top document; gives
// whether it did (the web view then shows no error page of its own).
bool on_main_load_failed(shell::App app, shell::WebView view, const std::string& url, shell::LoadFailure failure);
// The web app's certificate could not be trusted: the offline page, saying
// that the site's identity could not be checked and, where the certificate's
// dates disagree with the clock, that the computer's date may be wrong. Try
// Again stays; nothing offers to go on anyway.
bool on_main_certificate_failed(shell::App app, shell::WebView view, const std::string& url,
                                const shell::CertificateProblem& problem);
// The computer's date as the page and the log give it ("2026-12-19").
std::string date_text(std::int64_t seconds);
// A page of the web committed (its server answered): the window is online
// again. The end of a failed load says nothing: it follows every failure.
void on_main_load_committed(shell::App app, const std::string& url);
// Loads the home page again while the offline page is up, at most once in 2 s.
void retry_when_offline(shell::App app, const SharedHomeUrl& home);
// The offline page's Try Again: a navigation to the page itself with the
// query "try-again", which the navigation policy cancels.
bool is_try_again(const std::string& url);
// Loads the home page again while the offline page is up.
void try_again(shell::App app, const SharedHomeUrl& home);
// Retries when the window is shown (the tray's window_shown hook), and
// keeps the home page for on_network_available.
void listen_for_reconnection(shell::App app, const SharedHomeUrl& home);
// The desktop reports the network back (the builder's on_network_available):
// retries, once listen_for_reconnection has run.
void on_network_available(shell::App app);

}  // namespace rolodeck::webhost
