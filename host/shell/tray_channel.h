#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channels/method_call.h"
#include "channels/method_reply.h"
#include "host/shell/tray_channel_hooks.h"

namespace vantor {
class MessengerEndpoint;
}

namespace vantor::os {
class FileReveal;
class FileSystem;
class KnownFolders;
class TrayStatusSink;
}  // namespace vantor::os

namespace vantor::host {

class AutostartEntry;

// What the "bridge/tray" handler reaches besides its hooks.
struct TrayChannelDeps {
  std::shared_ptr<AutostartEntry> autostart;
  std::shared_ptr<os::KnownFolders> knownFolders;
  std::shared_ptr<os::FileSystem> fileSystem;
  std::shared_ptr<os::FileReveal> reveal;
  // Runs the work later on the platform thread; false when it was refused.
  std::function<bool(std::function<void()>)> postToPlatformThread;
};

// The host side of "bridge/tray" (module calls and host-to-module calls) and
// of "bridge/events" (host to module only). Platform thread only, except
// SetTray, which any thread may call.
class TrayChannel final {
 public:
  explicit TrayChannel(TrayChannelDeps deps);

  // Copies the start-up hooks, flag and link; called before Register.
  void Configure(const TrayChannelHooks& hooks);
  // Creates both channels on the host endpoint; later calls do nothing.
  void Register(MessengerEndpoint& messenger);
  // Publishes the tray for "model" (null withdraws it).
  void SetTray(os::TrayStatusSink* tray) { m_tray.store(tray); }

  void Handle(const MethodCall& call, const MethodReply& reply);

  // Fire and forget; nothing happens before Register.
  void EmitEvent(const std::string& method, const std::string& text);
  void InvokeTrayMethod(const std::string& method);
  void InvokeTrayMethodWithArg(const std::string& method, const std::string& text);
  // A link a second instance forwarded: live as "openUrl" once the module has
  // taken the start-up link, else it replaces the pending one.
  void DeliverLaunchUrl(const std::string& link);

  // The download folder, created when missing; empty when there is none.
  std::string DownloadsFolder() const;
  bool RevealFile(const std::string& path) const;

 private:
  void handleLabels(const Value& arguments);

  TrayChannelDeps m_deps;
  TrayChannelHooks m_hooks;
  bool m_linkTaken = false;
  MessengerEndpoint* m_messenger = nullptr;
  std::atomic<os::TrayStatusSink*> m_tray{nullptr};
};

}  // namespace vantor::host
