/*
 * Looks for the target's tag among the connectable nodes; no target means false.
 */
#include "core/contracts/connection_check_context.h"

namespace vantor {

bool CheckLineFacts::targetConnectable() const {
  if (!targetTag) return false;
  for (const CheckNode& node : nodes) {
    if (node.tag == *targetTag) return true;
  }
  return false;
}

}  // namespace vantor
