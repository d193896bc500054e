#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

#include "core/model/control_endpoint.h"

namespace vantor {

class AppLinkSource;
class Clock;
class DesktopShell;
class FileHandoff;
class LocalNotifier;
class MessengerEndpoint;
class MonotonicClock;
class SecureKeyStore;
class TunnelPlatform;
class UpdateInstaller;

// The platform services the engine and the update center are built from,
// made once and kept for the process.
struct AppServices {
  std::shared_ptr<TunnelPlatform> tunnelPlatform;
  std::shared_ptr<SecureKeyStore> keyStore;
  std::shared_ptr<DesktopShell> desktopShell;
  std::shared_ptr<AppLinkSource> appLinks;
  std::shared_ptr<MonotonicClock> monotonicClock;
  std::shared_ptr<FileHandoff> fileHandoff;
  std::shared_ptr<LocalNotifier> notifier;
  // A new quick-mode control endpoint (port and secret) on each call; unset
  // where there is no quick mode.
  std::function<ControlEndpoint()> controlEndpoints;
  // The proxy rule for the module's own HTTP clients; unset means direct.
  std::function<QString(const QUrl&)> proxyFinder;
  std::shared_ptr<UpdateInstaller> updateInstaller;
  // Holds a downloaded package in the host until the returned function
  // releases it; set with the Windows installer only.
  std::function<QCoro::Task<std::function<void()>>(QString path)> packageHold;

  // The Windows services over the host's channels. No channel call is made
  // here. The endpoint and the clock must outlive the services.
  static AppServices forPlatform(MessengerEndpoint& module, Clock& clock);
  // Services that never connect: `failureReason` refuses every start,
  // `startupError` is why the real services could not be used.
  static AppServices unsupported(const QString& platformName, std::optional<QString> failureReason = std::nullopt,
                                 std::optional<QString> startupError = std::nullopt);
};

}  // namespace vantor
