/*
 * Each request either shares the open batch's result or opens a batch and, unless held, hands it
 * to a write. That write runs detached with its own hold on the shared state, so it can settle its
 * batch after the writer is gone. Batch ids tie each write to the batch it started for.
 */
#include "base/async/coalescing_writer.h"

#include <exception>
#include <optional>
#include <utility>

namespace vantor {

struct CoalescingWriter::State {
  std::optional<Completer<void>> open;
  bool started = false;
  std::uint64_t openId = 0;
  std::uint64_t nextId = 0;
};

namespace {

using StatePtr = std::shared_ptr<CoalescingWriter::State>;

// Closes the batch `id` if it is still the open one.
void take(const StatePtr& state, std::uint64_t id) {
  // Write 1 may end after batch 2 has opened; its id 1 no longer matches openId 2, so batch 2
  // stays open.
  if (state->open && state->openId == id) {
    state->open.reset();
    state->started = false;
  }
}

QCoro::Task<void> runWrite(QCoro::Task<void> write, StatePtr state, std::uint64_t id, Completer<void> batch) {
  try {
    co_await std::move(write);
    take(state, id);
    batch.complete();
  } catch (...) {
    take(state, id);
    batch.fail(std::current_exception());
  }
}

}  // namespace

CoalescingWriter::CoalescingWriter(Job job) : m_job(std::move(job)), m_state(std::make_shared<State>()) {}

CoalescingWriter::~CoalescingWriter() {
  if (m_state->open && !m_state->started) {
    Completer<void> batch = *m_state->open;
    m_state->open.reset();
    batch.fail(std::make_exception_ptr(Abandoned()));
  }
}

SharedResult<void> CoalescingWriter::request() {
  if (m_state->open) return m_state->open->result();
  m_state->open.emplace();
  m_state->openId = ++m_state->nextId;
  m_state->started = false;
  // Taken before start(), because the job may call `taken` synchronously and so empty `open`.
  const SharedResult<void> result = m_state->open->result();
  if (!m_held) start();
  return result;
}

bool CoalescingWriter::hasOpenBatch() const { return m_state->open.has_value(); }

void CoalescingWriter::hold() { m_held = true; }

void CoalescingWriter::release() {
  if (!m_held) return;
  m_held = false;
  if (m_state->open && !m_state->started) start();
}

void CoalescingWriter::start() {
  State& s = *m_state;
  s.started = true;
  const Completer<void> batch = *s.open;
  const std::uint64_t id = s.openId;
  // Weak, so a job that keeps the callback does not keep the state alive.
  std::weak_ptr<State> weak = m_state;
  Taken taken = [weak, id] {
    if (auto state = weak.lock()) take(state, id);
  };
  QCoro::Task<void> write = [&]() -> QCoro::Task<void> {
    try {
      return m_job(std::move(taken));
    } catch (...) {
      // A job that throws before it returns a task fails its batch the same way.
      Completer<void> failed;
      failed.fail(std::current_exception());
      // The result is passed as a parameter, not captured: the coroutine frame keeps parameters,
      // while captures would die with the temporary lambda.
      return [](SharedResult<void> r) -> QCoro::Task<void> { co_await r; }(failed.result());
    }
  }();
  runWrite(std::move(write), m_state, id, batch);
}

}  // namespace vantor
