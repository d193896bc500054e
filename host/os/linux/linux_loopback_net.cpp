#include "host/os/linux/linux_loopback_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/os/win_error.h"

namespace vantor::os {
namespace {

// WSAETIMEDOUT: a time limit passed.
constexpr std::uint32_t kTimedOut = 10060;

// Reads errno, so it must run before close or any other call that could overwrite it. An errno
// that maps to 0 becomes kErrorGenFailure, because callers take 0 as success.
std::uint32_t socketError() {
  const std::uint32_t e = Win32FromErrno(errno);
  return e ? e : kErrorGenFailure;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// 0 when ready, kTimedOut when the limit passed, else an error.
std::uint32_t waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  while (true) {
    // poll would take a negative limit as waiting forever; here it becomes 0, a single check
    // without waiting.
    const int n = ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return socketError();
    return n == 0 ? kTimedOut : 0;
  }
}

class TcpSocket final : public LoopbackSocket {
 public:
  explicit TcpSocket(int fd) : m_fd(fd) {}
  ~TcpSocket() override { ::close(m_fd); }

  std::uint32_t Send(const void* data, std::size_t length, int timeoutMs, std::size_t* sent) override {
    *sent = 0;
    if (const std::uint32_t e = waitFor(m_fd, POLLOUT, timeoutMs)) return e;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE, which
    // would by default end the process. The count sent may be less than length.
    const ssize_t n = ::send(m_fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return socketError();
    *sent = static_cast<std::size_t>(n);
    return 0;
  }

  std::uint32_t Receive(void* buffer, std::size_t length, int timeoutMs, std::size_t* got) override {
    *got = 0;
    if (const std::uint32_t e = waitFor(m_fd, POLLIN, timeoutMs)) return e;
    const ssize_t n = ::recv(m_fd, buffer, length, MSG_DONTWAIT);
    // A result of 0 is no error: for a nonzero length it means the peer has closed its side, and
    // the caller sees success with *got at 0.
    if (n < 0) return socketError();
    *got = static_cast<std::size_t>(n);
    return 0;
  }

 private:
  int m_fd;
};

}  // namespace

bool LinuxLoopbackNet::SocketsUsable() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::uint32_t LinuxLoopbackNet::BindTest(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return socketError();
  // As the kernel binds: connections still closing on the port (TIME-WAIT
  // after the last kernel ended) do not count, a listener does.
  const int one = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
    const std::uint32_t e = socketError();
    ::close(fd);
    return e;
  }
  const sockaddr_in addr = loopback(port);
  const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  const std::uint32_t error = rc == 0 ? 0 : socketError();
  ::close(fd);
  return error;
}

std::uint32_t LinuxLoopbackNet::Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<LoopbackSocket>* out) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return socketError();
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      const std::uint32_t e = socketError();
      ::close(fd);
      return e;
    }
    if (const std::uint32_t e = waitFor(fd, POLLOUT, timeoutMs)) {
      ::close(fd);
      return e;
    }
    // Writable only means that the attempt has ended, not that it succeeded; SO_ERROR holds the
    // outcome.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      // socketError reads errno, so the socket's own error is copied there; if getsockopt itself
      // failed, its errno stays.
      errno = soError ? soError : errno;
      const std::uint32_t e = socketError();
      ::close(fd);
      return e;
    }
  }
  *out = std::make_unique<TcpSocket>(fd);
  return 0;
}

}  // namespace vantor::os
