/*
 * Starts detached workers: each names itself before its work begins, and a thread that cannot
 * start gives false, not an exception.
 */
#include "shell/common/threads.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace shell {

bool start_named_thread(const char* name, std::function<void()> work) {
  try {
    std::thread([name, work = std::move(work)] {
      pthread_setname_np(pthread_self(), name);
      work();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace shell
