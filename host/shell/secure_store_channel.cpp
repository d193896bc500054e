/*
 * Encrypts and decrypts small byte blobs for the module by passing them to the data protection
 * object. `Register` routes calls to `Handle`, which checks the method name, then the input size,
 * and only then does the work. Buffers that held key material are wiped before `Handle` returns on
 * the paths that filled them with a usable result.
 */
#include "host/shell/secure_store_channel.h"

#include "base/crypto/secure_bytes.h"
#include "channels/bridge/secure.h"
#include "channels/method_channel.h"
#include "host/os/data_protection.h"
#include "host/os/win_error.h"

namespace vantor::host {

SecureStoreChannel::SecureStoreChannel(std::shared_ptr<os::DataProtection> protection)
    : m_protection(std::move(protection)) {}

void SecureStoreChannel::Register(MessengerEndpoint& messenger) {
  if (m_registered) return;
  m_registered = true;
  // The handler captures the raw `this`, so the channel has to outlive the messenger's use of it.
  MethodChannel(messenger, bridge::secure::kChannel).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    Handle(call, reply);
  });
}

Value::Bytes SecureStoreChannel::ExtractDataBytes(const Value& argument) {
  const Value::Map* map = argument.asMap();
  if (map == nullptr) return {};
  const auto it = map->find(bridge::secure::kDataKey);
  if (it == map->end()) return {};
  const Value::Bytes* bytes = it->second.asBytes();
  return bytes != nullptr ? *bytes : Value::Bytes{};
}

void SecureStoreChannel::Handle(const MethodCall& call, const MethodReply& reply) const {
  const bool protect = call.method == bridge::secure::kProtect;
  if (!protect && call.method != bridge::secure::kUnprotect) {
    reply.notImplemented();
    return;
  }
  const char* code = protect ? bridge::secure::kProtectFailed : bridge::secure::kUnreadable;
  Value::Bytes input = ExtractDataBytes(call.arguments);
  // An argument that is no map, a missing key, a value of another type and zero bytes all arrive
  // here as empty. 65,536 bytes pass; 65,537 are refused with the method's default code.
  if (input.empty() || input.size() > kMaxInput) {
    crypto::WipeSecret(input.data(), input.size());
    reply.error(code, std::string("bad input size"));
    return;
  }
  Value::Bytes output;
  const std::uint32_t error = protect ? m_protection->Protect(input, &output) : m_protection->Unprotect(input, &output);
  // Wiped before the error check, so success and failure both clear the input.
  crypto::WipeSecret(input.data(), input.size());
  if (error != 0) {
    // "unreadable" tells the module its bytes can never be opened; a key the host could not read
    // (permissions, descriptors, I/O) says nothing about them.
    if (!protect && error != os::kErrorInvalidData) code = bridge::secure::kUnprotectFailed;
    reply.error(code, "DPAPI error " + std::to_string(error));
    return;
  }
  reply.success(Value(output));
  // Has to follow the reply, which is built from a copy of these bytes.
  crypto::WipeSecret(output.data(), output.size());
}

}  // namespace vantor::host
