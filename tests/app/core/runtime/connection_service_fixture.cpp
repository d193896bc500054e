/*
 * Builds a connection service over scripted fakes and records what it publishes as text that tests
 * can compare. The constructor loads answers that let a connect succeed once the platform reports
 * the tunnel connected. make() has to run before bringUp() or service(), since both use the
 * service it creates. Snapshots and incidents arrive through subscriptions, log lines are read
 * from the shared log, and each take call hands over what came in since the previous one.
 */
#include "connection_service_fixture.h"

#include <gtest/gtest.h>

#include "support/event_loop.h"

namespace vantor::test {

ConnectionServiceFixture::ConnectionServiceFixture() {
  platform.caps.platformKind = PlatformKind::windows;
  platform.caps.methods = {TunnelMethod::tun, TunnelMethod::quick};
  host.target = kTag;
  host.tags = {kTag, QStringLiteral("JP 02")};
  host.outbounds = QStringLiteral(R"([{"tag":"HK 01"},{"tag":"JP 02"}])");
  config.configJson = R"({"outbounds":[]})";
  config.outboundsJson = *host.outbounds;
  config.tags = host.tags;
  // Equal to the host's own signature, so the configuration counts as current; one with another
  // signature is built a second time during the connect.
  config.rulesSignature = host.rulesSignature;
  config.targetTag = kTag;
  config.rulesetsReady = true;
  host.script.prepare.setFallback(config);
}

ConnectionServiceFixture::~ConnectionServiceFixture() {
  // Lets every continuation that was already posted run while the service lives.
  drainPostedWork();
}

DefaultConnectionService& ConnectionServiceFixture::make() {
  // On a second call the new service is constructed before the old one is destroyed, and
  // references to the old one end there. The store and any untaken lines carry over.
  m_service = std::make_unique<DefaultConnectionService>(calibrator, host, RoutingMode::rule, log, clock, platform, store);
  m_snapshotSub = m_service->snapshots().subscribe([this](const ConnectionSnapshot& s) { m_snapshots << line(s); });
  m_incidentSub = m_service->incidents().subscribe([this](const ConnectionIncident& i) { m_incidents << toString(i); });
  return *m_service;
}

void ConnectionServiceFixture::bringUp() {
  auto attempt = watch(m_service->connectWithOutcome(StartReason::user));
  reportState(TunnelState::connected);
  clock.advance(std::chrono::seconds(1));
  // A failed assertion returns from this function only, so the calling test goes on.
  ASSERT_TRUE(attempt.isDone());
  ASSERT_EQ(attempt.value(), DefaultConnectionService::Outcome::connected);
  takeSnapshots();
  takeLog();
  takeIncidents();
}

void ConnectionServiceFixture::reportState(TunnelState state, FailurePtr dropFailure, std::optional<QString> phase) {
  TunnelStatusReport report;
  report.state = state;
  report.dropFailure = std::move(dropFailure);
  report.phase = std::move(phase);
  platform.script.queryStatus.setFallback(report);
}

FailurePtr ConnectionServiceFixture::failure(FailureCode code, const QString& message, std::optional<QString> detail) {
  return std::make_shared<VantorFailure>(code, message, std::move(detail));
}

QString ConnectionServiceFixture::line(const ConnectionSnapshot& s) {
  QString out = enumName(s.phase);
  if (s.busy) out += QStringLiteral(" busy");
  if (s.failure) out += QStringLiteral(" failure=") + enumName(s.failure->code());
  if (s.note) out += QStringLiteral(" note=") + *s.note;
  if (s.connectedSince) {
    // Whole seconds after kWallMs with the fraction dropped: 66,400 ms after it gives +66s.
    out += QStringLiteral(" since=+%1s").arg((epochMsFloor(*s.connectedSince) - kWallMs) / 1000);
  }
  if (s.runningTag) out += QStringLiteral(" tag=") + *s.runningTag;
  if (s.reconnectWait) {
    out += QStringLiteral(" wait=%1@+%2s")
               .arg(s.reconnectWait->attempt)
               .arg((epochMsFloor(s.reconnectWait->dueAt) - kWallMs) / 1000);
  }
  return out;
}

QStringList ConnectionServiceFixture::takeSnapshots() { return std::exchange(m_snapshots, {}); }

QStringList ConnectionServiceFixture::takeIncidents() { return std::exchange(m_incidents, {}); }

QStringList ConnectionServiceFixture::takeLog() {
  QStringList out;
  const auto& entries = log.entries();
  for (qsizetype i = m_logRead; i < static_cast<qsizetype>(entries.size()); ++i) {
    if (entries[static_cast<std::size_t>(i)].tag == QStringLiteral("connection")) {
      out << entries[static_cast<std::size_t>(i)].message;
    }
  }
  // Counts entries of every tag, so the lines skipped above are not looked at again: ten entries,
  // three of them tagged "connection", leave it at 10.
  m_logRead = static_cast<qsizetype>(entries.size());
  return out;
}

}  // namespace vantor::test
