#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/async/loop.h"

namespace vantor {

// Keeps a listener subscribed for as long as it lives (move-only).
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, nullptr)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      m_cancel = std::exchange(other.m_cancel, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(m_cancel, nullptr)) cancel();
  }
  bool isActive() const { return static_cast<bool>(m_cancel); }

 private:
  std::function<void()> m_cancel;
};

// A typed broadcast of value snapshots. Listeners run in subscription order;
// a publish from inside a listener is queued and delivered after the current
// delivery has reached every listener, in publish order (never re-entrantly).
// A listener that throws is reported (to the error reporter when one is set,
// else as a Qt warning) and skipped; the others still run.
// Event-loop thread only.
template <typename T>
class Broadcaster {
 public:
  using Listener = std::function<void(const T&)>;

  Broadcaster() : m_state(std::make_shared<State>()) {}
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  [[nodiscard]] Subscription subscribe(Listener listener) {
    const std::uint64_t id = ++m_state->nextId;
    m_state->listeners.push_back({id, std::make_shared<Listener>(std::move(listener))});
    if (m_state->listeners.size() == 1 && m_state->onFirstListener) m_state->onFirstListener();
    std::weak_ptr<State> weak = m_state;
    return Subscription([weak, id] {
      if (auto state = weak.lock()) {
        auto& ls = state->listeners;
        const std::size_t before = ls.size();
        ls.erase(std::remove_if(ls.begin(), ls.end(), [id](const Entry& e) { return e.id == id; }), ls.end());
        if (before > 0 && ls.empty() && state->onIdle) state->onIdle();
      }
    });
  }

  // Delivers synchronously to every listener (see the class comment).
  void publish(T value) {
    auto state = m_state;
    state->queue.push_back(std::move(value));
    if (state->delivering) return;
    state->delivering = true;
    while (!state->queue.empty()) {
      T current = std::move(state->queue.front());
      state->queue.pop_front();
      deliver(*state, current);
    }
    state->delivering = false;
  }

  // Posts the delivery to the event loop; events keep their publish order.
  void publishAsync(T value) {
    std::weak_ptr<State> weak = m_state;
    postToLoop([weak, value = std::move(value), this]() mutable {
      if (weak.lock()) publish(std::move(value));
    });
  }

  std::size_t listenerCount() const { return m_state->listeners.size(); }

  // Called when a cancelled subscription leaves no listener (a producer that
  // works only while someone listens stops then). It may run inside a delivery.
  void setOnIdle(std::function<void()> onIdle) { m_state->onIdle = std::move(onIdle); }

  // Called when a subscription finds no other listener (a producer that waits for
  // someone to listen starts then), after the listener is added.
  void setOnFirstListener(std::function<void()> onFirst) { m_state->onFirstListener = std::move(onFirst); }

  // Receives the failure of every listener that throws, in place of the Qt warning.
  void setErrorReporter(std::function<void(std::exception_ptr)> report) { m_state->reportError = std::move(report); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Listener> fn;
  };
  struct State {
    std::vector<Entry> listeners;
    std::deque<T> queue;
    bool delivering = false;
    std::uint64_t nextId = 0;
    std::function<void(std::exception_ptr)> reportError;
    std::function<void()> onIdle;
    std::function<void()> onFirstListener;
  };

  static void deliver(State& state, const T& value) {
    // Listeners added during this delivery see only later events; listeners
    // removed during it are skipped.
    const std::vector<Entry> snapshot = state.listeners;
    for (const Entry& e : snapshot) {
      const bool stillSubscribed = std::any_of(state.listeners.begin(), state.listeners.end(),
                                               [&](const Entry& x) { return x.id == e.id; });
      if (!stillSubscribed) continue;
      try {
        (*e.fn)(value);
      } catch (...) {
        reportFailure(state, std::current_exception());
      }
    }
  }

  static void reportFailure(State& state, std::exception_ptr failure) {
    if (state.reportError) {
      try {
        state.reportError(failure);
        return;
      } catch (...) {
      }
    }
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& ex) {
      qWarning("broadcast listener failed: %s", ex.what());
    } catch (...) {
      qWarning("broadcast listener failed");
    }
  }

  std::shared_ptr<State> m_state;
};

}  // namespace vantor
