/*
 * Cancels blocking pipe calls through a hook and runs queued calls one after another on a worker
 * thread. A token records the cancel under its mutex, then runs a copy of the hook unlocked. The
 * watchdog cancels that token when the budget is spent and keeps re-running the hook, since one
 * cancel can miss I/O that begins a moment later. The lane shares ownership of the running task's
 * token, so that shutdown can abort the task before joining the worker.
 */
#include "host/bridge/pipe_cancel.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace vantor::helper {

void CancelToken::Cancel(int reason) {
  if (reason == None) return;
  Hook run;
  {
    std::lock_guard lock(m_mutex);
    if (m_reason == None) m_reason = reason;
    if (reason == Aborted) m_aborted = true;
    // Counting under the lock stops two cancelling threads from both taking the first run. With no
    // hook set the count stays 0, which lets SetHook run a late one.
    if (m_hookRuns == 0 && m_hook) {
      run = m_hook;
      ++m_hookRuns;
    }
  }
  if (run) run();
}

void CancelToken::RerunHook() {
  Hook run;
  {
    std::lock_guard lock(m_mutex);
    if (m_reason == None || !m_hook) return;
    run = m_hook;
    ++m_hookRuns;
  }
  run();
}

void CancelToken::SetHook(Hook hook) {
  Hook run;
  {
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
    if (m_reason != None && m_hookRuns == 0 && m_hook) {
      run = m_hook;
      ++m_hookRuns;
    }
  }
  if (run) run();
}

void CancelToken::ClearHook() {
  // Declared before the lock, so the old hook and its captures are destroyed after the mutex is
  // released.
  Hook old;
  std::lock_guard lock(m_mutex);
  old.swap(m_hook);
}

bool CancelToken::IsCancelled() const {
  std::lock_guard lock(m_mutex);
  return m_reason != None;
}

bool CancelToken::IsAborted() const {
  std::lock_guard lock(m_mutex);
  return m_aborted;
}

int CancelToken::reason() const {
  std::lock_guard lock(m_mutex);
  return m_reason;
}

int CancelToken::hookRuns() const {
  std::lock_guard lock(m_mutex);
  return m_hookRuns;
}

CallDeadline::CallDeadline(CancelToken& token, std::int64_t budgetMs, std::int64_t recancelMs)
    : m_token(token), m_budgetMs(budgetMs), m_recancelMs(recancelMs > 0 ? recancelMs : 1) {
  try {
    m_thread = std::thread([this] { watch(); });
  } catch (const std::system_error&) {
    // Without a watchdog the call could block for ever: fail it now, as if
    // its budget were spent.
    m_fired.store(true);
    m_token.Cancel(CancelToken::DeadlinePassed);
  }
}

CallDeadline::~CallDeadline() { Stop(); }

void CallDeadline::Disarm() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
  }
  m_wake.notify_all();
}

void CallDeadline::Stop() {
  Disarm();
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CallDeadline::watch() {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  };
  std::unique_lock lock(m_mutex);
  while (!m_stopped) {
    std::int64_t remaining = m_budgetMs - elapsedMs();
    while (remaining > 0) {
      // With 600 ms left and an interval of 250, the waits are 250, 250 and about 100 ms.
      const auto slice = std::chrono::milliseconds(std::min(remaining, m_recancelMs));
      if (m_wake.wait_for(lock, slice, [this] { return m_stopped; })) return;
      // The hook runs unlocked so that Disarm need not wait for it; a stop may arrive meanwhile,
      // hence the second look at m_stopped.
      lock.unlock();
      // Someone aborted the call: keep its I/O cancelled.
      if (m_token.IsCancelled()) m_token.RerunHook();
      lock.lock();
      if (m_stopped) return;
      remaining = m_budgetMs - elapsedMs();
    }
    lock.unlock();
    if (!m_fired.exchange(true)) {
      m_token.Cancel(CancelToken::DeadlinePassed);
    } else {
      m_token.RerunHook();
    }
    lock.lock();
    if (m_wake.wait_for(lock, std::chrono::milliseconds(m_recancelMs), [this] { return m_stopped; })) return;
  }
}

PipeLane::PipeLane() {
  try {
    m_worker = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // A lane without a worker refuses every post.
    m_shutdown = true;
  }
}

PipeLane::~PipeLane() { shutdown(); }

bool PipeLane::post(Task task) {
  if (!task) return false;
  {
    std::lock_guard lock(m_mutex);
    if (m_shutdown) return false;
    m_queue.push_back(std::move(task));
  }
  m_wake.notify_one();
  return true;
}

void PipeLane::shutdown() {
  std::shared_ptr<CancelToken> running;
  {
    std::lock_guard lock(m_mutex);
    m_shutdown = true;
    running = m_running;
  }
  if (running) running->Cancel(CancelToken::Aborted);
  m_wake.notify_all();
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
  std::lock_guard lock(m_mutex);
  m_queue.clear();
}

void PipeLane::work() {
  std::unique_lock lock(m_mutex);
  while (true) {
    m_wake.wait(lock, [this] { return m_shutdown || !m_queue.empty(); });
    if (m_shutdown) {
      m_queue.clear();
      return;
    }
    Task task = std::move(m_queue.front());
    m_queue.pop_front();
    lock.unlock();
    auto token = std::make_shared<CancelToken>();
    lock.lock();
    // A shutdown that came while the lock was free found no running token to abort, so the abort
    // happens here. The task still runs, with its token already cancelled.
    if (m_shutdown) token->Cancel(CancelToken::Aborted);
    m_running = token;
    lock.unlock();
    task(*token);
    lock.lock();
    m_running.reset();
    lock.unlock();
    // Shutdown may still hold the token, so the hook is dropped explicitly. It and the task's
    // captures are released outside the lane mutex, as their destructors may run foreign code.
    token->ClearHook();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace vantor::helper
