/*
 * Moves closures to the platform thread through a mutex-guarded queue that the loop's wake
 * callback empties. Post queues first and wakes second; a refused wake arms a timer, whose retry
 * either wakes again or sets the work aside once the target is gone. The lock covers only the
 * queue and the flags, and is never held while a task runs or the loop is called. Callbacks hold
 * the state weakly, because the state owns the loop and a strong reference could keep both alive.
 */
#include "host/channel/platform_thread_hopper.h"

#include <deque>
#include <mutex>
#include <vector>

#include "host/channel/call_outcome.h"
#include "host/os/platform_loop.h"

namespace vantor::host {

struct PlatformThreadHopper::State {
  std::shared_ptr<os::PlatformLoop> loop;
  std::mutex mutex;
  std::deque<std::function<void()>> queue;
  bool open = false;
  bool retryPending = false;
  // Dropped work holds reply handles, which may only die on the platform
  // thread: it waits here until the hopper goes.
  std::vector<std::function<void()>> dropped;

  // Swapping the queue out lets the tasks run unlocked, so a task may call Post without
  // deadlocking. What it posts goes into the new queue and waits for another wake.
  void drain() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard lock(mutex);
      taken.swap(queue);
    }
    for (std::function<void()>& task : taken) task();
  }

  void dropAll() {
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      count = queue.size();
      for (std::function<void()>& task : queue) dropped.push_back(std::move(task));
      queue.clear();
    }
    ChannelLog("★回不到平台线程(窗口已经没了,多半正在退出),丢弃 " + std::to_string(count) + " 个待答复的调用");
  }

  // `retryPending` keeps at most one timer armed, however many posts are refused in a row.
  static void scheduleRetry(const std::shared_ptr<State>& self) {
    {
      std::lock_guard lock(self->mutex);
      if (self->retryPending) return;
      self->retryPending = true;
    }
    std::weak_ptr<State> weak = self;
    self->loop->After(kRetryMs, [weak] {
      if (const std::shared_ptr<State> state = weak.lock()) retry(state);
    });
  }

  static void retry(const std::shared_ptr<State>& self) {
    {
      std::lock_guard lock(self->mutex);
      // Cleared before the wake is tried: if it stayed set, scheduleRetry below would return early
      // and no further timer would be armed.
      self->retryPending = false;
      if (self->queue.empty()) return;
    }
    if (self->loop->Wake() == 0) return;
    if (self->loop->Exists()) {
      scheduleRetry(self);
    } else {
      self->dropAll();
    }
  }
};

PlatformThreadHopper::PlatformThreadHopper(std::shared_ptr<os::PlatformLoop> loop) : m_state(std::make_shared<State>()) {
  m_state->loop = std::move(loop);
}

PlatformThreadHopper::~PlatformThreadHopper() = default;

std::uint32_t PlatformThreadHopper::Open() {
  if (!m_state->loop) return 1400;
  std::weak_ptr<State> weak = m_state;
  const std::uint32_t error = m_state->loop->Open([weak] {
    if (const std::shared_ptr<State> state = weak.lock()) state->drain();
  });
  if (error == 0) {
    std::lock_guard lock(m_state->mutex);
    // Until this is set, Post does not try a wake and moves its work straight to `dropped`, so
    // Open has to succeed before the first Post.
    m_state->open = true;
  }
  return error;
}

void PlatformThreadHopper::Post(std::function<void()> task) {
  if (!task) return;
  bool open = false;
  {
    std::lock_guard lock(m_state->mutex);
    // Queued before the wake, so that the drain it triggers finds the task. In the reverse order
    // the drain could run on an empty queue and leave the task stranded.
    m_state->queue.push_back(std::move(task));
    open = m_state->open;
  }
  const std::uint32_t error = open && m_state->loop ? m_state->loop->Wake() : 1400;
  if (error == 0) return;
  if (open && m_state->loop->Exists()) {
    std::size_t count = 0;
    {
      std::lock_guard lock(m_state->mutex);
      count = m_state->queue.size();
    }
    ChannelLog("★这次没能叫醒平台线程(错误码 " + std::to_string(error) + ")," + std::to_string(count) +
               " 个待答复的调用先留在队里,等下一次成功时一起答复");
    State::scheduleRetry(m_state);
    return;
  }
  m_state->dropAll();
}

}  // namespace vantor::host
