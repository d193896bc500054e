#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "channels/method_call.h"
#include "channels/method_reply.h"

namespace vantor {
class MessengerEndpoint;
}

namespace vantor::os {
class File;
class FileSystem;
}

namespace vantor::host {

// "bridge/guard": holds a downloaded update package open between download
// and installer hand-off. Tokens count from "1" and are never reused. On
// Linux the hold keeps the file open but stops no other process from
// changing or removing it. Platform thread.
class UpdatePackageHold final {
 public:
  explicit UpdatePackageHold(std::shared_ptr<os::FileSystem> fileSystem);
  ~UpdatePackageHold();

  // Installs the handler once; later calls do nothing.
  void Register(MessengerEndpoint& messenger);
  // "holdUpdate" (path -> token or null), "releaseUpdate" (token -> null).
  void Handle(const MethodCall& call, const MethodReply& reply);

  // The open file of a live hold, or null.
  os::File* Held(const std::string& token) const;

 private:
  std::shared_ptr<os::FileSystem> m_fileSystem;
  std::uint64_t m_counter = 0;
  std::map<std::string, std::unique_ptr<os::File>> m_holds;
  bool m_registered = false;
};

}  // namespace vantor::host
