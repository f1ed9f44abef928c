// The program's short-lived and long-running workers.
#pragma once

#include <functional>

namespace shell {

// Runs `work` on a detached thread named `name` (at most 15 characters, as
// the kernel keeps them); false when no thread could be had, in which case
// `work` has not run and the caller decides what happens instead.
bool start_named_thread(const char* name, std::function<void()> work);

}  // namespace shell
