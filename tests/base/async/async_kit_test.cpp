/*
 * Pins down the asynchronous building blocks: completers, the serial queue, time-outs, unawaited
 * calls, lifetimes, broadcasting, cancellation and worker threads. A test typically starts a
 * coroutine under watch(), moves it on with the fake clock's advance() or with drainPostedWork(),
 * and looks at isDone() and value() in between. Waiters are resumed from the event loop and not
 * inside the call that completes them, so the order of completing, draining and checking matters.
 * The worker tests use real threads and wait for them by spinning the loop, through the pool or
 * with semaphores.
 */
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/broadcaster.h"
#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "base/async/complete_from.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "base/async/run_heavy.h"
#include "base/async/serial_queue.h"
#include "base/async/timeout.h"
#include "base/async/unawaited.h"
#include "base/async/worker_pool.h"
#include "core/model/vantor_failure.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using vantor::test::drainPostedWork;
using vantor::test::failureOf;
using vantor::test::FakeClock;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

// Takes the result by value: the copy in the coroutine frame stays valid after the temporary at
// the call is gone.
QCoro::Task<int> awaitResult(vantor::SharedResult<int> r) { co_return co_await r; }

// A QCoro task starts running when it is called, so the sleep is registered at once and its time
// counts from the call, not from the first await.
QCoro::Task<int> valueAfter(vantor::Clock& clock, std::chrono::milliseconds d, int v) {
  co_await clock.sleep(d);
  co_return v;
}

QCoro::Task<int> failAfter(vantor::Clock& clock, std::chrono::milliseconds d) {
  co_await clock.sleep(d);
  throw std::runtime_error("inner failed");
}

}  // namespace

TEST(Completer, ManyAwaitersGetTheFirstCompletionLaterOnesIgnored) {
  vantor::Completer<int> c;
  auto a = watch(awaitResult(c.result()));
  auto b = watch(awaitResult(c.result()));
  // The first outcome wins, and the returned bool tells the caller whether its own was taken. A
  // failure after a value is turned away just like a second value.
  EXPECT_TRUE(c.complete(7));
  EXPECT_FALSE(c.complete(8));
  EXPECT_FALSE(c.fail(std::make_exception_ptr(std::runtime_error("late"))));
  EXPECT_FALSE(a.isDone());  // resumed from the loop, not inside complete()
  drainPostedWork();
  EXPECT_EQ(a.value(), 7);
  EXPECT_EQ(b.value(), 7);
  EXPECT_EQ(runTask(awaitResult(c.result())), 7);  // awaiting after completion
}

TEST(Completer, FailureReachesEveryAwaiter) {
  vantor::Completer<int> c;
  auto a = watch(awaitResult(c.result()));
  c.fail(std::make_exception_ptr(std::runtime_error("boom")));
  drainPostedWork();
  EXPECT_THROW(a.value(), std::runtime_error);
  // The failure is kept like a value, so someone who starts to await after it happened gets it as
  // well.
  EXPECT_THROW(runTask(awaitResult(c.result())), std::runtime_error);
}

// What a quit waits for: every job queued until the wait ends, those a
// finished job's caller queued on hearing its result included.
TEST(SerialQueue, SettledWaitsForEveryJobQueuedUntilItEndsEvenPastTheQueue) {
  auto queue = std::make_unique<vantor::SerialQueue>();
  auto idle = watch(queue->settled());
  drainPostedWork();
  EXPECT_TRUE(idle.isDone());

  vantor::Completer<int> first;
  vantor::Completer<int> second;
  std::vector<int> ran;
  vantor::SerialQueue* q = queue.get();
  // A coroutine lambda reaches its captures through the closure object, so the closure must
  // outlive the coroutine. Here it is a named local that lasts to the end of the test; calling a
  // temporary one would leave the captures dangling after the first suspension.
  auto chain = [&]() -> QCoro::Task<void> {
    const int a = co_await q->enqueue<int>([&]() { return awaitResult(first.result()); });
    ran.push_back(a);
    // The second job is queued before it is awaited. This is the last use of q, which is why the
    // test may destroy the queue while the coroutine is still waiting.
    QCoro::Task<int> next = q->enqueue<int>([&]() { return awaitResult(second.result()); });
    ran.push_back(co_await std::move(next));
  };
  auto chained = watch(chain());
  auto settled = watch(queue->settled());
  first.complete(1);
  drainPostedWork();
  EXPECT_EQ(ran, std::vector<int>{1});
  EXPECT_FALSE(settled.isDone());  // the second job, queued after the wait began, runs

  queue.reset();  // a wait may outlive its queue
  second.complete(2);
  drainPostedWork();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_TRUE(settled.isDone());
  EXPECT_TRUE(chained.isDone());
}

