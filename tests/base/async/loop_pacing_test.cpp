/*
 * Checks how postPaced() shares the loop with ordinary posted work, and that it can be called from
 * other threads. Jobs run in one pass until a batch's time is used up, then the loop gets a turn;
 * the tests make jobs costly by spinning past kPacedBatch, so the pass boundaries do not depend on
 * the machine's speed.
 */
#include <gtest/gtest.h>

#include <QThread>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/async/loop.h"
#include "support/event_loop.h"

using vantor::test::drainPostedWork;

namespace {

// Keeps the loop thread busy for a whole batch.
void spendABatch() {
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start <= vantor::kPacedBatch) {
  }
}

}  // namespace

// Each paced job posts ordinary work as it runs; where that work lands shows
// where one pass of the loop ended.
TEST(PacedWork, ABurstThatOutlastsABatchLetsOtherWorkInBetweenAndCheapOnesShareAPass) {
  struct Case {
    bool costly;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {true, {"job 1", "posted by 1", "job 2", "posted by 2", "job 3", "posted by 3"}},
      {false, {"job 1", "job 2", "job 3", "posted by 1", "posted by 2", "posted by 3"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> order;
    for (int i = 1; i <= 3; ++i) {
      vantor::postPaced([&order, i, costly = c.costly] {
        order.push_back("job " + std::to_string(i));
        // Posted before the time is spent, so it is already queued when a costly job ends the
        // pass.
        vantor::postToLoop([&order, i] { order.push_back("posted by " + std::to_string(i)); });
        if (costly) spendABatch();
      });
    }
    EXPECT_TRUE(order.empty()) << "paced work never runs inside the call that posts it";
    drainPostedWork();
    EXPECT_EQ(order, c.expected) << (c.costly ? "costly" : "cheap");
  }
}

TEST(PacedWork, WorkPostedFromManyThreadsAllRunsOnTheLoopInEachPostersOrder) {
  constexpr int kThreads = 4;
  // Every fiftieth job is costly: 6 of each thread's 300, or 24 in all.
  constexpr int kEach = 300;
  // Sized up front and touched only by the jobs, not by the posting threads, so it needs no lock
  // as long as the jobs all run on the loop, which offLoop checks.
  std::vector<std::vector<int>> seen(kThreads);
  bool offLoop = false;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&seen, &offLoop, t] {
      for (int i = 0; i < kEach; ++i) {
        vantor::postPaced([&seen, &offLoop, t, i] {
          offLoop = offLoop || QThread::currentThread() != qApp->thread();
          seen[t].push_back(i);
          // Some are costly, so the burst spans several passes.
          if (i % 50 == 0) spendABatch();
        });
      }
    });
  }
  // Joining first means that every job has been posted before the loop is drained.
  for (std::thread& poster : posters) poster.join();
  drainPostedWork();
  EXPECT_FALSE(offLoop);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i) << t;
  }
}
