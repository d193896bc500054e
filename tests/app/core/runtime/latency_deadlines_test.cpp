/*
 * Checks two deadline functions against one table of node counts, including the boundaries where
 * the result steps up.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/runtime/latency_deadlines.h"

using namespace vantor;

TEST(LatencyDeadlinesTest, GrowWithTheNodeCountBetweenFiftyFiveSecondsAndFiveMinutesTen) {
  struct Case {
    long long nodes;
    long long preconnect;
    long long viaTunnel;
  };
  // The rows fit 25 + 24 × batches, held within 55 and 310, with ten nodes a batch before
  // connecting and eight through the tunnel: 88 nodes give 9 batches and 241, or 11 and 289. The
  // extreme counts must not overflow.
  const Case cases[] = {
      {std::numeric_limits<long long>::min(), 55, 55},
      {-1, 55, 55},
      {0, 55, 55},
      {1, 55, 55},
      {8, 55, 55},
      {9, 55, 73},
      {10, 55, 73},
      {11, 73, 73},
      {88, 241, 289},
      {89, 241, 310},
      {100, 265, 310},
      {110, 289, 310},
      {111, 310, 310},
      {10'000, 310, 310},
      {std::numeric_limits<long long>::max(), 310, 310},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(latencyDeadline(c.nodes).count(), c.preconnect) << c.nodes;
    EXPECT_EQ(viaTunnelLatencyDeadline(c.nodes).count(), c.viaTunnel) << c.nodes;
  }
}
