#pragma once

#include <QString>

#include "base/async/broadcaster.h"
#include "channels/method_channel.h"
#include "core/contracts/desktop_shell.h"

namespace vantor {

// The module's one handler for calls from the host on "bridge/tray": tray
// commands and opened links become two broadcasts. Shared by the desktop set;
// one per process (a second would take the first one's handler). Unknown
// methods get "not implemented" with "bridge/tray 不认识 <method>".
// Event-loop thread only; the messenger endpoint must outlive the bridge.
class DesktopBridge final {
 public:
  explicit DesktopBridge(MethodChannel channel);
  ~DesktopBridge();
  DesktopBridge(const DesktopBridge&) = delete;
  DesktopBridge& operator=(const DesktopBridge&) = delete;

  const MethodChannel& channel() const { return m_channel; }
  Broadcaster<TrayCommand>& commands() { return m_commands; }
  // Non-empty link texts the host forwards while the module runs.
  Broadcaster<QString>& links() { return m_links; }

  // Registers the handler the first time; later calls do nothing.
  void ensureHandler();
  bool handlerInstalled() const { return m_handlerInstalled; }

 private:
  void handle(const MethodCall& call, const MethodReply& reply);

  MethodChannel m_channel;
  Broadcaster<TrayCommand> m_commands;
  Broadcaster<QString> m_links;
  bool m_handlerInstalled = false;
};

}  // namespace vantor
