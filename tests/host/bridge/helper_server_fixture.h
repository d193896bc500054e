#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/os/timing.h"

namespace vantor::test {

// Short waits for everything, except that calls meant to succeed against a
// real socket keep the product's budgets on the real clock: only a failure
// waits for them, and a loaded machine cannot make a good call time out. A
// test that wants a time-out sets its own short one.
os::TimingPolicy realClockTiming();

void writeAll(int fd, const std::string& bytes);
// Blocks until the client closes its end.
void drain(int fd);
// The command word of a request line.
std::string cmdOf(const std::string& line);

// A helper stand-in inside the test: accepts on "<dir>/Vantor-helper", reads
// one request line per connection and lets the test's handler answer.
class TestServer {
 public:
  using Handler = std::function<void(int fd, const std::string& line)>;

  TestServer(const std::string& dir, Handler handler, bool accepting = true, int backlog = 16);
  ~TestServer();

  void waitConnections(int n);
  void waitLines(int n);
  std::vector<std::string> lines();
  int connections();

 private:
  void serve();

  Handler m_handler;
  int m_fd = -1;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<std::string> m_lines;
  int m_connections = 0;
};

}  // namespace vantor::test
