// What every backend's application shares: managed state reached through the
// application handle, and the application's life as threads see it. The
// backend owns the AppCore and hangs its own data off it.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace shell {

struct AppCore {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;
  void* backend = nullptr;  // the backend's own application record

  // Guarded by `mutex`. After close() no hold is given and nothing is managed.
  bool closed = false;
  int holds = 0;                                // AppHolds out now
  std::condition_variable released;             // a hold was let go
  std::vector<std::function<void()>> on_close;  // wakes threads that wait between two holds
};

// Registers a value as managed state; a second value of the same type replaces it.
template <class T>
void manage(AppCore* core, std::shared_ptr<T> value) {
  std::lock_guard lock(core->mutex);
  if (core->closed) return;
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
// caller; every caller gets the same one. After close() a fresh value that
// nothing keeps.
template <class T>
std::shared_ptr<T> state_or_make(AppCore* core) {
  std::lock_guard lock(core->mutex);
  if (core->closed) return std::make_shared<T>();
  auto& slot = core->managed[std::type_index(typeid(T))];
  if (!slot) slot = std::make_shared<T>();
  return std::static_pointer_cast<T>(slot);
}

// A thread's claim on a live application, for work that calls back into it
// (its hooks, its managed state) from a thread of its own: while a hold is
// out, close() waits. Empty (false) once the application has closed.
class AppHold {
 public:
  AppHold() = default;
  explicit AppHold(AppCore* core);
  ~AppHold();
  AppHold(AppHold&& other) noexcept : core_(std::exchange(other.core_, nullptr)) {}
  AppHold& operator=(AppHold&&) = delete;
  AppHold(const AppHold&) = delete;
  explicit operator bool() const { return core_ != nullptr; }

 private:
  AppCore* core_ = nullptr;
};

// Calls `wake` when the application closes (at once when it has): for a
// thread that waits a long while between two holds. Any thread.
void on_close(AppCore* core, std::function<void()> wake);

// The application's end: no hold is given from now on; wakes the threads
// that wait between holds, waits for the holds that are out, and lets go of
// the managed state. The core itself stays valid for threads that still
// have the handle. Never call it while holding the application. The fake
// backend closes an application when it is reset or the next one is built;
// the program's own lasts as long as its process, which ends (without
// waiting for a download under way) right after the loop.
void close(AppCore* core);

}  // namespace shell
