#pragma once

#include <chrono>

namespace vantor {

// How long a latency round over `nodeCount` connectable nodes may take:
// 24 s per ten nodes (per eight through the tunnel, which tests fewer at a
// time) plus 15 s, kept within 45..300 s, plus 10 s of grace.
std::chrono::seconds latencyDeadline(long long nodeCount);
std::chrono::seconds viaTunnelLatencyDeadline(long long nodeCount);

}  // namespace vantor
