#include "host/os/linux/unix_pipe_transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "host/os/linux/linux_basics.h"
#include "host/os/win_error.h"

namespace vantor::os {
namespace {

constexpr std::u16string_view kPipePrefix = u"\\\\.\\pipe\\";
// The client opens at most 64 times: at this pace those attempts outlast its
// 3 s connect budget, so the budget, not the count, ends a busy wait.
constexpr std::int64_t kInstancePollMs = 50;

std::uint32_t pipeError(int err) {
  if (err == ECONNREFUSED) return kErrorFileNotFound;
  const std::uint32_t e = Win32FromErrno(err);
  return e ? e : kErrorGenFailure;
}

// The descriptor lives under a lock with a closed flag, so a cancel that
// comes late does nothing instead of cutting a reused descriptor.
class UnixConnection final : public PipeConnection {
 public:
  explicit UnixConnection(int fd) : m_fd(fd) {}
  ~UnixConnection() override { Close(); }

  std::uint32_t Write(const void* data, std::size_t length, std::size_t* written) override {
    *written = 0;
    const int fd = descriptor();
    if (fd < 0) return kErrorOperationAborted;
    while (true) {
      const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return pipeError(errno);
      *written = static_cast<std::size_t>(n);
      return 0;
    }
  }

  std::uint32_t Read(void* buffer, std::size_t length, std::size_t* got) override {
    *got = 0;
    const int fd = descriptor();
    if (fd < 0) return kErrorOperationAborted;
    while (true) {
      const ssize_t n = ::recv(fd, buffer, length, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return pipeError(errno);
      *got = static_cast<std::size_t>(n);
      return 0;
    }
  }

  void CancelIo() override {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
  }

  void Close() override {
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  bool ServerProcess(std::uint32_t* pid, std::uint32_t* uid) override {
    std::lock_guard lock(m_mutex);
    if (m_fd < 0) return false;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.pid <= 0) return false;
    *pid = static_cast<std::uint32_t>(cred.pid);
    *uid = static_cast<std::uint32_t>(cred.uid);
    return true;
  }

 private:
  // Blocking I/O runs without the lock, on a descriptor only Close retires.
  int descriptor() {
    std::lock_guard lock(m_mutex);
    return m_fd;
  }

  std::mutex m_mutex;
  int m_fd;
};

}  // namespace

UnixPipeTransport::UnixPipeTransport(std::string socketDir, std::shared_ptr<Sleeper> sleeper)
    : m_dir(std::move(socketDir)), m_sleeper(sleeper ? std::move(sleeper) : std::make_shared<ThreadSleeper>()) {}

std::string UnixPipeTransport::SocketPath(std::u16string_view pipeName) const {
  if (!pipeName.starts_with(kPipePrefix)) return {};
  const std::u16string_view name = pipeName.substr(kPipePrefix.size());
  if (name.empty()) return {};
  std::string out = m_dir + "/";
  for (char16_t c : name) {
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-' ||
                    c == u'_' || c == u'.';
    if (!ok) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::uint32_t UnixPipeTransport::Open(std::u16string_view pipeName, std::shared_ptr<PipeConnection>* out) {
  const std::string path = SocketPath(pipeName);
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return kErrorFileNotFound;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return pipeError(errno);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return pipeError(err);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  *out = std::make_shared<UnixConnection>(fd);
  return 0;
}

void UnixPipeTransport::WaitForInstance(std::u16string_view, std::int64_t ms) {
  // A listening socket tells nobody when its backlog frees: wait a short
  // while within the caller's remaining budget, then let it try again.
  m_sleeper->SleepMs(std::clamp<std::int64_t>(ms, 1, kInstancePollMs));
}

}  // namespace vantor::os
