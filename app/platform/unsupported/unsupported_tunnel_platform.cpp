/*
 * Stands in for a tunnel platform where no connection can be made: calls get a fixed answer, an
 * empty one or a failure. Those that need a working tunnel, such as prepare, start and switchNode,
 * fail through one shared helper, while stops, cancels and saves complete quietly. directories
 * does real work, creating temporary folders once and remembering them. The user-facing texts are
 * built from the platform name and the optional reasons given at construction.
 */
#include "platform/unsupported/unsupported_tunnel_platform.h"

#include <QDir>
#include <QTemporaryDir>

#include <type_traits>
#include <utility>

#include "core/files/file_system_exception.h"

namespace vantor {

namespace {

// A task that fails when awaited, never inside the call that makes it.
template <typename T, typename E>
QCoro::Task<T> failing(E error) {
  throw error;
  // Never reached, but a co_return must be present for this to be a coroutine, which stores the
  // exception in the task. The void case is separate because a void task takes no value; any other
  // T must be default-constructible.
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return T{};
  }
}

}  // namespace

// m_what is built from the stored m_message, since the parameter has been moved from by then. That
// relies on the class declaring m_message before m_what.
UnsupportedOperationException::UnsupportedOperationException(QString message)
    : m_message(std::move(message)), m_what(m_message.toStdString()) {}

// An empty `temporaryRoot` selects the system's temporary folder.
UnsupportedTunnelPlatform::UnsupportedTunnelPlatform(QString platformName, std::optional<QString> failureReason,
                                                     std::optional<QString> startupError, QString temporaryRoot)
    : m_platformName(std::move(platformName)),
      m_failureReason(std::move(failureReason)),
      m_startupError(std::move(startupError)),
      m_temporaryRoot(temporaryRoot.isEmpty() ? QDir::tempPath() : std::move(temporaryRoot)) {}

// A reason given at construction replaces the whole text, even if it is empty; the platform name
// is used only when there is none.
QString UnsupportedTunnelPlatform::unavailableMessage() const {
  return m_failureReason ? *m_failureReason
                         : m_platformName + QStringLiteral(" 版的连接功能还在开发中，暂时无法连接。");
}

VantorFailure UnsupportedTunnelPlatform::unavailableFailure() const {
  return VantorFailure(FailureCode::platformCallFailed, unavailableMessage());
}

// The kind is taken from capabilities(), so the two cannot disagree.
QCoro::Task<AppInfo> UnsupportedTunnelPlatform::appInfo() {
  co_return thisBuildAppInfo(enumName(capabilities().platformKind));
}

// The first successful call makes the folders, and later calls return copies of the same paths.
// m_directories is set only after all three exist, so after a failure the next call starts again
// with a new root.
QCoro::Task<AppDirectories> UnsupportedTunnelPlatform::directories() {
  if (!m_directories) {
    // QTemporaryDir replaces the XXXXXX with random characters, so several instances can share one
    // m_temporaryRoot. It does not create missing parents: m_temporaryRoot must already exist.
    QTemporaryDir root(QDir(m_temporaryRoot).filePath(QStringLiteral("vantor-unsupported-XXXXXX")));
    if (!root.isValid()) {
      throw FileSystemException(QStringLiteral("Cannot create temporary directory"), m_temporaryRoot,
                                root.errorString());
    }
    // Otherwise `root` would delete the folder at the end of this block, while the remembered
    // paths still point into it.
    root.setAutoRemove(false);
    const QDir base(root.path());
    AppDirectories made{base.filePath(QStringLiteral("support")), base.filePath(QStringLiteral("logs")),
                        base.filePath(QStringLiteral("cache"))};
    for (const QString& path : {made.support, made.logs, made.cache}) {
      if (!QDir().mkpath(path)) throw FileSystemException(QStringLiteral("Cannot create directory"), path);
    }
    m_directories = made;
  }
  co_return std::as_const(*m_directories);
}

QCoro::Task<NetworkSnapshot> UnsupportedTunnelPlatform::currentNetwork() { co_return NetworkSnapshot{}; }

QCoro::Task<void> UnsupportedTunnelPlatform::setClockOffsetMs(qint64) { co_return; }

// Not a coroutine itself: it builds the failure and hands on the task made by failing, as the
// other refusing calls do.
QCoro::Task<void> UnsupportedTunnelPlatform::prepare(TunnelMethod) { return failing<void>(unavailableFailure()); }

QCoro::Task<void> UnsupportedTunnelPlatform::start(TunnelStartRequest) { return failing<void>(unavailableFailure()); }

QCoro::Task<bool> UnsupportedTunnelPlatform::abortStart() { co_return false; }

// Reports success because start always fails here, so there is no tunnel left to stop.
QCoro::Task<bool> UnsupportedTunnelPlatform::stop(StopReason) { co_return true; }

// Returns a default report, not an empty optional, so the caller does get a status.
QCoro::Task<std::optional<TunnelStatusReport>> UnsupportedTunnelPlatform::queryStatus() {
  co_return TunnelStatusReport{};
}

QCoro::Task<void> UnsupportedTunnelPlatform::switchNode(QString) { return failing<void>(unavailableFailure()); }

QCoro::Task<void> UnsupportedTunnelPlatform::setMode(RoutingMode) { return failing<void>(unavailableFailure()); }

