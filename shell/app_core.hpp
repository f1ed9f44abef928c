// What every backend's application shares: managed state reached through the
// application handle, and in-process application events. Both are plain
// thread-safe maps; the backend owns the AppCore and hangs its own data off it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

struct App;

struct AppCore {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  std::map<std::string, std::vector<std::function<void(const nlohmann::ordered_json&)>>> listeners;
  void* backend = nullptr;  // the backend's own application record
};

// Registers a value as managed state; a second value of the same type replaces it.
template <class T>
void manage(AppCore* core, std::shared_ptr<T> value) {
  std::lock_guard lock(core->mutex);
  core->managed[std::type_index(typeid(T))] = std::move(value);
}

// The managed value of that type, or null when none was registered.
template <class T>
std::shared_ptr<T> state(AppCore* core) {
  if (core == nullptr) return nullptr;
  std::lock_guard lock(core->mutex);
  auto it = core->managed.find(std::type_index(typeid(T)));
  return it == core->managed.end() ? nullptr : std::static_pointer_cast<T>(it->second);
}

// The managed value of that type, made (default-constructed) by the first
// caller; every caller gets the same one.
template <class T>
std::shared_ptr<T> state_or_make(AppCore* core) {
  std::lock_guard lock(core->mutex);
  auto& slot = core->managed[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<T>();
  return std::static_pointer_cast<T>(slot);
}

// Application events: every listener of the name is called on the emitting
// thread, outside the lock, in registration order.
void listen(AppCore* core, const std::string& event, std::function<void(const nlohmann::ordered_json&)> listener);
void emit(AppCore* core, const std::string& event, const nlohmann::ordered_json& payload);

}  // namespace shell