TEST(Timeout, GivesUpWaitingButLetsTheInnerOperationGoOn) {
  FakeClock clock;
  vantor::Completer<int> innerDone;
  // Has no captures and takes what it needs as parameters, which are kept in the coroutine frame.
  // Copies of a Completer share one state, so completing the copy shows in innerDone.
  auto inner = [](vantor::Clock& c, vantor::Completer<int> done) -> QCoro::Task<int> {
    co_await c.sleep(10s);
    done.complete(42);
    co_return 42;
  };
  // At 5 s the limit ends the wait with nullopt while the operation is still asleep; 5 s more
  // bring the clock to 10 s, where its sleep ends and it completes innerDone.
  auto w = watch(vantor::withTimeout(clock, 5s, inner(clock, innerDone)));
  clock.advance(5s);
  ASSERT_TRUE(w.isDone());
  EXPECT_EQ(w.value(), std::nullopt);
  EXPECT_FALSE(innerDone.isCompleted());
  clock.advance(5s);
  EXPECT_TRUE(innerDone.isCompleted());  // not cancelled by the time-out
}

TEST(Timeout, ResultAndFailureBeforeTheLimit) {
  FakeClock clock;
  auto ok = watch(vantor::withTimeout(clock, 5s, valueAfter(clock, 2s, 9)));
  auto bad = watch(vantor::withTimeout(clock, 5s, failAfter(clock, 2s)));
  auto late = watch(vantor::withTimeout(clock, 1s, failAfter(clock, 2s)));
  // One step of 3 s passes both the 1 s limit and the failure at 2 s. The clock must therefore
  // fire its timers in the order they fall due, or late could end with the failure instead of
  // nullopt.
  clock.advance(3s);
  EXPECT_EQ(ok.value(), 9);
  EXPECT_THROW(bad.value(), std::runtime_error);
  EXPECT_EQ(late.value(), std::nullopt);  // the late failure is dropped
}

TEST(Timeout, ASleepOrALimitWhoseClockGoesAwayFailsInsteadOfWaitingForever) {
  auto clock = std::make_unique<FakeClock>();
  vantor::Completer<int> never;
  auto sleeping = watch(clock->sleep(10s));
  auto limited = watch(vantor::withTimeout(
      *clock, 5s, [](vantor::SharedResult<int> r) -> QCoro::Task<int> { co_return co_await r; }(never.result())));
  drainPostedWork();
  EXPECT_FALSE(sleeping.isDone());
  // Destroying the clock must fail its pending sleeps, the one behind the limit included.
  // Otherwise both tasks would stay suspended, since nothing is left to wake them.
  clock.reset();
  drainPostedWork();
  ASSERT_TRUE(sleeping.isDone());
  EXPECT_THROW(sleeping.rethrowIfFailed(), vantor::Abandoned);
  ASSERT_TRUE(limited.isDone());
  EXPECT_THROW(limited.value(), vantor::Abandoned);
  never.complete(1);  // the operation still ends; its late value is dropped
  drainPostedWork();
}

namespace {

// Cancelling is cooperative: the token does not cut the sleep short, and is looked at only after
// the 10 s. Even a cancelled call writes its line and returns 1, which the caller that gave up no
// longer receives.
QCoro::Task<int> valueUnlessCancelled(vantor::Clock& clock, vantor::CancelToken cancel, std::vector<std::string>* log) {
  co_await clock.sleep(10s);
  log->push_back(cancel.isCancelled() ? "saw the cancellation" : "ran to the end");
  co_return 1;
}

}  // namespace

