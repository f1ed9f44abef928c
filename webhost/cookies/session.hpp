// Keeps the user signed in across restarts: restore at start, save on change,
// save at exit, forget at sign-out.
//
// Everything here runs on the main loop as chains of callbacks: the web view's
// cookie store answers there, the waits are main-loop timers, and only the
// writes of cookies.json go to a worker (threads are for the disk). Each
// function below may be called from any thread (it posts itself to the main
// thread) and answers its `done` exactly once, on the main thread (or, when
// the main loop has ended, at once on the calling thread).
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "shell/types.hpp"

namespace rolodeck::cookies {

using Millis = std::chrono::milliseconds;

template <class T>
using Done = std::function<void(std::expected<T, std::string>)>;

// The session restore waits before each of its attempts; the first goes at
// once (the web view is there when the restore starts).
inline constexpr std::array<Millis, 10> restore_delays = {
    Millis{0},   Millis{100},  Millis{200},  Millis{400},  Millis{800},
    Millis{1600}, Millis{3200}, Millis{5000}, Millis{8000}, Millis{12000}};
inline constexpr Millis poll_interval{5000};
// With no change of the cookie store told, the poll still looks once in this many.
inline constexpr int polls_per_full_look = 12;
inline constexpr Millis sign_out_pause{50};
// How long the end's save waits for the web view and the disk.
inline constexpr Millis exit_save_wait{20000};

// Set while a restore or a sign-out works on the cookies; saves then do nothing.
bool save_suppressed(shell::App app);
// The fingerprint of the cookie set last saved or restored. Main thread.
std::string last_fingerprint(shell::App app);

void has_auth_cookie(shell::App app, shell::WebView view, Done<bool> done);
void save_cookies(shell::App app, shell::WebView view, Done<void> done);
// Gives whether anything was saved to put back.
void restore_cookies(shell::App app, shell::WebView view, Done<bool> done);
// Puts the saved sign-in back when the web view's store no longer has it (its
// engine lost it) and the saved file does; gives whether it did.
void restore_if_signed_out(shell::App app, shell::WebView view, Done<bool> done);
void clear_cookies(shell::App app, shell::WebView view, Done<void> done);

// The end's save of the main window's cookies (Quit, an exit request, the
// update's hand-off): `done` once the save is over or exit_save_wait has
// passed, whichever comes first; a failure is logged. Without a main window
// there is nothing to save.
void persist_main_cookies(shell::App app, std::function<void()> done);

// The session restore: the saved sign-in is put back (retried on the
// schedule above), then `restored` is called, once, and the poll begins,
// saving every change every poll_interval until the quit flag is set.
void start_session_restore(shell::App app, shell::Window window, std::function<void()> restored);
// After a page of the web app loaded: saves the cookies when they hold a sign-in.
void start_save_on_sign_in(shell::App app, shell::WebView view);
// Sign Out: the cookies and the saved file forgotten, the host preference
// too, then the window goes to `home_url` and is shown.
void start_sign_out(shell::App app, std::string home_url);

}  // namespace rolodeck::cookies
