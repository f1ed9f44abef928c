/*
 * Serialises checks through one mutex-guarded flag. Each begin_check that returns true needs a
 * matching end_check, or later requests are all turned away.
 */
#include "updates/check_gate.hpp"

#include <utility>

namespace rolodeck::updates {

bool begin_check(CheckGate& gate, bool interactive) {
  std::lock_guard lock(gate.mutex);
  if (gate.running) {
    // A silent request joining later must not clear an earlier interactive one.
    gate.answer_user = gate.answer_user || interactive;
    return false;
  }
  gate.running = true;
  gate.answer_user = interactive;
  return true;
}

bool answers_user(CheckGate& gate) {
  std::lock_guard lock(gate.mutex);
  return gate.answer_user;
}

bool end_check(CheckGate& gate) {
  std::lock_guard lock(gate.mutex);
  gate.running = false;
  return std::exchange(gate.answer_user, false);
}

}  // namespace rolodeck::updates
