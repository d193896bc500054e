#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "host/os/single_instance.h"

namespace vantor::os {

class LogSink;

// A per-user Unix-domain socket "vantor.sock" and a lock file
// "vantor.lock" beside it, in $XDG_RUNTIME_DIR when that folder is the
// user's own with mode 0700, else in a private folder /tmp/vantor-<uid>.
// Both ends read the peer's uid (SO_PEERCRED) and talk only to
// `expectedUid`. Message: the tag 0x56414E54, a 32-bit length (host order),
// then that many bytes.
class LocalSocketInstance final : public SingleInstance {
 public:
  static constexpr std::uint32_t kTag = 0x56414E54;
  static constexpr std::uint32_t kMaxMessage = 8192;

  // An empty `folder` chooses it as above.
  // Log lines go to `log` (standard error when null).
  explicit LocalSocketInstance(std::shared_ptr<LogSink> log, std::string folder = {}, uid_t expectedUid = ::getuid());
  ~LocalSocketInstance() override;

  // Peers whose hand-over is read at once; more are turned away.
  static constexpr std::size_t kMaxPendingPeers = 8;
  // How long one peer may take to send its whole hand-over.
  static constexpr int kPeerDeadlineMs = 3000;

  // How long a start waits for the first instance to take its connection.
  static constexpr int kConnectLimitMs = 3000;

  enum class Reach { Answered, Absent, NotAnswering };
  Claim TryClaim() override;
  // The first step of TryClaim alone: Answered when a first instance of this
  // user took the connection (Forward then reaches it); NotAnswering when one
  // serves but did not take it within kConnectLimitMs. Takes no lock.
  Reach ConnectToRunning();
  bool IsFirstRunning() override;
  bool Forward(std::string_view message, int timeoutMs) override;
  bool Serve() override;
  // Readable when a peer connects, a peer sent bytes, or a peer's time is up.
  int ReadyFd() const override { return m_readyFd; }
  // Never waits: takes what is ready (new peers, their bytes, expired
  // deadlines) and hands on each hand-over that is complete.
  void AcceptOne(const std::function<void(std::string message)>& deliver) override;

  const std::string& folder() const { return m_folder; }
  // The folder chosen for `uid` from the environment; empty when none is safe.
  static std::string DefaultFolder(uid_t uid);

 private:
  // A connected descriptor, or below 0 when there is none (why: see the .cpp).
  int connectToFirst();
  void log(const std::string& text);
  bool lockHeldByOther();

  std::shared_ptr<LogSink> m_log;
  std::string m_folder;
  uid_t m_expectedUid;
  std::string m_socketPath;
  std::string m_lockPath;
  struct PendingPeer {
    int fd = -1;
    std::int64_t deadline = 0;
    std::string bytes;
  };
  void dropPeer(std::size_t index);
  void acceptWaiting();
  void armTimer();

  int m_lockFd = -1;
  int m_listenFd = -1;
  int m_peerFd = -1;
  int m_readyFd = -1;  // epoll over the listener, the peers and the timer
  int m_timerFd = -1;
  std::vector<PendingPeer> m_pending;
};

}  // namespace vantor::os
