// One check at a time: a second one would download the same installer again
// beside the first.
#pragma once

#include <mutex>

namespace rolodeck::updates {

// Managed state; both members are guarded by `mutex`, so a request that joins
// a running check and that check's end cannot cross: the request is either
// seen by the end (and answered in a box) or comes after it (and runs its own
// check).
struct CheckGate {
  std::mutex mutex;
  bool running = false;
  bool answer_user = false;  // the running check reports its outcome in a box
};

// True when the caller may run its check; otherwise the running check takes
// over an interactive request's answer.
bool begin_check(CheckGate& gate, bool interactive);
// Whether the running check's outcome goes into a box (an interactive request
// may have joined it since it began).
bool answers_user(CheckGate& gate);
// Ends the running check; gives whether its outcome goes into a box.
bool end_check(CheckGate& gate);

}  // namespace rolodeck::updates
