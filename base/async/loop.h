#pragma once

#include <chrono>
#include <coroutine>
#include <functional>

namespace vantor {

// Runs `work` later on the main event loop, after the current statement and
// everything already queued. Safe to call from any thread.
void postToLoop(std::function<void()> work);

// The most of one pass of the event loop that paced work may fill before it
// hands the rest to the next pass.
inline constexpr std::chrono::microseconds kPacedBatch{1000};

// Like postToLoop, in order with all other paced work, but a burst of it is
// spread over passes of the loop: once a pass has spent kPacedBatch on it,
// the rest waits for the next pass, so timers, input and other posted events
// get their turn between. For results that come back from workers together.
// Safe to call from any thread.
void postPaced(std::function<void()> work);

// Awaitable that suspends and resumes the awaiting coroutine from the event
// loop: a continuation that must never run synchronously awaits this first.
struct YieldToLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

inline YieldToLoop yieldToLoop() { return {}; }

// Awaitable that resumes the awaiting coroutine as paced work: for a step
// that may come in a burst with many like it.
struct PacedTurn {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  void await_resume() const noexcept {}
};

inline PacedTurn pacedTurn() { return {}; }

}  // namespace vantor
