/*
 * A one-shot flag whose copies share one state. `cancel` sets the flag and completes the result at
 * once, but leaves the listeners to a posted task; a listener added afterwards posts its own call.
 */
#include "base/async/cancel_token.h"

#include <cstdint>
#include <map>

namespace vantor {

struct CancelToken::State {
  bool cancelled = false;
  Completer<void> done;
  std::map<std::uint64_t, std::function<void()>> listeners;
  std::uint64_t nextId = 0;
};

CancelToken::CancelToken() : m_state(std::make_shared<State>()) {}

void CancelToken::cancel() {
  if (m_state->cancelled) return;
  m_state->cancelled = true;
  m_state->done.complete();
  std::weak_ptr<State> weak = m_state;
  // Holds the state weakly: if the last token copy goes before the task runs, no listener is
  // called.
  postToLoop([weak] {
    auto state = weak.lock();
    if (!state) return;
    // Listeners may drop their own or other subscriptions while we call them.
    while (!state->listeners.empty()) {
      // Taken out before the call, lowest id first, so a listener that drops its own subscription
      // erases nothing and its function stays alive while running.
      auto node = state->listeners.extract(state->listeners.begin());
      node.mapped()();
    }
  });
}

bool CancelToken::isCancelled() const { return m_state->cancelled; }

SharedResult<void> CancelToken::whenCancelled() const { return m_state->done.result(); }

Subscription CancelToken::onCancelled(std::function<void()> listener) const {
  const std::uint64_t id = ++m_state->nextId;
  m_state->listeners.emplace(id, std::move(listener));
  std::weak_ptr<State> weak = m_state;
  if (m_state->cancelled) {
    postToLoop([weak, id] {
      auto state = weak.lock();
      if (!state) return;
      auto it = state->listeners.find(id);
      // Already withdrawn, or already called by the task `cancel` posted, which keeps it to one
      // call.
      if (it == state->listeners.end()) return;
      auto fn = std::move(it->second);
      state->listeners.erase(it);
      fn();
    });
  }
  return Subscription([weak, id] {
    if (auto state = weak.lock()) state->listeners.erase(id);
  });
}

}  // namespace vantor
