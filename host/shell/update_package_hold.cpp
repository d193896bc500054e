/*
 * Serves two channel calls that open a file and keep it open under a counted token until that
 * token is released.
 */
#include "host/shell/update_package_hold.h"

#include "channels/bridge/guard.h"
#include "channels/method_channel.h"
#include "host/os/file_system.h"

namespace vantor::host {

UpdatePackageHold::UpdatePackageHold(std::shared_ptr<os::FileSystem> fileSystem)
    : m_fileSystem(std::move(fileSystem)) {}

// Defined here, where os::File is a complete type; the header only declares it, and destroying the
// map deletes the files.
UpdatePackageHold::~UpdatePackageHold() = default;

void UpdatePackageHold::Register(MessengerEndpoint& messenger) {
  if (m_registered) return;
  m_registered = true;
  // The handler captures `this`, so the object must outlive the calls the channel delivers.
  MethodChannel(messenger, bridge::guard::kChannel).setMethodCallHandler([this](MethodCall call, MethodReply reply) {
    Handle(call, reply);
  });
}

void UpdatePackageHold::Handle(const MethodCall& call, const MethodReply& reply) {
  const std::string* text = call.arguments.asString();
  if (call.method == bridge::guard::kHoldUpdate) {
    std::unique_ptr<os::File> file;
    if (text == nullptr || text->empty() || text->find('\0') != std::string::npos ||
        m_fileSystem->OpenHold(*text, &file) != 0) {
      // A bad path or a failed open is answered as a success without a token, not as an error.
      reply.success();
      return;
    }
    const std::string token = std::to_string(++m_counter);
    m_holds[token] = std::move(file);
    reply.success(Value(token));
  } else if (call.method == bridge::guard::kReleaseUpdate) {
    // Erasing destroys the File, so pointers from Held() for this token end here. An unknown token
    // changes nothing.
    if (text != nullptr) m_holds.erase(*text);
    reply.success();
  } else {
    reply.notImplemented();
  }
}

os::File* UpdatePackageHold::Held(const std::string& token) const {
  const auto it = m_holds.find(token);
  return it == m_holds.end() ? nullptr : it->second.get();
}

}  // namespace vantor::host
