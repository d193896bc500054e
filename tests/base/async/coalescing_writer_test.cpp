/*
 * Drives a CoalescingWriter with hand-opened gates to pin down which requests share a write, how a
 * failure spreads, and what becomes of requests whose write never starts. Each request is wrapped
 * in a watched task, so a test can ask whether it is done or failed without blocking. The gates
 * are completed by the test, and drainPostedWork() then runs the loop so that the resumed
 * coroutines have got as far as they can before anything is checked.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <vector>

#include "base/async/coalescing_writer.h"
#include "support/event_loop.h"
#include "support/run_task.h"

using vantor::CoalescingWriter;
using vantor::Completer;
using vantor::SharedResult;
using vantor::test::drainPostedWork;
using vantor::test::watch;

namespace {

QCoro::Task<void> awaitWrite(SharedResult<void> write) { co_await write; }

// A store whose writes wait for `proceed` before reading `value`, then wait
// for `finish` before they count as done.
struct GatedStore {
  int value = 0;
  std::vector<int> written;
  std::vector<Completer<void>> reads;
  std::vector<Completer<void>> finishes;

  // The coroutine is a static function with by-value parameters, so its frame holds both results
  // itself and does not depend on the vectors, which may reallocate when a later write adds its
  // gates.
  static QCoro::Task<void> write(GatedStore* self, CoalescingWriter::Taken taken, SharedResult<void> read,
                                 SharedResult<void> finish) {
    co_await read;
    // Closes the batch. No suspension lies between this call and the read of the value, so no
    // request can slip in after the close and still miss the value read.
    taken();
    const int value = self->value;
    co_await finish;
    self->written.push_back(value);
  }

  CoalescingWriter::Job job() {
    return [this](CoalescingWriter::Taken taken) {
      reads.emplace_back();
      finishes.emplace_back();
      return write(this, std::move(taken), reads.back().result(), finishes.back().result());
    };
  }
};

}  // namespace

TEST(CoalescingWriter, RequestsBeforeTheWriteReadsRideOnItLaterOnesGetTheNextWrite) {
  GatedStore store;
  CoalescingWriter writer(store.job());
  store.value = 1;
  auto first = watch(awaitWrite(writer.request()));
  store.value = 2;
  auto second = watch(awaitWrite(writer.request()));
  ASSERT_EQ(store.reads.size(), 1u);
  store.reads[0].complete();
  drainPostedWork();
  // The first write has called taken() but still waits at its finish gate, so the next request
  // must open a new batch.
  EXPECT_FALSE(writer.hasOpenBatch());
  store.value = 3;
  auto third = watch(awaitWrite(writer.request()));
  ASSERT_EQ(store.reads.size(), 2u);  // started while the first write is still running
  store.finishes[0].complete();
  drainPostedWork();
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(second.isDone());
  EXPECT_FALSE(third.isDone());
  store.reads[1].complete();
  store.finishes[1].complete();
  drainPostedWork();
  EXPECT_TRUE(third.isDone());
  // The value 1 is never written: the second request changed it to 2 before the shared write read
  // it.
  EXPECT_EQ(store.written, (std::vector<int>{2, 3}));
}

namespace {

QCoro::Task<void> failingWrite(SharedResult<void> gate, bool fail) {
  co_await gate;
  if (fail) throw std::runtime_error("disk full");
}

}  // namespace

TEST(CoalescingWriter, AFailedWriteFailsEveryRequestOfItsBatchOnly) {
  int calls = 0;
  Completer<void> gate;
  // The counter is raised when the job is called, so only the first write fails, however many
  // requests ride on it.
  CoalescingWriter writer([&](CoalescingWriter::Taken) { return failingWrite(gate.result(), ++calls == 1); });
  auto a = watch(awaitWrite(writer.request()));
  auto b = watch(awaitWrite(writer.request()));
  gate.complete();
  drainPostedWork();
  EXPECT_THROW(a.rethrowIfFailed(), std::runtime_error);
  EXPECT_THROW(b.rethrowIfFailed(), std::runtime_error);
  auto c = watch(awaitWrite(writer.request()));
  drainPostedWork();
  EXPECT_TRUE(c.isDone());
  EXPECT_FALSE(c.failed());
  // Two calls for three requests: a and b shared the failing one. The gate stays complete, so the
  // write for c passes it without a further signal.
  EXPECT_EQ(calls, 2);
}

TEST(CoalescingWriter, AJobThatThrowsAtOnceFailsItsBatch) {
  // With no co_await or co_return in its body this lambda is a plain function, so the exception
  // leaves the call itself and not a returned task.
  CoalescingWriter writer([](CoalescingWriter::Taken) -> QCoro::Task<void> { throw std::runtime_error("no disk"); });
  auto a = watch(awaitWrite(writer.request()));
  drainPostedWork();
  EXPECT_THROW(a.rethrowIfFailed(), std::runtime_error);
  EXPECT_FALSE(writer.hasOpenBatch());
}

TEST(CoalescingWriter, HeldRequestsShareOneWriteOnReleaseAndAnUnstartedBatchIsAbandoned) {
  GatedStore store;
  std::optional<CoalescingWriter> writer(std::in_place, store.job());
  writer->hold();
  auto a = watch(awaitWrite(writer->request()));
  auto b = watch(awaitWrite(writer->request()));
  EXPECT_TRUE(store.reads.empty());
  writer->release();
  ASSERT_EQ(store.reads.size(), 1u);
  store.reads[0].complete();
  store.finishes[0].complete();
  drainPostedWork();
  EXPECT_TRUE(a.isDone() && b.isDone());
  EXPECT_FALSE(a.failed());

  writer->hold();
  auto orphan = watch(awaitWrite(writer->request()));
  writer.reset();
  drainPostedWork();
  ASSERT_TRUE(orphan.isDone());
  EXPECT_THROW(orphan.rethrowIfFailed(), vantor::Abandoned);
  // Still one entry, from the released batch: the job was never called for the orphan.
  EXPECT_EQ(store.reads.size(), 1u);
}
