// What the web-app host tells the rest of the program, set by the code that
// wires the program together (change_web_host_hooks).
#pragma once

#include <functional>
#include <memory>

#include "shell/app.hpp"

namespace rolodeck::webhost {

struct WebHostHooks {
  // A page of the web app finished loading (the first one, and after each
  // Refresh or sign-in); main thread.
  std::function<void()> web_app_loaded;
};

// Changes the application's hooks as change_tray_hooks does: a changed copy
// replaces the record. Main thread, or before the loop runs.
void change_web_host_hooks(shell::App app, const std::function<void(WebHostHooks&)>& change);
// Calls the web_app_loaded hook, if one is set.
void tell_web_app_loaded(shell::App app);

}  // namespace rolodeck::webhost
