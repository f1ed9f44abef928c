// Keeps the window alive when the web engine fails it: a page process that
// crashes is replaced at once, one that keeps crashing is drawn without the
// graphics hardware and then gives way to a notice of our own, and a page
// stuck in a script is offered a reload.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

#include "shell/web_view.hpp"
#include "webhost/home_url.hpp"

namespace rolodeck::webhost {

using HealthClock = std::chrono::steady_clock;

inline constexpr std::size_t crash_limit = 3;  // crashes within crash_span before anything but a reload
inline constexpr auto crash_span = std::chrono::minutes(1);
inline constexpr auto hang_patience = std::chrono::seconds(10);  // a page that does not answer, before the notice

// What a crash of the page's process calls for.
enum class CrashStep {
  Reload,                     // load the page again
  ReloadWithoutAcceleration,  // the crashes pile up: draw without the GPU, then load again
  ShowStopped,                // still crashing: tell the user, offer Try Again and Restart
};

// The crashes of the last minute, and whether drawing has left the GPU.
struct CrashHistory {
  std::deque<HealthClock::time_point> crashes;
  bool acceleration_off = false;
};

// Records a crash at `now` and gives what it calls for.
CrashStep after_crash(CrashHistory& history, HealthClock::time_point now);

// The main web view's handlers (main thread).
void on_page_process_ended(shell::App app, const SharedHomeUrl& home, shell::WebView view, shell::PageProcessEnd end);
void on_page_responsive(shell::App app, shell::WebView view, bool responsive);
void on_bar_button(shell::App app, const SharedHomeUrl& home, shell::BarButton button);

}  // namespace rolodeck::webhost
