/*
 * Keeps a duplicate of a socket's descriptor so that the kernel's TCP state can still be read
 * after the original is closed. On platforms other than Linux the probe does nothing and reports
 * no reset.
 */
#include "core/net/peer_reset_probe.h"

#if defined(__linux__)
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace vantor {

#if defined(__linux__)

void PeerResetProbe::watch(long long descriptor) {
  release();
  if (descriptor < 0) return;
  m_fd = ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0);
}

bool PeerResetProbe::wasReset() const {
  if (m_fd < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(m_fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  // An orderly close leaves our side waiting to close; a reset ends the
  // connection outright.
  return info.tcpi_state == TCP_CLOSE;
}

void PeerResetProbe::release() {
  if (m_fd >= 0) ::close(m_fd);
  // With -1 stored, a second call, such as the destructor's, closes nothing.
  m_fd = -1;
}

#else

void PeerResetProbe::watch(long long) {}
bool PeerResetProbe::wasReset() const { return false; }
void PeerResetProbe::release() {}

#endif

}  // namespace vantor
