#pragma once

#include <QCoro/QCoroTask>
#include <QList>

#include <chrono>
#include <deque>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/loop.h"

namespace vantor::test {

// How a fake answers in time: by default every answer comes from the event
// loop (after the caller's current statement), like a channel reply. With a
// clock, queued delays run on it (a FakeClock in tests).
struct FakeTiming {
  Clock* clock = nullptr;
  bool immediate = false;  // answer inside the call when no delay or hold is queued
};

// One scriptable operation of a fake: records each call's argument and
// answers from a queue of results, failures, delays and holds, falling back
// to a fixed answer when the queue is empty.
//   fake.script.start.pushFailure(VantorFailure(FailureCode::coreMissing, {}));
//   auto gate = fake.script.stop.pushHeld();  // the next stop waits for gate.complete(true)
template <typename T, typename Arg = std::monostate>
class ScriptedCall {
 public:
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

  explicit ScriptedCall(const FakeTiming* timing = nullptr, Value fallback = Value())
      : m_timing(timing), m_fallback(std::move(fallback)) {}
  // A call still held when the fake goes away fails, so its caller ends
  // instead of waiting forever on a fake that can no longer answer.
  ~ScriptedCall() {
    for (Completer<T>& gate : m_held) gate.fail(std::make_exception_ptr(Abandoned()));
  }
  ScriptedCall(const ScriptedCall&) = delete;
  ScriptedCall& operator=(const ScriptedCall&) = delete;

  // The answer when nothing is queued.
  void setFallback(Value value) {
    m_fallback = std::move(value);
    m_fallbackError = nullptr;
  }
  template <typename E>
  void setFallbackFailure(E error) {
    m_fallbackError = std::make_exception_ptr(std::move(error));
  }
  const Value& fallback() const { return m_fallback; }

  // Queue answers for the next calls, in order. A delay needs the fake's clock.
  void push(Value value, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    m_queue.push_back(Step{std::move(value), nullptr, delay, std::nullopt});
  }
  template <typename E>
  void pushFailure(E error, std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    m_queue.push_back(Step{Value(), std::make_exception_ptr(std::move(error)), delay, std::nullopt});
  }
  // The next call waits until the test completes or fails the returned completer.
  Completer<T> pushHeld() {
    Completer<T> gate;
    m_queue.push_back(Step{Value(), nullptr, std::chrono::milliseconds(0), gate});
    m_held.push_back(gate);
    return gate;
  }
  bool hasQueued() const { return !m_queue.empty(); }
  void clearQueue() { m_queue.clear(); }

  // Arguments of every call so far, oldest first.
  const QList<Arg>& args() const { return m_args; }
  qsizetype calls() const { return m_args.size(); }
  const Arg& lastArg() const { return m_args.back(); }

  // For the fake: record the call and answer from the queue or the fallback.
  QCoro::Task<T> answer(Arg arg = Arg()) {
    m_args.append(std::move(arg));
    return play(takeStep(std::nullopt), timing());
  }
  // As answer, but with `computed` in place of the fallback value (fakes
  // with an in-memory behaviour; a queued step or a fallback failure wins).
  QCoro::Task<T> answerWith(Arg arg, Value computed) {
    m_args.append(std::move(arg));
    return play(takeStep(std::move(computed)), timing());
  }
  // As answerWith for a computed failure.
  QCoro::Task<T> failWith(Arg arg, std::exception_ptr error) {
    m_args.append(std::move(arg));
    Step step = m_queue.empty() ? Step{Value(), std::move(error), std::chrono::milliseconds(0), std::nullopt}
                                : popFront();
    return play(std::move(step), timing());
  }

 private:
  struct Step {
    Value value;
    std::exception_ptr error;
    std::chrono::milliseconds delay;
    std::optional<Completer<T>> hold;
  };

  FakeTiming timing() const { return m_timing ? *m_timing : FakeTiming{}; }

  Step popFront() {
    Step step = std::move(m_queue.front());
    m_queue.pop_front();
    return step;
  }

  // The queue first, then a fallback failure, then the computed answer, then the fallback.
  Step takeStep(std::optional<Value> computed) {
    if (!m_queue.empty()) return popFront();
    if (computed && !m_fallbackError) return Step{std::move(*computed), nullptr, std::chrono::milliseconds(0), std::nullopt};
    return Step{m_fallback, m_fallbackError, std::chrono::milliseconds(0), std::nullopt};
  }

  // Takes everything by value: the fake may be gone by the time it resumes.
  static QCoro::Task<T> play(Step step, FakeTiming timing) {
    if (step.hold) {
      if constexpr (std::is_void_v<T>) {
        co_await step.hold->result();
        co_return;
      } else {
        co_return co_await step.hold->result();
      }
    }
    if (step.delay.count() > 0) {
      if (!timing.clock) throw std::logic_error("a scripted delay needs the fake's clock");
      co_await timing.clock->sleep(step.delay);
    } else if (!timing.immediate) {
      co_await yieldToLoop();
    }
    if (step.error) std::rethrow_exception(step.error);
    if constexpr (!std::is_void_v<T>) co_return std::move(step.value);
  }

  const FakeTiming* m_timing;
  Value m_fallback;
  std::exception_ptr m_fallbackError;
  std::deque<Step> m_queue;
  std::vector<Completer<T>> m_held;
  QList<Arg> m_args;
};

}  // namespace vantor::test
