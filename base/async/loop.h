#pragma once

#include <coroutine>
#include <functional>

namespace vantor {

// Runs `work` later on the main event loop, after the current statement and
// everything already queued. Safe to call from any thread.
void postToLoop(std::function<void()> work);

// Awaitable that suspends and resumes the awaiting coroutine from the event
// loop: a continuation that must never run synchronously awaits this first.
struct YieldToLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

inline YieldToLoop yieldToLoop() { return {}; }

}  // namespace vantor
