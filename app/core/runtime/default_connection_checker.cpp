/*
 * Supplies the endpoints for connection checks and starts the checks. Each request bundles the
 * injected services with a lifetime token and hands them to ConnectionCheckRun, which carries the
 * check from there.
 */
#include "core/runtime/default_connection_checker.h"

#include <chrono>

#include "core/runtime/connection_check_run.h"

namespace vantor {

ConnectionCheckEndpoints ConnectionCheckEndpoints::standard() {
  ConnectionCheckEndpoints e;
  e.captivePage = QUrl(QStringLiteral("http://captive.apple.com/hotspot-detect.html"));
  e.domesticPage = QUrl(QStringLiteral("https://captive.apple.com/hotspot-detect.html"));
  e.overseasPage = QUrl(QStringLiteral("https://www.gstatic.com/generate_204"));
  e.resolvers = {TcpTarget{QStringLiteral("223.5.5.5"), 443}, TcpTarget{QStringLiteral("119.29.29.29"), 443},
                 TcpTarget{QStringLiteral("2400:3200::1"), 443}};
  return e;
}

// The DNS name and the HTTP address both come from captivePage, so the two probes concern the same
// host even when tests replace it.
PhysicalProbeRequest ConnectionCheckEndpoints::physicalProbeRequest() const {
  using namespace std::chrono_literals;
  PhysicalProbeRequest r;
  r.dnsHost = captiveHost();
  // Fully encoded, so the platform gets a plain ASCII address with reserved characters escaped.
  r.captiveUrl = captivePage.toString(QUrl::FullyEncoded);
  r.expectedBody = QStringLiteral("Success");
  r.tcpTargets = resolvers;
  r.dnsTimeout = 3s;
  r.httpTimeout = 5s;
  r.tcpTimeout = 3s;
  r.maxBodyBytes = 4096;
  return r;
}

DefaultConnectionChecker::DefaultConnectionChecker(TunnelPlatform& platform, HttpTransport& transport,
                                                   LatencyService& latency, ClockCalibrator& calibrator,
                                                   DiagnosticLog& log, Clock& clock, ConnectionCheckEndpoints endpoints)
    : m_platform(platform),
      m_transport(transport),
      m_latency(latency),
      m_calibrator(calibrator),
      m_log(log),
      m_clock(clock),
      m_endpoints(std::move(endpoints)) {}

// Expires the tokens given to checks that are still running.
DefaultConnectionChecker::~DefaultConnectionChecker() { m_lifetime.end(); }

CheckReportStream DefaultConnectionChecker::run(ConnectionCheckContext context, CancelToken cancel) {
  // The services are passed on from here, so the caller's stream does not depend on any per-check
  // field of this object.
  ConnectionCheckServices services{m_platform, m_transport, m_latency, m_calibrator, m_log,
                                   m_clock,    m_endpoints, m_lifetime.token()};
  return ConnectionCheckRun::start(std::move(services), std::move(context), std::move(cancel));
}

}  // namespace vantor