TEST(Timeout, WithATokenTheOperationItGivesUpOnIsCancelled) {
  FakeClock clock;
  std::vector<std::string> log;
  vantor::CancelToken slow;
  // The same token goes to both sides: withTimeout() cancels it when the limit passes, and the
  // operation reads it through its own copy.
  auto late = watch(vantor::withTimeout(clock, 5s, slow, valueUnlessCancelled(clock, slow, &log)));
  vantor::CancelToken quick;
  auto inTime = watch(vantor::withTimeout(clock, 20s, quick, valueUnlessCancelled(clock, quick, &log)));
  clock.advance(5s);
  ASSERT_TRUE(late.isDone());
  EXPECT_EQ(late.value(), std::nullopt);
  EXPECT_TRUE(slow.isCancelled());
  // Now at 10 s, both operations wake, the slow one first because it was started first. The limit
  // of 20 s was never reached, so quick stays uncancelled.
  clock.advance(5s);
  EXPECT_EQ(inTime.value(), 1);
  EXPECT_FALSE(quick.isCancelled());
  EXPECT_EQ(log, (std::vector<std::string>{"saw the cancellation", "ran to the end"}));
}

TEST(CompleteFrom, HandsOneTasksValueOrFailureToEveryWaiter) {
  FakeClock clock;
  vantor::Completer<int> value;
  // Returns at once, and the completer takes the outcome when the task ends at 1 s. The waiters
  // below join before that.
  vantor::completeFrom(valueAfter(clock, 1s, 5), value);
  vantor::Completer<int> failure;
  vantor::completeFrom(failAfter(clock, 1s), failure);
  auto a = watch(awaitResult(value.result()));
  auto b = watch(awaitResult(value.result()));
  auto c = watch(awaitResult(failure.result()));
  // No drain follows, although waiters are resumed from the loop: advance() has to run the posted
  // resumptions too.
  clock.advance(1s);
  EXPECT_EQ(a.value(), 5);
  EXPECT_EQ(b.value(), 5);
  EXPECT_THROW(c.value(), std::runtime_error);
}

namespace {

QCoro::Task<void> noteAfter(vantor::Clock& clock, std::chrono::milliseconds d, std::vector<std::string>* log,
                            std::string note, bool fail) {
  co_await clock.sleep(d);
  // Written before the throw, so the log shows that even the failing call got to its end.
  log->push_back(std::move(note));
  if (fail) throw std::runtime_error("call failed");
}

}  // namespace

TEST(RunUnawaited, TheCallRunsToItsEndAndItsFailureGoesNowhere) {
  FakeClock clock;
  std::vector<std::string> log;
  // Nobody holds these tasks, yet they use the clock and the log by address. Both locals must last
  // until the calls have ended, which the two steps of the clock below bring about.
  vantor::runUnawaited(noteAfter(clock, 1s, &log, "failed", true));
  vantor::runUnawaited(noteAfter(clock, 2s, &log, "done", false));
  EXPECT_TRUE(log.empty());
  clock.advance(1s);
  EXPECT_EQ(log, std::vector<std::string>{"failed"});
  clock.advance(1s);
  EXPECT_EQ(log, (std::vector<std::string>{"failed", "done"}));
}

namespace {

// An object that keeps working across an await: the idiom of base/async/lifetime.h.
struct Counter {
  vantor::Lifetime lifetime;
  int count = 0;

  static QCoro::Task<bool> bumpLater(Counter* self, vantor::Clock& clock) {
    // The token is taken before the first suspension. After the await self may be freed, and even
    // asking self->lifetime would read freed memory, so only this local token may be consulted
    // until it says that the owner is still there.
    const vantor::LifetimeToken life = self->lifetime.token();
    co_await clock.sleep(1s);
    if (life.expired()) co_return false;
    ++self->count;
    co_return true;
  }
};

}  // namespace

