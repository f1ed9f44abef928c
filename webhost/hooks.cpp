/*
 * Changes the hooks on a copy of the current record, or on an empty one at first, then puts that
 * copy in place as a whole.
 */
#include "webhost/hooks.hpp"

namespace rolodeck::webhost {

void change_web_host_hooks(shell::App app, const std::function<void(WebHostHooks&)>& change) {
  auto now = shell::state<WebHostHooks>(app);
  auto fresh = now ? std::make_shared<WebHostHooks>(*now) : std::make_shared<WebHostHooks>();
  change(*fresh);
  shell::manage(app, fresh);
}

void tell_web_app_loaded(shell::App app) {
  if (auto hooks = shell::state<WebHostHooks>(app); hooks && hooks->web_app_loaded) hooks->web_app_loaded();
}

}  // namespace rolodeck::webhost
