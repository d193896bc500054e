/*
 * Counts free slots and queues a completer for each caller that finds none. The state is shared
 * with slots and pending acquires, so both may outlive the limit.
 */
#include "base/async/slot_limit.h"

#include <exception>
#include <utility>

namespace vantor {

struct SlotLimit::State {
  int free = 0;
  bool closed = false;
  std::deque<Completer<void>> waiters;
};

void SlotLimit::Slot::release() {
  // Emptying m_state first makes a second release do nothing.
  const std::shared_ptr<State> state = std::exchange(m_state, nullptr);
  if (!state || state->closed) return;
  if (state->waiters.empty()) {
    ++state->free;
    return;
  }
  // The slot changes hands without raising `free`, so a new acquire() cannot overtake the waiter.
  Completer<void> next = state->waiters.front();
  state->waiters.pop_front();
  next.complete();
}

SlotLimit::SlotLimit(int count) : m_state(std::make_shared<State>()) { m_state->free = count; }

SlotLimit::~SlotLimit() {
  m_state->closed = true;
  for (Completer<void>& waiter : std::exchange(m_state->waiters, {})) {
    waiter.fail(std::make_exception_ptr(Abandoned()));
  }
}

namespace {

QCoro::Task<SlotLimit::Slot> waitForSlot(std::shared_ptr<SlotLimit::State> state, SharedResult<void> turn) {
  co_await turn;
  co_return SlotLimit::Slot(std::move(state));
}

}  // namespace

QCoro::Task<SlotLimit::Slot> SlotLimit::acquire() {
  Completer<void> turn;
  if (m_state->free > 0) {
    // Counted at once, not on resumption: with one slot, a second acquire() right after this one
    // queues.
    --m_state->free;
    turn.complete();
  } else {
    m_state->waiters.push_back(turn);
  }
  return waitForSlot(m_state, turn.result());
}

int SlotLimit::freeSlots() const { return m_state->free; }

int SlotLimit::waiting() const { return static_cast<int>(m_state->waiters.size()); }

}  // namespace vantor
