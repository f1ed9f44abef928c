// Keeps the user signed in across restarts: restore at start, save on change,
// save at exit, forget at sign-out.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "shell/types.hpp"

namespace rolodeck::cookies {

using Millis = std::chrono::milliseconds;

// The session-restore task waits before each of its attempts; the first goes
// at once (the web view is there when the task starts).
inline constexpr std::array<Millis, 10> restore_delays = {
    Millis{0},   Millis{100},  Millis{200},  Millis{400},  Millis{800},
    Millis{1600}, Millis{3200}, Millis{5000}, Millis{8000}, Millis{12000}};
inline constexpr Millis poll_interval{5000};
// With no change of the cookie store told, the poll still looks once in this many.
inline constexpr int polls_per_full_look = 12;
inline constexpr Millis sign_out_pause{50};

// Set while a restore or a sign-out works on the cookies; saves then do nothing.
bool save_suppressed();
// The fingerprint of the cookie set last saved or restored.
std::string last_fingerprint();

std::expected<bool, std::string> has_auth_cookie(shell::App app, shell::WebView view);
std::expected<void, std::string> save_cookies(shell::App app, shell::WebView view);
std::expected<bool, std::string> restore_cookies(shell::App app, shell::WebView view);
// Puts the saved sign-in back when the web view's store no longer has it (its
// engine lost it) and the saved file does; gives whether it did.
std::expected<bool, std::string> restore_if_signed_out(shell::App app, shell::WebView view);
std::expected<void, std::string> clear_cookies(shell::App app, shell::WebView view);
void persist_main_cookies(shell::App app);

// Detached workers.
void start_session_restore(shell::App app, shell::Window window, std::string home_url);
void start_save_on_sign_in(shell::App app, shell::WebView view);
void start_sign_out(shell::App app, std::string home_url);

// The workers' bodies, on the calling thread. The session restore goes on into
// the poll and returns only when the quit flag is set.
void run_session_restore(shell::App app, shell::Window window, const std::string& home_url);
void save_on_sign_in(shell::App app, shell::WebView view);
void sign_out(shell::App app, const std::string& home_url);

// How the workers wait: the real clock unless replaced, so that tests can run
// the schedule without its 31 seconds. A worker takes its copy when it starts.
using SessionSleep = std::function<void(Millis)>;
void set_session_sleep(SessionSleep sleep);  // empty: the real clock

}  // namespace rolodeck::cookies
