#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

#include "base/async/completer.h"

namespace vantor {

// Folds many requests to save into few writes. A request made while a batch
// is open joins it; otherwise it opens a batch and starts a write at once.
// The write calls `taken` when it has read what it will store: requests made
// until then ride on it, later ones open the next batch. Every request of a
// batch learns that write's outcome. Writes may overlap; the job keeps them
// in order (a store's own queue does). While held, batches open but no write
// starts; release() starts the one the held requests share. Destroying the
// writer fails a batch whose write never started with Abandoned; a started
// write runs on and settles its batch. Event-loop thread only.
class CoalescingWriter final {
 public:
  using Taken = std::function<void()>;
  // Starts one write; must call `taken` (once) when it has read the state, or
  // it is taken when the write ends.
  using Job = std::function<QCoro::Task<void>(Taken taken)>;

  explicit CoalescingWriter(Job job);
  ~CoalescingWriter();
  CoalescingWriter(const CoalescingWriter&) = delete;
  CoalescingWriter& operator=(const CoalescingWriter&) = delete;

  SharedResult<void> request();
  // True while a batch waits for its write to take the state.
  bool hasOpenBatch() const;

  void hold();
  void release();

  struct State;

 private:
  void start();

  Job m_job;
  std::shared_ptr<State> m_state;
  bool m_held = false;
};

}  // namespace vantor
