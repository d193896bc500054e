#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Cancellation of one helper call, its watchdog and the serial lanes the
// calls run on. A blocking pipe read cannot poll a flag, so cancelling runs
// a hook that aborts the I/O; hooks always run outside the token's mutex.
namespace vantor::helper {

// The cancellation state of one call. Any thread may cancel it.
class CancelToken final {
 public:
  enum Reason : int { None = 0, DeadlinePassed = 1, Aborted = 2 };
  using Hook = std::function<void()>;

  // Reason 0 does nothing; the first reason wins, reason 2 always sets the
  // aborted flag; the hook runs once on the first cancel.
  void Cancel(int reason);
  // Runs the hook again when a reason is recorded.
  void RerunHook();
  // Replaces the hook; a token already cancelled whose hook never ran runs
  // the new one at once.
  void SetHook(Hook hook);
  void ClearHook();
  bool IsCancelled() const;
  bool IsAborted() const;
  int reason() const;
  int hookRuns() const;

 private:
  mutable std::mutex m_mutex;
  Hook m_hook;
  int m_reason = None;
  bool m_aborted = false;
  int m_hookRuns = 0;
};

// A watchdog thread that cancels `token` (reason 1) once `budgetMs` has
// passed and then re-runs its hook every `recancelMs` until stopped. Lives
// as long as one pipe call; the token must outlive it.
class CallDeadline final {
 public:
  CallDeadline(CancelToken& token, std::int64_t budgetMs, std::int64_t recancelMs = 250);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // The watchdog ends without cancelling anything.
  void Disarm();
  // Disarms and joins; never from the watchdog thread.
  void Stop();
  // Whether the deadline cancelled the token.
  bool fired() const { return m_fired.load(); }

 private:
  void watch();

  CancelToken& m_token;
  const std::int64_t m_budgetMs;
  const std::int64_t m_recancelMs;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stopped = false;
  std::atomic<bool> m_fired{false};
  std::thread m_thread;
};

// A serial queue with one worker thread. Each task gets a fresh token, which
// a shutdown aborts while the task runs. Never shut down or destroyed from
// its own worker.
class PipeLane final {
 public:
  using Task = std::function<void(CancelToken&)>;

  PipeLane();
  ~PipeLane();
  PipeLane(const PipeLane&) = delete;
  PipeLane& operator=(const PipeLane&) = delete;

  // False for an empty task or a lane that is shut down.
  bool post(Task task);
  // Aborts the running task, drops the queued ones and joins the worker.
  void shutdown();

 private:
  void work();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Task> m_queue;
  std::shared_ptr<CancelToken> m_running;
  bool m_shutdown = false;
  std::thread m_worker;
};

}  // namespace vantor::helper
