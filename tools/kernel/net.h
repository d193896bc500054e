#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Blocking-style socket calls bounded by a deadline (non-blocking sockets and
// poll underneath). Each returns false and fills `err` on failure.
namespace vantor::kernel {

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : m_fd(fd) {}
  Socket(Socket&& other) noexcept : m_fd(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const { return m_fd; }
  int release();

 private:
  int m_fd = -1;
};

bool dialTcp(const std::string& host, uint16_t port, Deadline deadline, Socket& out, std::string& err);
bool sendAll(int fd, const void* data, size_t size, Deadline deadline, std::string& err);
bool recvExact(int fd, void* data, size_t size, Deadline deadline, std::string& err);
// Reads until "\r\n\r\n" (included in `out`), at most `limit` bytes.
bool recvHeaders(int fd, std::string& out, size_t limit, Deadline deadline, std::string& err);
// Waits until fd is readable (events POLLIN) or writable (POLLOUT).
bool waitFor(int fd, short events, Deadline deadline, std::string& err);

}  // namespace vantor::kernel
