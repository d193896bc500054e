/*
 * Runs TCP connect, send and receive on non-blocking sockets so that each wait can be bounded by
 * one absolute deadline. A call tries its system call first, goes to waitFor when that would
 * block, then carries on. dialTcp yields a connected Socket, whose descriptor the send and receive
 * calls borrow without owning. Because the deadline is a point in time, a sequence of calls can
 * share one time budget.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantor::kernel {

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this check a self-move would close the descriptor and then store its number again.
  if (this != &other) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (m_fd >= 0) ::close(m_fd);
}

int Socket::release() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

bool waitFor(int fd, short events, Deadline deadline, std::string& err) {
  while (true) {
    // Recomputed on each pass so an interrupted poll does not extend the wait; less than a
    // millisecond left truncates to 0 and counts as a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    if (left <= 0) {
      err = "timeout";
      return false;
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // Error and hang-up events also count as ready; the caller's next socket call reports them.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) {
      err = std::string("poll: ") + std::strerror(errno);
      return false;
    }
  }
}

bool dialTcp(const std::string& host, uint16_t port, Deadline deadline, Socket& out, std::string& err) {
  const std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) {
    err = "dial " + where + ": " + ::gai_strerror(rc);
    return false;
  }
  std::string last = "no address";
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (s.fd() < 0) {
      last = std::strerror(errno);
      continue;
    }
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        last = std::strerror(errno);
        continue;
      }
      std::string waitErr;
      if (!waitFor(s.fd(), POLLOUT, deadline, waitErr)) {
        last = waitErr;
        // The deadline covers all addresses together, so after a timeout there is no time left to
        // try the next one.
        break;
      }
      // Writable means the connect attempt has ended, not that it succeeded; SO_ERROR holds the
      // outcome.
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr != 0) {
        last = std::strerror(soErr);
        continue;
      }
    }
    const int one = 1;
    ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::freeaddrinfo(found);
    // The caller's socket changes on success alone, and the move closes any descriptor it held
    // before.
    out = std::move(s);
    return true;
  }
  ::freeaddrinfo(found);
  err = "dial " + where + ": " + last;
  return false;
}

bool sendAll(int fd, const void* data, size_t size, Deadline deadline, std::string& err) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // May accept part of the data, so the loop advances by n; MSG_NOSIGNAL turns a closed peer
    // into an EPIPE error instead of a signal.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n > 0) {
      p += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline, err)) return false;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    err = std::string("write: ") + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// One read of at most `size` bytes; 0 bytes read is a closed connection.
bool recvSome(int fd, char* data, size_t size, size_t& got, Deadline deadline, std::string& err) {
  while (true) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (n == 0) {
      err = "connection closed";
      return false;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fd, POLLIN, deadline, err)) return false;
      continue;
    }
    if (errno == EINTR) continue;
    err = std::string("read: ") + std::strerror(errno);
    return false;
  }
}

}  // namespace

// On failure, part of data may already be overwritten, and how much is not reported.
bool recvExact(int fd, void* data, size_t size, Deadline deadline, std::string& err) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    size_t got = 0;
    if (!recvSome(fd, p, size, got, deadline, err)) return false;
    p += got;
    size -= got;
  }
  return true;
}

bool recvHeaders(int fd, std::string& out, size_t limit, Deadline deadline, std::string& err) {
  // Byte by byte so nothing after the headers is consumed.
  while (out.size() < limit) {
    char c = 0;
    if (!recvExact(fd, &c, 1, deadline, err)) return false;
    out.push_back(c);
    // Checked after each byte, so a terminator ending exactly at limit still succeeds: "HTTP/1.1
    // 200 OK\r\n\r\n" fits a limit of 19.
    if (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0) return true;
  }
  err = "header too long";
  return false;
}

}  // namespace vantor::kernel
