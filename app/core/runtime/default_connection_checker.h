#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include "base/async/lifetime.h"
#include "core/contracts/connection_checker.h"
#include "core/contracts/tunnel_platform_records.h"

namespace vantor {

class Clock;
class ClockCalibrator;
class DiagnosticLog;
class HttpTransport;
class LatencyService;
class TunnelPlatform;

// Where a connection check looks. Tests aim every address at loopback.
struct ConnectionCheckEndpoints {
  // Plain HTTP captive-portal page whose body holds "Success"; its host is
  // the captive check host (the DNS probe's name, the redirect comparison).
  QUrl captivePage{};
  // The same page over HTTPS, asked with HEAD through the running tunnel.
  QUrl domesticPage{};
  // An overseas "/generate_204" endpoint, asked with GET through the tunnel.
  QUrl overseasPage{};
  // Public resolvers reached on TCP from the physical network.
  QList<TcpTarget> resolvers{};

  QString captiveHost() const { return captivePage.host().toLower(); }
  // A fresh request for the platform's physical probe.
  PhysicalProbeRequest physicalProbeRequest() const;

  // The public endpoints a release uses.
  static ConnectionCheckEndpoints standard();
};

// Runs one four-part connection check per request (see ConnectionChecker);
// keeps nothing between checks. Every limit runs on the injected clock.
class DefaultConnectionChecker final : public ConnectionChecker {
 public:
  DefaultConnectionChecker(TunnelPlatform& platform, HttpTransport& transport, LatencyService& latency,
                           ClockCalibrator& calibrator, DiagnosticLog& log, Clock& clock,
                           ConnectionCheckEndpoints endpoints = ConnectionCheckEndpoints::standard());
  ~DefaultConnectionChecker() override;

  CheckReportStream run(ConnectionCheckContext context, CancelToken cancel) override;

  const ConnectionCheckEndpoints& endpoints() const { return m_endpoints; }

 private:
  TunnelPlatform& m_platform;
  HttpTransport& m_transport;
  LatencyService& m_latency;
  ClockCalibrator& m_calibrator;
  DiagnosticLog& m_log;
  Clock& m_clock;
  ConnectionCheckEndpoints m_endpoints;
  Lifetime m_lifetime;
};

}  // namespace vantor
