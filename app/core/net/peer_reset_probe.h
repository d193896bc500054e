#pragma once

namespace vantor {

// Tells a connection the peer reset from one it closed in order. The socket
// layer reports both as "remote host closed" and closes its descriptor before
// saying so; a second handle taken while the connection is up keeps the
// socket readable for that question. Used from one thread at a time.
class PeerResetProbe final {
 public:
  PeerResetProbe() = default;
  PeerResetProbe(const PeerResetProbe&) = delete;
  PeerResetProbe& operator=(const PeerResetProbe&) = delete;
  ~PeerResetProbe() { release(); }

  // Watches the connected socket behind `descriptor` (no-op when negative).
  void watch(long long descriptor);
  // True when the watched connection ended with a reset (or a broken pipe).
  bool wasReset() const;
  // Lets go of the socket; call before the connection is dropped.
  void release();

 private:
  int m_fd = -1;
};

}  // namespace vantor
