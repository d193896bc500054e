#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

#include "core/contracts/tunnel_platform.h"

namespace vantor {

// An operation this platform does not offer at all. Text form: the message.
class UnsupportedOperationException final : public std::exception {
 public:
  explicit UnsupportedOperationException(QString message);
  const QString& message() const { return m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("UnsupportedOperationException"); }

 private:
  QString m_message;
  std::string m_what;
};

// The platform of last resort, used when the real one cannot be built: it
// answers every call harmlessly and refuses to connect, parse or measure with
// texts the interface can show. Event-loop thread only.
class UnsupportedTunnelPlatform final : public TunnelPlatform {
 public:
  // `platformName` names the platform in the texts; `failureReason` replaces
  // the default refusal text; `startupError` is why the real platform could
  // not be built. The folders are made inside `temporaryRoot` (the system's
  // temporary folder when empty).
  explicit UnsupportedTunnelPlatform(QString platformName, std::optional<QString> failureReason = std::nullopt,
                                     std::optional<QString> startupError = std::nullopt,
                                     QString temporaryRoot = QString());

  // The refusal text: failureReason, else "<platform> 版的连接功能还在开发中，暂时无法连接。".
  QString unavailableMessage() const;
  // platformCallFailed with the refusal text and no detail.
  VantorFailure unavailableFailure() const;

  TunnelCapabilities capabilities() const override { return TunnelCapabilities::fallback(); }
  QCoro::Task<AppInfo> appInfo() override;
  // One new "vantor-unsupported-*" folder with "support", "logs" and "cache"
  // inside, made on the first call; later calls give the same record.
  QCoro::Task<AppDirectories> directories() override;
  // Never publishes.
  Broadcaster<PlatformEvent>& events() override { return m_events; }
  QCoro::Task<NetworkSnapshot> currentNetwork() override;
  std::optional<int> localProxyPort() const override { return std::nullopt; }
  QCoro::Task<void> setClockOffsetMs(qint64 ms) override;

  QCoro::Task<void> prepare(TunnelMethod method) override;
  QCoro::Task<void> start(TunnelStartRequest request) override;
  QCoro::Task<bool> abortStart() override;
  QCoro::Task<bool> stop(StopReason reason) override;
  QCoro::Task<std::optional<TunnelStatusReport>> queryStatus() override;
  QCoro::Task<void> switchNode(QString tag) override;
  QCoro::Task<void> setMode(RoutingMode mode) override;
  QCoro::Task<void> reload(QByteArray config) override;
  QCoro::Task<std::optional<TrafficSample>> trafficRate() override;
  QCoro::Task<void> saveRestoreConfig(std::optional<QByteArray> config) override;
  QCoro::Task<void> saveRestoreMode(RoutingMode mode) override;

  QCoro::Task<TunnelPreflight> preflight(TunnelMethod method) override;
  QCoro::Task<QStringList> conflictingApps() override;
  QCoro::Task<QStringList> environmentReport() override;
  QCoro::Task<QString> kernelLog(int maxBytes) override;
  QCoro::Task<QString> crashLog() override;
  QCoro::Task<QString> parseSubscription(QString text) override;
  QCoro::Task<QString> importConfigWithWarnings(QString text) override;
  QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout) override;
  QCoro::Task<std::optional<PhysicalProbeResult>> physicalProbe(PhysicalProbeRequest request,
                                                                CancelToken cancel) override;

  QCoro::Task<void> startPreconnectUrlTest(PreconnectUrlTestRequest request) override;
  QCoro::Task<PreconnectUrlTestProgress> pollPreconnectUrlTest() override;
  QCoro::Task<void> cancelPreconnectUrlTest() override;
  QCoro::Task<QMap<QString, QString>> preconnectUrlTestReasons() override;
  QCoro::Task<QString> preconnectUrlTestSetup() override;
  QCoro::Task<void> startConnectedUrlTest(PreconnectUrlTestRequest request) override;
  QCoro::Task<PreconnectUrlTestProgress> pollConnectedUrlTest() override;
  QCoro::Task<void> cancelConnectedUrlTest() override;
  QCoro::Task<QMap<QString, int>> connectedUrlTestAll() override;
  QCoro::Task<std::optional<int>> connectedUrlTestOne(QString tag) override;
  QCoro::Task<void> cancelConnectedUrlTestOne() override;
  QCoro::Task<RetestOneReply> retestOne(RetestOneRequest request) override;
  QCoro::Task<void> cancelRetestOne() override;

 private:
  QString m_platformName;
  std::optional<QString> m_failureReason;
  std::optional<QString> m_startupError;
  QString m_temporaryRoot;
  std::optional<AppDirectories> m_directories;
  Broadcaster<PlatformEvent> m_events;
};

}  // namespace vantor
