// Between the harness and its display part (display.cpp): what a session's
// start and end tell the window, input and picture helpers.
#pragma once

namespace e2e {

// A new session's display is up: connections to an earlier one are stale.
void display_session_started();
// The session is over: the windows it saw are forgotten.
void display_session_ended();

}  // namespace e2e
