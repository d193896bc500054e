#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vantor::test {

// A plain-socket server on 127.0.0.1:0 that serves on a thread of its own, for
// code under test that blocks the test's thread (the host's synchronous calls).
// `serve` gets each accepted connection, which is closed once it returns.
class ThreadedLoopbackServer {
 public:
  enum class Connections { One, UntilDestroyed };
  explicit ThreadedLoopbackServer(std::function<void(int fd)> serve, Connections connections = Connections::One);
  ~ThreadedLoopbackServer();
  ThreadedLoopbackServer(const ThreadedLoopbackServer&) = delete;
  ThreadedLoopbackServer& operator=(const ThreadedLoopbackServer&) = delete;

  int port() const { return m_port; }

  // Serving helpers: read the client's first `count` bytes (as a SOCKS5
  // greeting or a request line would come), write fixed bytes.
  static void readExactly(int fd, std::size_t count);
  static void readSome(int fd);
  static void writeAll(int fd, const std::string& bytes);

 private:
  int m_fd = -1;
  int m_port = 0;
  std::thread m_thread;
};

}  // namespace vantor::test
