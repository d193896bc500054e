#pragma once

#include <functional>
#include <memory>

#include "base/async/broadcaster.h"
#include "base/async/completer.h"

namespace vantor {

// A one-shot cancellation flag shared by its copies: cancelling any copy
// cancels them all. Waiters and listeners run on the event loop after
// cancel() has returned, never inside it. Event-loop thread only.
class CancelToken {
 public:
  CancelToken();

  // Marks the token cancelled; later calls do nothing.
  void cancel();
  bool isCancelled() const;

  // Completes (once) when cancel() first runs.
  SharedResult<void> whenCancelled() const;

  // Calls `listener` once after the token is cancelled (soon, if it already
  // is). Dropping the subscription before then withdraws it.
  [[nodiscard]] Subscription onCancelled(std::function<void()> listener) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace vantor
