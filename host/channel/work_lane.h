#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantor::host {

// One named serial worker: tasks run on its own thread, one at a time, in
// the order they were queued. The program never stops a lane; destroying
// one (tests) waits for the running task and abandons the queued ones.
class WorkLane final {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit WorkLane(std::string name);
  ~WorkLane();
  WorkLane(const WorkLane&) = delete;
  WorkLane& operator=(const WorkLane&) = delete;

  const std::string& name() const { return m_name; }
  // Any thread.
  void Enqueue(std::function<void()> task);

 private:
  void run();

  std::string m_name;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  bool m_stopping = false;
  std::thread m_thread;
};

}  // namespace vantor::host
