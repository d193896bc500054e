/*
 * Checks how a blocking pipe call is cancelled. A CancelToken keeps the reason and runs a hook
 * that breaks the blocking operation, a CallDeadline cancels the token when its budget is used up
 * and keeps repeating the hook, and a PipeLane runs posted tasks one after another and hands each
 * a token. Shutting a lane down aborts the running task through that token. The threaded tests
 * wait for counted events instead of sleeping, so their results do not hang on the speed of the
 * machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/bridge/pipe_cancel.h"

using vantor::helper::CallDeadline;
using vantor::helper::CancelToken;
using vantor::helper::PipeLane;

namespace {

// Counts events and lets a test wait for a number of them.
class EventCounter {
 public:
  void hit() {
    {
      std::lock_guard lock(m_mutex);
      ++m_count;
    }
    m_cv.notify_all();
  }
  // Events that came before the wait count as well, and more than n is fine. There is no time-out:
  // an event that does not come hangs the test.
  void waitFor(int n) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_count >= n; });
  }
  int count() {
    std::lock_guard lock(m_mutex);
    return m_count;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_count = 0;
};

TEST(PipeCancelToken, FirstReasonWinsAndHookRunsOnce) {
  CancelToken token;
  int runs = 0;
  token.SetHook([&] { ++runs; });
  // Reason 0 means "not cancelled", so passing it changes nothing and does not use up the hook.
  token.Cancel(0);
  EXPECT_FALSE(token.IsCancelled());
  EXPECT_EQ(runs, 0);
  token.Cancel(1);
  // The first reason stays, but an abort that comes after a passed deadline is still remembered,
  // so IsAborted turns true while reason() remains 1. The hook does not run a second time for it.
  token.Cancel(2);
  EXPECT_EQ(token.reason(), 1);
  EXPECT_TRUE(token.IsAborted());
  EXPECT_EQ(runs, 1);
  token.RerunHook();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(token.hookRuns(), 2);
}

// A cancel may come before the call has set its hook. Running the hook at once keeps that cancel
// from being lost; a later hook is not run, since the cancellation has already been delivered.
TEST(PipeCancelToken, HookSetAfterCancelRunsAtOnceButOnlyTheFirst) {
  CancelToken token;
  token.Cancel(2);
  int first = 0;
  int second = 0;
  token.SetHook([&] { ++first; });
  EXPECT_EQ(first, 1);
  token.SetHook([&] { ++second; });
  EXPECT_EQ(second, 0);
}

TEST(PipeCancelToken, RerunWithoutReasonOrHookDoesNothing) {
  CancelToken token;
  int runs = 0;
  token.SetHook([&] { ++runs; });
  token.RerunHook();
  EXPECT_EQ(runs, 0);
  token.ClearHook();
  token.Cancel(1);
  token.RerunHook();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(token.IsCancelled());
  EXPECT_FALSE(token.IsAborted());
}

// The hook cancels its own token. If the token held its plain mutex while running the hook, this
// would lock up.
TEST(PipeCancelToken, HookMayCancelAgainWithoutDeadlock) {
  CancelToken token;
  token.SetHook([&] { token.Cancel(2); });
  token.Cancel(1);
  EXPECT_TRUE(token.IsAborted());
  EXPECT_EQ(token.hookRuns(), 1);
}

// Two threads abort and two report a passed deadline. Whichever comes first, the hook runs once
// and the abort is remembered; the many rounds give the race a chance to show.
TEST(PipeCancelToken, RacingCancelsRunTheHookExactlyOnce) {
  for (int round = 0; round < 300; ++round) {
    CancelToken token;
    std::atomic<int> runs{0};
    token.SetHook([&] { ++runs; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { token.Cancel(t % 2 ? 2 : 1); });
    for (auto& t : threads) t.join();
    ASSERT_EQ(runs.load(), 1);
    ASSERT_TRUE(token.IsAborted());
  }
}

TEST(CallDeadline, DisarmedNeverCancels) {
  CancelToken token;
  int runs = 0;
  token.SetHook([&] { ++runs; });
  CallDeadline deadline(token, 8000);
  deadline.Disarm();
  deadline.Stop();
  EXPECT_FALSE(deadline.fired());
  EXPECT_FALSE(token.IsCancelled());
  EXPECT_EQ(runs, 0);
}

TEST(CallDeadline, FiredDeadlineKeepsCancellingUntilStopped) {
  CancelToken token;
  EventCounter hooks;
  token.SetHook([&] { hooks.hit(); });
  // Fires after 5 ms and repeats every 2 ms. Repeating matters because a cancel that falls between
  // two blocking operations has nothing to break, and the next one would then block.
  CallDeadline deadline(token, 5, 2);
  hooks.waitFor(4);  // the cancel and at least three repeats
  deadline.Stop();
  const int afterStop = hooks.count();
  EXPECT_TRUE(deadline.fired());
  EXPECT_EQ(token.reason(), CancelToken::DeadlinePassed);
  EXPECT_FALSE(token.IsAborted());
  // Equal counts show that no hook ran once Stop had returned.
  EXPECT_EQ(token.hookRuns(), afterStop);
  EXPECT_GE(afterStop, 4);
}

TEST(CallDeadline, AnAbortedCallIsCancelledAgainBeforeTheBudget) {
  CancelToken token;
  EventCounter hooks;
  token.SetHook([&] { hooks.hit(); });
  // The budget of a minute is not reached, so the repeats here come from the abort alone and
  // fired() stays false.
  CallDeadline deadline(token, 60000, 2);
  token.Cancel(CancelToken::Aborted);
  hooks.waitFor(3);
  deadline.Stop();
  EXPECT_FALSE(deadline.fired());
  EXPECT_EQ(token.reason(), CancelToken::Aborted);
}

TEST(PipeLane, RunsTasksInOrder) {
  PipeLane lane;
  std::mutex mutex;
  std::vector<int> order;
  EventCounter done;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(lane.post([&, i](CancelToken& token) {
      EXPECT_FALSE(token.IsCancelled());
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      done.hit();
    }));
  }
  // An empty task is refused when posted, instead of failing later on the lane's thread.
  EXPECT_FALSE(lane.post(nullptr));
  done.waitFor(5);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(PipeLane, ShutdownAbortsTheRunningTaskAndDropsTheQueue) {
  for (int round = 0; round < 200; ++round) {
    auto lane = std::make_unique<PipeLane>();
    EventCounter started;
    std::atomic<bool> sawAbort{false};
    std::atomic<int> queuedRuns{0};
    ASSERT_TRUE(lane->post([&](CancelToken& token) {
      std::mutex m;
      std::condition_variable cv;
      bool cancelled = false;
      token.SetHook([&] {
        std::lock_guard lock(m);
        cancelled = true;
        cv.notify_all();
      });
      started.hit();
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return cancelled; });
      sawAbort = token.IsAborted();
      // The hook takes this mutex too, so it is released before ClearHook; a token that waits
      // there for a running hook could otherwise not get on.
      lock.unlock();
      // The hook refers to locals of this task and must be removed before they are destroyed.
      token.ClearHook();
    }));
    ASSERT_TRUE(lane->post([&](CancelToken&) { ++queuedRuns; }));
    ASSERT_TRUE(lane->post([&](CancelToken&) { ++queuedRuns; }));
    started.waitFor(1);
    lane->shutdown();
    // Can be read right away because shutdown returns after the running task has ended.
    EXPECT_TRUE(sawAbort.load());
    EXPECT_EQ(queuedRuns.load(), 0);
    EXPECT_FALSE(lane->post([](CancelToken&) {}));
    lane.reset();
  }
}

}  // namespace
