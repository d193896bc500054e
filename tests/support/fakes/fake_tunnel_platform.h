/*
 * Stands in for the tunnel platform with answers the test controls. An asynchronous call records
 * its argument in the matching `script` entry at once and returns a task that plays a queued step
 * if there is one, else the entry's fallback. The entries share one FakeTiming but otherwise know
 * nothing of each other: a start does not change what a status query says, and no call publishes
 * an event. A test that needs a consistent story queues the answers and publishes on eventStream
 * itself.
 */
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <utility>

#include "core/contracts/tunnel_platform.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// An in-memory tunnel platform for tests. Every asynchronous operation is a
// ScriptedCall in `script`: it records its argument and answers from its
// queue, else from its fallback (a quiet, disconnected platform). The
// capabilities, the local proxy port and the event stream are plain members.
class FakeTunnelPlatform : public TunnelPlatform {
 public:
  // The clock is only needed for queued delays. With a null clock, a step pushed with a delay
  // makes its call fail with std::logic_error.
  explicit FakeTunnelPlatform(Clock* clock = nullptr);

  TunnelCapabilities caps;  // what capabilities() answers
  std::optional<int> proxyPort;
  Broadcaster<PlatformEvent> eventStream;

  struct Script {
    // The entries below keep a pointer to this and copy it at each call, so a changed clock or
    // `immediate` flag counts for later calls and not for those already running.
    FakeTiming timing;
    ScriptedCall<AppInfo> appInfo{&timing};
    ScriptedCall<AppDirectories> directories{&timing};
    ScriptedCall<NetworkSnapshot> currentNetwork{&timing};
    ScriptedCall<void, qint64> setClockOffsetMs{&timing};
    ScriptedCall<void, TunnelMethod> prepare{&timing};
    ScriptedCall<void, TunnelStartRequest> start{&timing};
    ScriptedCall<bool> abortStart{&timing, true};
    ScriptedCall<bool, StopReason> stop{&timing, true};
    // The fallback is an optional that holds a default report, so an unscripted query does give a
    // status. To play a platform without one, push or set std::nullopt.
    ScriptedCall<std::optional<TunnelStatusReport>> queryStatus{&timing, TunnelStatusReport{}};
    ScriptedCall<void, QString> switchNode{&timing};
    ScriptedCall<void, RoutingMode> setMode{&timing};
    ScriptedCall<void, QByteArray> reload{&timing};
    // Without a fallback argument the optional starts empty, so an unscripted call gives no
    // sample.
    ScriptedCall<std::optional<TrafficSample>> trafficRate{&timing};
    // The argument is itself optional: a call with std::nullopt still adds an entry to args(),
    // which tells it apart from no call.
    ScriptedCall<void, std::optional<QByteArray>> saveRestoreConfig{&timing};
    ScriptedCall<void, RoutingMode> saveRestoreMode{&timing};
    ScriptedCall<TunnelPreflight, TunnelMethod> preflight{&timing};
    ScriptedCall<QStringList> conflictingApps{&timing};
    ScriptedCall<QStringList> environmentReport{&timing};
    ScriptedCall<QString, int> kernelLog{&timing};
    ScriptedCall<QString> crashLog{&timing};
    ScriptedCall<QString, QString> parseSubscription{&timing, QStringLiteral("[]")};
    // Well-formed JSON with no outbounds and no warnings, so a caller that parses the answer works
    // without any scripting.
    ScriptedCall<QString, QString> importConfigWithWarnings{
        &timing, QStringLiteral(R"({"config":{"outbounds":[]},"warnings":[]})")};
    // ScriptedCall records one argument per call, so the servers and the timeout travel as a pair:
    // lastArg().first is the servers text, lastArg().second the timeout.
    ScriptedCall<QString, std::pair<QString, std::chrono::milliseconds>> ntpProbe{&timing,
                                                                                  QStringLiteral(R"({"ok":false})")};
    // The empty fallback looks the same to the caller as a cancelled probe; probeTokens tells the
    // two apart.
    ScriptedCall<std::optional<PhysicalProbeResult>, PhysicalProbeRequest> physicalProbe{&timing};
    ScriptedCall<void, PreconnectUrlTestRequest> startPreconnectUrlTest{&timing};
    ScriptedCall<PreconnectUrlTestProgress> pollPreconnectUrlTest{&timing};
    ScriptedCall<void> cancelPreconnectUrlTest{&timing};
    ScriptedCall<QMap<QString, QString>> preconnectUrlTestReasons{&timing};
    ScriptedCall<QString> preconnectUrlTestSetup{&timing};
    ScriptedCall<void, PreconnectUrlTestRequest> startConnectedUrlTest{&timing};
    ScriptedCall<PreconnectUrlTestProgress> pollConnectedUrlTest{&timing};
    ScriptedCall<void> cancelConnectedUrlTest{&timing};
    ScriptedCall<QMap<QString, int>> connectedUrlTestAll{&timing};
    ScriptedCall<std::optional<int>, QString> connectedUrlTestOne{&timing};
    ScriptedCall<void> cancelConnectedUrlTestOne{&timing};
    // Retesting is refused unless scripted, so a test of a successful retest has to push or set
    // its own reply.
    ScriptedCall<RetestOneReply, RetestOneRequest> retestOne{&timing, RetestOneReply{-1, QStringLiteral("UNSUPPORTED")}};
    ScriptedCall<void> cancelRetestOne{&timing};
  };
  // Destroying the fake destroys these entries, and each then fails the gates it gave out through
  // pushHeld(), so a waiting caller resumes with an exception.
  Script script;

