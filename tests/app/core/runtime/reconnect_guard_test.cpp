/*
 * Pins down how the reconnect guard turns a list of past start times into allow, back off or give
 * up. The tests build up from the parts: the wait for a number of starts, the choice of starts
 * that count, then the decision that combines the two. Times are offsets from one fixed instant,
 * so the results are exact.
 */
#include <gtest/gtest.h>

#include "core/runtime/default_reconnect_guard.h"

using namespace vantor;
using namespace std::chrono_literals;

namespace {

const TimePoint kGuardNow = timeFromEpochMs(1'767'225'600'000);

QList<TimePoint> ago(std::initializer_list<std::chrono::microseconds> ages) {
  QList<TimePoint> out;
  for (auto a : ages) out.append(kGuardNow - a);
  return out;
}

}  // namespace

TEST(DefaultReconnectGuard, BackoffDoublesFrom20sAndStopsAt320s) {
  // The wait is 20 s doubled n - 1 times, so n = 3 gives 80 s. Counts of zero or less give no
  // wait, and 100 shows that a large count stays at the cap.
  const std::pair<int, std::chrono::milliseconds> cases[] = {
      {-1, 0s}, {0, 0s}, {1, 20s}, {2, 40s}, {3, 80s}, {4, 160s}, {5, 320s}, {6, 320s}, {100, 320s}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(DefaultReconnectGuard::backoff(n), expected) << n;
}

TEST(DefaultReconnectGuard, WindowIncludesBothEndsAndDropsFutureStarts) {
  // The starts are given unsorted and expected oldest first, so inWindow sorts as well as filters.
  const QList<TimePoint> starts = {kGuardNow - 600s, kGuardNow + 1ms, kGuardNow - 600001ms, kGuardNow, kGuardNow - 10s, kGuardNow - 601s};
  EXPECT_EQ(DefaultReconnectGuard::inWindow(starts, kGuardNow), (QList<TimePoint>{kGuardNow - 600s, kGuardNow - 10s, kGuardNow}));
  EXPECT_EQ(DefaultReconnectGuard::inWindow(ago({600000001us}), kGuardNow), QList<TimePoint>{});
}

TEST(DefaultReconnectGuard, Decides) {
  const DefaultReconnectGuard guard;
  struct Case {
    const char* what;
    QList<TimePoint> starts;
    bool suppressed;
    ReconnectDecision expected;
  };
  // The wait left is the backoff for the counted starts less the age of the newest: 30 s and 10 s
  // ago give 40 - 10 = 30 s.
  const Case cases[] = {
      {"no recent starts", {}, false, ReconnectAllow{}},
      {"one start 25 s ago, past its 20 s", ago({25s}), false, ReconnectAllow{}},
      {"one start exactly 20 s ago", ago({20s}), false, ReconnectAllow{}},
      {"one start 5 s ago", ago({5s}), false, ReconnectBackOff{15s}},
      {"two starts: 40 s after the newest", ago({30s, 10s}), false, ReconnectBackOff{30s}},
      {"order does not matter", ago({10s, 30s}), false, ReconnectBackOff{30s}},
      {"four starts: 160 s", ago({300s, 200s, 100s, 1s}), false, ReconnectBackOff{159s}},
      {"a fraction of a millisecond is waited in full", ago({19999500us}), false, ReconnectBackOff{1ms}},
      {"five in the window", ago({500s, 400s, 300s, 200s, 100s}), false, ReconnectGiveUp{5}},
      {"the oldest no longer counts", ago({601s, 400s, 300s, 200s, 100s}), false, ReconnectBackOff{60s}},
      {"a future start does not count", {kGuardNow + 1s}, false, ReconnectAllow{}},
      {"suppressed gives up at once", {}, true, ReconnectGiveUp{0}},
      {"suppressed counts the window", ago({700s, 30s}), true, ReconnectGiveUp{1}},
  };
  for (const Case& c : cases) EXPECT_EQ(guard.decide(c.starts, kGuardNow, c.suppressed), c.expected) << c.what;
}
