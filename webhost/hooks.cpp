#include "webhost/hooks.hpp"

namespace rolodeck::webhost {

std::shared_ptr<WebHostHooks> web_host_hooks(shell::App app) { return shell::state_or_make<WebHostHooks>(app); }

void tell_web_app_loaded(shell::App app) {
  if (auto hooks = shell::state<WebHostHooks>(app); hooks && hooks->web_app_loaded) hooks->web_app_loaded();
}

}  // namespace rolodeck::webhost