  TunnelCapabilities capabilities() const override { return caps; }
  QCoro::Task<AppInfo> appInfo() override { return script.appInfo.answer(); }
  QCoro::Task<AppDirectories> directories() override { return script.directories.answer(); }
  // Hands out the member itself: what the test publishes on eventStream reaches the subscribers,
  // and the reference must not outlive the fake.
  Broadcaster<PlatformEvent>& events() override { return eventStream; }
  QCoro::Task<NetworkSnapshot> currentNetwork() override { return script.currentNetwork.answer(); }
  std::optional<int> localProxyPort() const override { return proxyPort; }
  QCoro::Task<void> setClockOffsetMs(qint64 ms) override { return script.setClockOffsetMs.answer(ms); }

  QCoro::Task<void> prepare(TunnelMethod method) override { return script.prepare.answer(method); }
  QCoro::Task<void> start(TunnelStartRequest request) override { return script.start.answer(std::move(request)); }
  // Records and answers only. A start held by pushHeld() stays held until the test completes or
  // fails its gate.
  QCoro::Task<bool> abortStart() override { return script.abortStart.answer(); }
  QCoro::Task<bool> stop(StopReason reason) override { return script.stop.answer(reason); }
  QCoro::Task<std::optional<TunnelStatusReport>> queryStatus() override { return script.queryStatus.answer(); }
  QCoro::Task<void> switchNode(QString tag) override { return script.switchNode.answer(std::move(tag)); }
  QCoro::Task<void> setMode(RoutingMode mode) override { return script.setMode.answer(mode); }
  QCoro::Task<void> reload(QByteArray config) override { return script.reload.answer(std::move(config)); }
  QCoro::Task<std::optional<TrafficSample>> trafficRate() override { return script.trafficRate.answer(); }
  QCoro::Task<void> saveRestoreConfig(std::optional<QByteArray> config) override {
    return script.saveRestoreConfig.answer(std::move(config));
  }
  QCoro::Task<void> saveRestoreMode(RoutingMode mode) override { return script.saveRestoreMode.answer(mode); }

  QCoro::Task<TunnelPreflight> preflight(TunnelMethod method) override { return script.preflight.answer(method); }
  QCoro::Task<QStringList> conflictingApps() override { return script.conflictingApps.answer(); }
  QCoro::Task<QStringList> environmentReport() override { return script.environmentReport.answer(); }
  QCoro::Task<QString> kernelLog(int maxBytes) override { return script.kernelLog.answer(maxBytes); }
  QCoro::Task<QString> crashLog() override { return script.crashLog.answer(); }
  QCoro::Task<QString> parseSubscription(QString text) override {
    return script.parseSubscription.answer(std::move(text));
  }
  QCoro::Task<QString> importConfigWithWarnings(QString text) override {
    return script.importConfigWithWarnings.answer(std::move(text));
  }
  QCoro::Task<QString> ntpProbe(QString servers, std::chrono::milliseconds timeout) override {
    return script.ntpProbe.answer({std::move(servers), timeout});
  }
  // The token is kept in `probeTokens`; a probe answered after it fired gives none.
  QCoro::Task<std::optional<PhysicalProbeResult>> physicalProbe(PhysicalProbeRequest request,
                                                                CancelToken cancel) override;
  // One token per probe, in call order: entry 0 belongs to script.physicalProbe.args()[0], because
  // both lists grow within the same call.
  QList<CancelToken> probeTokens;

  QCoro::Task<void> startPreconnectUrlTest(PreconnectUrlTestRequest request) override {
    return script.startPreconnectUrlTest.answer(std::move(request));
  }
  // Progress comes from this entry's own script, whatever was started or cancelled before. A test
  // of a run queues one progress value per expected poll, after which the fallback is repeated.
  QCoro::Task<PreconnectUrlTestProgress> pollPreconnectUrlTest() override {
    return script.pollPreconnectUrlTest.answer();
  }
  QCoro::Task<void> cancelPreconnectUrlTest() override { return script.cancelPreconnectUrlTest.answer(); }
  QCoro::Task<QMap<QString, QString>> preconnectUrlTestReasons() override {
    return script.preconnectUrlTestReasons.answer();
  }
  QCoro::Task<QString> preconnectUrlTestSetup() override { return script.preconnectUrlTestSetup.answer(); }
  QCoro::Task<void> startConnectedUrlTest(PreconnectUrlTestRequest request) override {
    return script.startConnectedUrlTest.answer(std::move(request));
  }
  QCoro::Task<PreconnectUrlTestProgress> pollConnectedUrlTest() override { return script.pollConnectedUrlTest.answer(); }
  QCoro::Task<void> cancelConnectedUrlTest() override { return script.cancelConnectedUrlTest.answer(); }
  QCoro::Task<QMap<QString, int>> connectedUrlTestAll() override { return script.connectedUrlTestAll.answer(); }
  QCoro::Task<std::optional<int>> connectedUrlTestOne(QString tag) override {
    return script.connectedUrlTestOne.answer(std::move(tag));
  }
  QCoro::Task<void> cancelConnectedUrlTestOne() override { return script.cancelConnectedUrlTestOne.answer(); }
  QCoro::Task<RetestOneReply> retestOne(RetestOneRequest request) override {
    return script.retestOne.answer(std::move(request));
  }
  QCoro::Task<void> cancelRetestOne() override { return script.cancelRetestOne.answer(); }
};

}  // namespace vantor::test
