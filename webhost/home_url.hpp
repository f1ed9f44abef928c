// The home URL: the address Refresh and sign-out return to, shared by the setup
// hook, the web view's handlers and the workers. Read as a copy under the lock.
#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace rolodeck::webhost {

struct HomeUrl {
  mutable std::mutex mutex;
  std::string url;

  std::string get() const {
    std::lock_guard lock(mutex);
    return url;
  }
  void set(std::string value) {
    std::lock_guard lock(mutex);
    url = std::move(value);
  }
};

using SharedHomeUrl = std::shared_ptr<HomeUrl>;

}  // namespace rolodeck::webhost
