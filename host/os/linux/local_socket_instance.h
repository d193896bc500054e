#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <memory>
#include <string>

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

  Claim TryClaim() override;
  bool IsFirstRunning() override;
  bool Forward(std::string_view message, int timeoutMs) override;
  bool Serve() override;
  int ReadyFd() const override { return m_listenFd; }
  void AcceptOne(const std::function<void(std::string message)>& deliver) override;

  const std::string& folder() const { return m_folder; }
  // The folder chosen for `uid` from the environment; empty when none is safe.
  static std::string DefaultFolder(uid_t uid);

 private:
  int connectToFirst();
  void log(const std::string& text);
  bool lockHeldByOther();

  std::shared_ptr<LogSink> m_log;
  std::string m_folder;
  uid_t m_expectedUid;
  std::string m_socketPath;
  std::string m_lockPath;
  int m_lockFd = -1;
  int m_listenFd = -1;
  int m_peerFd = -1;
};

}  // namespace vantor::os