TEST(Lifetime, TokensExpireWithTheirOwnerOrWhenItEndsEarly) {
  FakeClock clock;
  auto kept = std::make_unique<Counter>();
  auto gone = std::make_unique<Counter>();
  auto a = watch(Counter::bumpLater(kept.get(), clock));
  auto b = watch(Counter::bumpLater(gone.get(), clock));
  gone.reset();  // ASan would see a write into the freed counter
  clock.advance(1s);
  EXPECT_TRUE(a.value());
  EXPECT_FALSE(b.value());
  EXPECT_EQ(kept->count, 1);
  const vantor::LifetimeToken token = kept->lifetime.token();
  // Ending a lifetime expires tokens already handed out and those taken afterwards, although the
  // object still exists. A token made without an owner counts as expired from the start.
  kept->lifetime.end();
  EXPECT_TRUE(token.expired());
  EXPECT_TRUE(kept->lifetime.token().expired());
  EXPECT_TRUE(vantor::LifetimeToken().expired());
}

TEST(Broadcaster, ListenersInOrderAndNestedPublishAfterCurrentDelivery) {
  vantor::Broadcaster<int> b;
  std::vector<std::string> log;
  auto s1 = b.subscribe([&](const int& v) {
    log.push_back("1:" + std::to_string(v));
    if (v == 1) {
      // Both calls happen while 1 is still being delivered, so their values wait. Delivered on the
      // spot, 2 would reach this listener before the second one had heard 1, and the log would
      // start with 1:1, 1:2.
      b.publish(2);
      b.publish(3);
    }
  });
  auto s2 = b.subscribe([&](const int& v) { log.push_back("2:" + std::to_string(v)); });
  b.publish(1);
  EXPECT_EQ(log, (std::vector<std::string>{"1:1", "2:1", "1:2", "2:2", "1:3", "2:3"}));
}

TEST(Broadcaster, UnsubscribeStopsDeliveryAndThrowingListenerDoesNotStopOthers) {
  vantor::Broadcaster<int> b;
  int seen = 0;
  // Subscribed first, so it throws before the counter's turn. The counter must still be called,
  // and the exception must not come out of publish().
  auto thrower = b.subscribe([](const int&) { throw std::runtime_error("listener bug"); });
  auto counter = b.subscribe([&](const int&) { ++seen; });
  b.publish(1);
  EXPECT_EQ(seen, 1);
  counter.reset();
  b.publish(2);
  EXPECT_EQ(seen, 1);
  // The listener that threw twice is still subscribed; only the one that was reset is gone.
  EXPECT_EQ(b.listenerCount(), 1u);
}

TEST(Broadcaster, AListenerRemovedDuringADeliveryIsNotCalled) {
  vantor::Broadcaster<int> b;
  std::vector<std::string> log;
  // Captured by reference while still empty and filled before the publish, so the first listener
  // can end the second in the middle of a delivery that both were there for.
  vantor::Subscription later;
  auto first = b.subscribe([&](const int& v) {
    log.push_back("first:" + std::to_string(v));
    later.reset();
  });
  later = b.subscribe([&](const int& v) { log.push_back("later:" + std::to_string(v)); });
  b.publish(1);
  EXPECT_EQ(log, (std::vector<std::string>{"first:1"}));
  EXPECT_EQ(b.listenerCount(), 1u);
}

TEST(Broadcaster, IdleHookRunsWhenTheLastListenerLeaves) {
  vantor::Broadcaster<int> b;
  int idle = 0;
  // Runs on the step from one listener to none: going from two to one leaves it alone.
  b.setOnIdle([&] { ++idle; });
  auto first = b.subscribe([](const int&) {});
  auto second = b.subscribe([](const int&) {});
  first.reset();
  EXPECT_EQ(idle, 0);
  second.reset();
  EXPECT_EQ(idle, 1);
  second.reset();  // already gone: no second call
  EXPECT_EQ(idle, 1);
}

