/*
 * Runs queued tasks on one dedicated thread: Enqueue pushes under the mutex and wakes run(), which
 * pops one task at a time.
 */
#include "host/channel/work_lane.h"

#include <pthread.h>

#include "host/channel/call_outcome.h"

namespace vantor::host {

WorkLane::WorkLane(std::string name) : m_name(std::move(name)) {
  m_thread = std::thread([this] { run(); });
  // Named for the process's thread list (15 bytes at most).
  pthread_setname_np(m_thread.native_handle(), ("lane " + m_name).substr(0, 15).c_str());
}

WorkLane::~WorkLane() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void WorkLane::Enqueue(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_queue.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void WorkLane::run() {
  ChannelLog("工作队列 " + m_name + " 已就绪");
  while (true) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
      // Tested before the queue is read, so stopping wins over waiting tasks.
      if (m_stopping) return;
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    // Runs with the mutex released, so a task may call Enqueue itself. An exception leaving a task
    // would end the process.
    task();
  }
}

}  // namespace vantor::host
