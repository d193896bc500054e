#pragma once

#include <memory>

#include "channels/method_call.h"
#include "channels/method_reply.h"
#include "channels/value.h"

namespace vantor {
class MessengerEndpoint;
}

namespace vantor::os {
class DataProtection;
}

namespace vantor::host {

// "bridge/secure": "protect" and "unprotect" of 1 to 65,536 bytes for the
// module's key store. Answers every call before returning, on the platform
// thread; keeps nothing between calls and logs nothing. "unprotect" fails
// with "unreadable" only for bytes that cannot be opened, and with
// "unprotect_failed" when the work itself could not be done.
class SecureStoreChannel final {
 public:
  static constexpr std::size_t kMaxInput = 65536;
  static constexpr const char* kUnprotectFailed = "unprotect_failed";

  explicit SecureStoreChannel(std::shared_ptr<os::DataProtection> protection);

  // Installs the handler once; later calls do nothing.
  void Register(MessengerEndpoint& messenger);
  void Handle(const MethodCall& call, const MethodReply& reply) const;

  // The bytes under "data" of a map argument; empty for anything else.
  static Value::Bytes ExtractDataBytes(const Value& argument);

 private:
  std::shared_ptr<os::DataProtection> m_protection;
  bool m_registered = false;
};

}  // namespace vantor::host
