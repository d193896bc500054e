/*
 * Opens a loopback listener in the constructor and accepts on a separate thread, one connection at
 * a time, handing each descriptor to the callback. The port is known before the thread starts, so
 * port() is valid as soon as the object exists. Destruction stops the accept loop and waits for a
 * callback still running.
 */
#include "support/net/threaded_loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vantor::test {

ThreadedLoopbackServer::ThreadedLoopbackServer(std::function<void(int fd)> serve, Connections connections) {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then writes the chosen port back into `a`.
  socklen_t len = sizeof a;
  if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 16) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (m_fd >= 0) ::close(m_fd);
    throw std::runtime_error("loopback listener could not be opened");
  }
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this, serve = std::move(serve), connections] {
    do {
      const int c = ::accept(m_fd, nullptr, nullptr);
      // The destructor's shutdown makes a blocked accept fail, which ends the thread. The
      // descriptor is closed only after the join, so its number cannot be reused meanwhile.
      if (c < 0) return;
      serve(c);
      ::close(c);
    } while (connections == Connections::UntilDestroyed);
  });
}

ThreadedLoopbackServer::~ThreadedLoopbackServer() {
  ::shutdown(m_fd, SHUT_RDWR);
  m_thread.join();
  ::close(m_fd);
}

void ThreadedLoopbackServer::readExactly(int fd, std::size_t count) {
  std::string buffer(count, '\0');
  [[maybe_unused]] const ssize_t got = ::recv(fd, buffer.data(), count, MSG_WAITALL);
}

void ThreadedLoopbackServer::readSome(int fd) {
  char buffer[4096];
  [[maybe_unused]] const ssize_t got = ::read(fd, buffer, sizeof buffer);
}

void ThreadedLoopbackServer::writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: if 4 of 10 bytes go out, the next one sends 6 from offset 4.
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) return;
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace vantor::test
