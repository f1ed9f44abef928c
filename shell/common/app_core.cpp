#include "shell/app_core.hpp"

namespace shell {

void listen(AppCore* core, const std::string& event, std::function<void(const nlohmann::ordered_json&)> listener) {
  std::lock_guard lock(core->mutex);
  core->listeners[event].push_back(std::move(listener));
}

void emit(AppCore* core, const std::string& event, const nlohmann::ordered_json& payload) {
  std::vector<std::function<void(const nlohmann::ordered_json&)>> copy;
  {
    std::lock_guard lock(core->mutex);
    auto it = core->listeners.find(event);
    if (it == core->listeners.end()) return;
    copy = it->second;
  }
  for (auto& listener : copy) listener(payload);
}

}  // namespace shell