TEST(Broadcaster, FirstListenerHookRunsEachTimeAListenerFindsNoOther) {
  vantor::Broadcaster<int> b;
  std::vector<std::size_t> seen;
  // Records the count from inside the hook: 1 means that the new listener is already included when
  // it runs. The second entry comes only after the count has gone from 2 to 0 and back to 1.
  b.setOnFirstListener([&] { seen.push_back(b.listenerCount()); });
  auto first = b.subscribe([](const int&) {});
  auto second = b.subscribe([](const int&) {});
  EXPECT_EQ(seen, std::vector<std::size_t>{1});
  first.reset();
  second.reset();
  auto again = b.subscribe([](const int&) {});
  EXPECT_EQ(seen, (std::vector<std::size_t>{1, 1}));
}

TEST(Broadcaster, AsyncPublishIsPostedInOrder) {
  vantor::Broadcaster<int> b;
  std::vector<int> got;
  auto s = b.subscribe([&](const int& v) { got.push_back(v); });
  b.publishAsync(1);
  b.publishAsync(2);
  // publishAsync() calls no listener itself; the values arrive when the loop runs its posted work.
  EXPECT_TRUE(got.empty());
  drainPostedWork();
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
}

TEST(CancelToken, CancelTwiceCompletesOnceAfterCancelReturns) {
  vantor::CancelToken token;
  int calls = 0;
  auto sub = token.onCancelled([&] { ++calls; });
  auto waiter = watch([](vantor::SharedResult<void> r) -> QCoro::Task<void> { co_await r; }(token.whenCancelled()));
  EXPECT_FALSE(token.isCancelled());
  // Copies share one state, so cancelling the copy cancels the original, and the second cancel()
  // adds no further call.
  vantor::CancelToken copy = token;
  copy.cancel();
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(waiter.isDone());
  drainPostedWork();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(waiter.isDone());
  int lateCalls = 0;
  // Registering after the cancellation is not too late: the callback still runs, once, when posted
  // work is drained.
  auto late = token.onCancelled([&] { ++lateCalls; });
  drainPostedWork();
  EXPECT_EQ(lateCalls, 1);
}

TEST(QtClock, RealTimerFiresAndSleepCompletes) {
  vantor::QtClock clock;
  const auto start = clock.elapsed();
  runTask(clock.sleep(20ms));
  // Leaves 1 ms of slack below the 20 ms asked for, since timers may fire slightly early.
  EXPECT_GE(clock.elapsed() - start, 19ms);
  // Fixes the unit as well: a count of seconds since 1970 would be a thousand times smaller and
  // fail. It relies on the machine's clock being set.
  EXPECT_GT(clock.wallMs(), 1'700'000'000'000);
}

namespace {

struct ThreadProbe {
  QThread* thread;
  int value;
};

ThreadProbe whereAmI(const int& v) { return {QThread::currentThread(), v * 2}; }

int failOnWorker(const int&) {
  throw vantor::VantorFailure(vantor::FailureCode::cancelled, QStringLiteral("已取消"), QStringLiteral("detail"));
}

// Writes through pointers to the caller's locals, so the caller has to see the task done before it
// leaves their scope.
QCoro::Task<void> recordOrder(qint64 size, std::vector<std::string>* order, ThreadProbe* probe) {
  *probe = co_await vantor::runHeavy(whereAmI, 21, size);
  order->push_back("result");
}

}  // namespace

TEST(RunHeavy, ThresholdChoosesLoopThreadOrWorkerAndResultIsNeverSynchronous) {
  // 262144 is 256 * 1024, the largest size still run on the loop thread; one more goes to a
  // worker. In both cases the result must come after the caller's next statement, so the short
  // path has to suspend too.
  for (const auto& [size, onLoop] : std::vector<std::pair<qint64, bool>>{{262144, true}, {262145, false}}) {
    std::vector<std::string> order;
    ThreadProbe probe{nullptr, 0};
    auto w = watch(recordOrder(size, &order, &probe));
    order.push_back("next statement");
    ASSERT_TRUE(vantor::test::spinUntil([&w] { return w.isDone(); }, 30000)) << size;
    EXPECT_EQ(order, (std::vector<std::string>{"next statement", "result"})) << size;
    EXPECT_EQ(probe.value, 42);
    EXPECT_EQ(probe.thread == QThread::currentThread(), onLoop) << size;
  }
}

