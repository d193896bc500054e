/*
 * Computes time limits for latency rounds from the node count; both public functions differ only
 * in batch size.
 */
#include "core/runtime/latency_deadlines.h"

#include <algorithm>

namespace vantor {

namespace {

std::chrono::seconds deadlineFor(long long nodeCount, long long perBatch) {
  // Rounds up without adding to nodeCount, which could overflow: 25 nodes in tens make 3 batches,
  // so 87 s plus 10 s gives 97 s.
  const long long batches = nodeCount <= 0 ? 0 : nodeCount / perBatch + (nodeCount % perBatch != 0 ? 1 : 0);
  // Clamped before multiplying, so a huge count cannot overflow.
  const long long budget = std::clamp(std::min(batches, 1000LL) * 24 + 15, 45LL, 300LL);
  return std::chrono::seconds(budget + 10);
}

}  // namespace

std::chrono::seconds latencyDeadline(long long nodeCount) { return deadlineFor(nodeCount, 10); }

std::chrono::seconds viaTunnelLatencyDeadline(long long nodeCount) { return deadlineFor(nodeCount, 8); }

}  // namespace vantor
