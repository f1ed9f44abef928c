// What the web-app host tells the rest of the program, set by the code that
// wires the program together before the loop runs.
#pragma once

#include <functional>
#include <memory>

#include "shell/shell.hpp"

namespace rolodeck::webhost {

struct WebHostHooks {
  // A page of the web app finished loading (the first one, and after each
  // Refresh or sign-in); main thread.
  std::function<void()> web_app_loaded;
};

// The application's hooks, made empty by the first caller.
std::shared_ptr<WebHostHooks> web_host_hooks(shell::App app);
// Calls the web_app_loaded hook, if one is set.
void tell_web_app_loaded(shell::App app);

}  // namespace rolodeck::webhost