TEST(RunHeavy, FailureReachesTheCallerWithCodeAndMessage) {
  // One size on each side of the threshold, so that code, message and detail are checked both on
  // the loop thread and across the hand-over from a worker.
  for (qint64 size : {qint64{10}, qint64{300000}}) {
    const auto f = failureOf<vantor::VantorFailure>(vantor::runHeavy(failOnWorker, 1, size));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code(), vantor::FailureCode::cancelled);
    EXPECT_EQ(f->message(), QStringLiteral("已取消"));
    EXPECT_EQ(f->detail(), QStringLiteral("detail"));
  }
}

namespace {

// Notes the thread its last copy dies on.
struct DeathWitness {
  // Shared, so that the record outlives the witness, and atomic, because a worker may write it
  // while the test thread reads it. An unset pointer records nothing.
  std::shared_ptr<std::atomic<QThread*>> diedOn;
  ~DeathWitness() {
    if (diedOn) diedOn->store(QThread::currentThread());
  }
};

}  // namespace

TEST(ReleaseOffLoop, TheLastHoldIsDroppedOnAWorkerAndASharedOneStays) {
  auto diedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
  auto shared = std::make_shared<DeathWitness>();
  // Set after construction, so no temporary that dies on this thread can leave its mark.
  shared->diedOn = diedOn;
  // Watches the count without being a hold itself; after the first release only kept is left,
  // which makes 1.
  std::weak_ptr<DeathWitness> weak = shared;
  // Another hold keeps it: nothing dies.
  std::shared_ptr<DeathWitness> kept = shared;
  vantor::releaseOffLoop(std::move(shared));
  // A worker wakes no loop when it is done; the pool itself says so.
  vantor::workerPool()->waitForDone();
  EXPECT_EQ(weak.use_count(), 1);
  EXPECT_EQ(diedOn->load(), nullptr);
  // The last hold: it dies on a worker.
  vantor::releaseOffLoop(std::move(kept));
  vantor::workerPool()->waitForDone();
  ASSERT_NE(diedOn->load(), nullptr);
  EXPECT_NE(diedOn->load(), QThread::currentThread());
}

// However many heavy jobs are queued, the workers never take every core: the
// loop and the display server that answers it keep one each where there are
// enough, and one worker always runs.
TEST(WorkerPool, LeavesTheLoopAndTheDisplayACoreEach) {
  const int cores = QThread::idealThreadCount();
  // With 8 cores the limit is 6 and with 3 it is 1; with 2 or 1 the subtraction would leave no
  // worker, so it stays at 1.
  EXPECT_EQ(vantor::workerPool()->maxThreadCount(), cores > 2 ? cores - 2 : 1);
}

// Qt's painting splits a large fill into pieces on Qt's global pool while the
// loop waits for them: with every worker busy, a piece still finds a thread.
TEST(WorkerPool, BusyWorkersLeaveQtsOwnPoolFree) {
  QThreadPool* workers = vantor::workerPool();
  ASSERT_NE(workers, QThreadPool::globalInstance());
  QSemaphore busy;
  QSemaphore release;
  const int count = workers->maxThreadCount();
  for (int i = 0; i < count; ++i) {
    // One job for each worker thread, held there until it gets a permit from release.
    vantor::startOnWorker([&busy, &release] {
      busy.release();
      release.acquire();
    });
  }
  // Returns only when every job has started, so all the workers are known to be taken before the
  // other pool is tried.
  busy.acquire(count);
  QSemaphore pieceRan;
  // tryStart() returns false when no thread is free, where start() would queue the piece and hide
  // the difference.
  const bool started = QThreadPool::globalInstance()->tryStart([&pieceRan] { pieceRan.release(); });
  // The workers are let go before any check, so that a failed one cannot leave them blocked.
  release.release(count);
  EXPECT_TRUE(started);
  // Waits only if the piece was started, as otherwise no permit would ever come. The piece uses
  // pieceRan by reference, so it has to run before the test returns.
  if (started) pieceRan.acquire();
  // The jobs refer to the local semaphores and must be finished before those go out of scope.
  workers->waitForDone();
}
