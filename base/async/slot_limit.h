#pragma once

#include <QCoro/QCoroTask>

#include <deque>
#include <memory>

#include "base/async/completer.h"

namespace vantor {

// A counting semaphore for coroutines: at most `count` holders at once; the
// others wait first come, first served. A freed slot passes straight to the
// next waiter, which resumes from the event loop. Destroying the limit fails
// every waiter with Abandoned; slots still held may be released later
// without effect. Event-loop thread only.
class SlotLimit final {
 public:
  struct State;

  // A held slot, given back when destroyed or released (move-only).
  class Slot final {
   public:
    Slot() = default;
    explicit Slot(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        release();
        m_state = std::move(other.m_state);
      }
      return *this;
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { release(); }

    bool isHeld() const { return m_state != nullptr; }
    void release();

   private:
    std::shared_ptr<State> m_state;
  };

  explicit SlotLimit(int count);
  ~SlotLimit();
  SlotLimit(const SlotLimit&) = delete;
  SlotLimit& operator=(const SlotLimit&) = delete;

  // Completes with a slot: at once (still through the task) when one is free.
  QCoro::Task<Slot> acquire();

  int freeSlots() const;
  int waiting() const;

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace vantor
