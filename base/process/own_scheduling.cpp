/*
 * Moves work from a thread whose scheduling has changed to one detached thread that inherited the
 * earlier scheduling. KeepOwnScheduling publishes that thread only after it has recorded its own
 * attributes; AtOwnScheduling compares the caller's with that record, then runs the work in place
 * or queues it and waits. One mutex and condition variable serve both the startup handshake and
 * the jobs.
 */
#include "base/process/own_scheduling.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

namespace vantor::process {
namespace detail {
namespace {

struct Scheduling {
  std::uint32_t policy = 0;
  std::int32_t nice = 0;
  std::uint32_t priority = 0;
  bool operator==(const Scheduling&) const = default;
};

// The record sched_getattr(2) fills; the C library declares none.
struct KernelAttributes {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;
  std::uint64_t deadline;
  std::uint64_t period;
};

bool callingThreads(Scheduling* out) {
  KernelAttributes attributes{};
  if (::syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return false;
  *out = {attributes.policy, attributes.nice, attributes.priority};
  return true;
}

}  // namespace

// The kept thread and the starts it runs for others, one at a time.
class Keeper {
 public:
  // Makes the thread and learns its scheduling; false when either fails (the
  // thread, if made, then waits for nothing for good).
  bool start() {
    std::unique_lock lock(m_mutex);
    try {
      std::thread([this] { serve(); }).detach();
    } catch (const std::system_error&) {
      return false;
    }
    // Waiting releases the mutex serve() needs; m_ready is set even when the attributes could not
    // be read.
    m_changed.wait(lock, [this] { return m_ready; });
    return m_known;
  }

  // Needs no lock: m_own is written before the keeper is published and not changed after.
  const Scheduling& own() const { return m_own; }

  void run(const std::function<void()>& work) {
    // The queue points into this stack frame, which stays valid because run() waits for done.
    Job job{&work};
    std::unique_lock lock(m_mutex);
    m_jobs.push_back(&job);
    m_changed.notify_all();
    m_changed.wait(lock, [&job] { return job.done; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr failure;
    bool done = false;
  };

  [[noreturn]] void serve() {
    std::unique_lock lock(m_mutex);
    m_known = callingThreads(&m_own);
    m_ready = true;
    m_changed.notify_all();
    for (;;) {
      m_changed.wait(lock, [this] { return !m_jobs.empty(); });
      Job* job = m_jobs.front();
      m_jobs.pop_front();
      // Unlocked so that other callers can queue meanwhile.
      lock.unlock();
      try {
        (*job->work)();
      } catch (...) {
        job->failure = std::current_exception();
      }
      lock.lock();
      job->done = true;
      // Callers share the condition, so waking just one could miss the job's owner.
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<Job*> m_jobs;
  Scheduling m_own;
  bool m_ready = false;
  bool m_known = false;
};

}  // namespace detail

void KeepOwnScheduling() {
  detail::KeeperSlot& slot = detail::g_keeperSlot;
  if (slot.keeper.load(std::memory_order_acquire) != nullptr) return;
  const std::lock_guard lock(slot.mutex);
  // Set before the attempt: a failed start is not retried, and work then runs on its caller.
  if (std::exchange(slot.tried, true)) return;
  // Never destroyed: its thread serves until the process ends.
  auto* keeper = new detail::Keeper;
  if (keeper->start()) slot.keeper.store(keeper, std::memory_order_release);
}

void AtOwnScheduling(const std::function<void()>& work) {
  detail::Keeper* keeper = detail::g_keeperSlot.keeper.load(std::memory_order_acquire);
  detail::Scheduling mine;
  // Work already on the kept thread matches here and runs directly, instead of queueing behind
  // itself.
  if (keeper == nullptr || (detail::callingThreads(&mine) && mine == keeper->own())) {
    work();
    return;
  }
  keeper->run(work);
}

}  // namespace vantor::process
