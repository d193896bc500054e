#include <gtest/gtest.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/async/loop.h"
#include "base/async/worker_pool.h"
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
  constexpr int kEach = 300;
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
  for (std::thread& poster : posters) poster.join();
  drainPostedWork();
  EXPECT_FALSE(offLoop);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kEach)) << t;
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(seen[t][i], i) << t;
  }
}

namespace {

// Starts `jobs` jobs on the workers and waits for all; returns the most that
// ran at once.
int mostAtOnce(int jobs) {
  auto now = std::make_shared<std::atomic<int>>(0);
  auto most = std::make_shared<std::atomic<int>>(0);
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < jobs; ++i) {
    vantor::startOnWorker([now, most, ran] {
      const int running = ++*now;
      int seen = most->load();
      while (running > seen && !most->compare_exchange_weak(seen, running)) {
      }
      for (int spin = 0; spin < 2000; ++spin) QThread::yieldCurrentThread();
      --*now;
      ++*ran;
    });
  }
  EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  EXPECT_EQ(ran->load(), jobs);
  return most->load();
}

}  // namespace

TEST(CoreShare, EachHeldShareRunsOneJobFewerAtOnceButNeverNone) {
  const int workers = vantor::workerPool()->maxThreadCount();
  EXPECT_LE(mostAtOnce(3 * workers), workers);
  {
    std::vector<std::unique_ptr<vantor::CoreShare>> held;
    for (int i = 0; i < workers + 1; ++i) held.push_back(std::make_unique<vantor::CoreShare>());
    EXPECT_EQ(mostAtOnce(3 * workers), 1);
  }
  // The pool itself keeps its size: no thread ends to be made again later.
  EXPECT_EQ(vantor::workerPool()->maxThreadCount(), workers);
}

// Jobs waiting behind held shares run in the order they came, each taken by
// the worker that ends the one before; shares given back from another thread
// leave nothing waiting.
TEST(CoreShare, WaitingJobsRunInOrderAndGivingSharesBackLeavesNoneWaiting) {
  const int workers = vantor::workerPool()->maxThreadCount();
  auto held = std::make_shared<std::vector<std::unique_ptr<vantor::CoreShare>>>();
  for (int i = 0; i < workers; ++i) held->push_back(std::make_unique<vantor::CoreShare>());
  auto release = std::make_shared<std::atomic<bool>>(false);
  // The one job allowed holds its worker until told.
  vantor::startOnWorker([release] {
    while (!release->load()) QThread::yieldCurrentThread();
  });
  auto order = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 6; ++i) vantor::startOnWorker([order, i] { order->push_back(i); });
  release->store(true);
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  EXPECT_EQ(*order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

  release->store(false);
  vantor::startOnWorker([release] {
    while (!release->load()) QThread::yieldCurrentThread();
  });
  auto ran = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 6; ++i) vantor::startOnWorker([ran] { ++*ran; });
  std::thread([held] { held->clear(); }).join();
  // The waiting jobs now run beside the one still held.
  while (ran->load() < 6 && workers > 1) QThread::yieldCurrentThread();
  release->store(true);
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  EXPECT_EQ(ran->load(), 6);
}