// Throws UnsupportedOperationException where switchNode and setMode give a VantorFailure, so a
// caller can tell a missing feature from a failed call.
QCoro::Task<void> UnsupportedTunnelPlatform::reload(QByteArray) {
  return failing<void>(UnsupportedOperationException(QStringLiteral("hot reload unavailable on ") + m_platformName));
}

QCoro::Task<std::optional<TrafficSample>> UnsupportedTunnelPlatform::trafficRate() { co_return std::nullopt; }

QCoro::Task<void> UnsupportedTunnelPlatform::saveRestoreConfig(std::optional<QByteArray>) { co_return; }

QCoro::Task<void> UnsupportedTunnelPlatform::saveRestoreMode(RoutingMode) { co_return; }

QCoro::Task<TunnelPreflight> UnsupportedTunnelPlatform::preflight(TunnelMethod) { co_return TunnelPreflight{}; }

QCoro::Task<QStringList> UnsupportedTunnelPlatform::conflictingApps() { co_return QStringList{}; }

// Gives one line either way: with a startup error it says that assembling the platform layer
// failed and why, otherwise that this platform has none.
QCoro::Task<QStringList> UnsupportedTunnelPlatform::environmentReport() {
  if (m_startupError) {
    co_return QStringList{m_platformName + QStringLiteral(" 平台桥装配失败，退到不可连接的兜底：") + *m_startupError};
  }
  co_return QStringList{m_platformName +
                        QStringLiteral(" 平台桥尚未接入（这个平台没有原生层，只支持安卓、Windows、macOS）")};
}

QCoro::Task<QString> UnsupportedTunnelPlatform::kernelLog(int) { co_return QString(); }

QCoro::Task<QString> UnsupportedTunnelPlatform::crashLog() { co_return QString(); }

// The text is made from the platform name alone; a failure reason given at construction does not
// appear in it.
QCoro::Task<QString> UnsupportedTunnelPlatform::parseSubscription(QString) {
  return failing<QString>(KernelCallException(m_platformName + QStringLiteral(" 版的订阅解析还在开发中")));
}

QCoro::Task<QString> UnsupportedTunnelPlatform::importConfigWithWarnings(QString) {
  return failing<QString>(KernelCallException(m_platformName + QStringLiteral(" 版的订阅解析还在开发中")));
}

// The reply is well-formed JSON, so a caller that parses it finds "ok" false and not a syntax
// error.
QCoro::Task<QString> UnsupportedTunnelPlatform::ntpProbe(QString, std::chrono::milliseconds) {
  co_return QStringLiteral(R"({"ok":false})");
}

QCoro::Task<std::optional<PhysicalProbeResult>> UnsupportedTunnelPlatform::physicalProbe(PhysicalProbeRequest,
                                                                                         CancelToken) {
  co_return std::nullopt;
}

QCoro::Task<void> UnsupportedTunnelPlatform::startPreconnectUrlTest(PreconnectUrlTestRequest) {
  return failing<void>(unavailableFailure());
}

// Answers the same on each call and does not depend on a start, which fails here.
QCoro::Task<PreconnectUrlTestProgress> UnsupportedTunnelPlatform::pollPreconnectUrlTest() {
  co_return PreconnectUrlTestProgress{{}, true};
}

QCoro::Task<void> UnsupportedTunnelPlatform::cancelPreconnectUrlTest() { co_return; }

QCoro::Task<QMap<QString, QString>> UnsupportedTunnelPlatform::preconnectUrlTestReasons() {
  co_return QMap<QString, QString>{};
}

QCoro::Task<QString> UnsupportedTunnelPlatform::preconnectUrlTestSetup() { co_return QStringLiteral("unsupported"); }

// Completes without an error, unlike startPreconnectUrlTest.
QCoro::Task<void> UnsupportedTunnelPlatform::startConnectedUrlTest(PreconnectUrlTestRequest) { co_return; }

QCoro::Task<PreconnectUrlTestProgress> UnsupportedTunnelPlatform::pollConnectedUrlTest() {
  co_return PreconnectUrlTestProgress{{}, true};
}

QCoro::Task<void> UnsupportedTunnelPlatform::cancelConnectedUrlTest() { co_return; }

QCoro::Task<QMap<QString, int>> UnsupportedTunnelPlatform::connectedUrlTestAll() { co_return QMap<QString, int>{}; }

// Fails on await, whereas connectedUrlTestAll returns an empty map. The task's type is itself an
// optional, so it has to be spelled out for failing.
QCoro::Task<std::optional<int>> UnsupportedTunnelPlatform::connectedUrlTestOne(QString) {
  return failing<std::optional<int>>(
      UnsupportedOperationException(QStringLiteral("single-line latency unavailable on ") + m_platformName));
}

QCoro::Task<void> UnsupportedTunnelPlatform::cancelConnectedUrlTestOne() { co_return; }

// The refusal travels in the reply, so awaiting this does not throw, unlike connectedUrlTestOne.
QCoro::Task<RetestOneReply> UnsupportedTunnelPlatform::retestOne(RetestOneRequest) {
  co_return RetestOneReply{-1, QStringLiteral("UNSUPPORTED")};
}

QCoro::Task<void> UnsupportedTunnelPlatform::cancelRetestOne() { co_return; }

}  // namespace vantor
