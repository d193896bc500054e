#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "core/contracts/tunnel_platform_records.h"

namespace vantor {

class HttpClient;

// Asks the computer's own network, without any proxy: can it resolve a name,
// does a captive-portal detection page answer with its marker, can it open
// TCP connections. DNS and HTTP run at the same time; TCP only when the page
// did not answer 200 with its marker. Never fails for network reasons: each
// problem is a step's outcome. Event-loop thread only; the clock must outlive
// every run.
class DirectPhysicalProbe final {
 public:
  // The addresses of a host (possibly none), or none when the lookup failed.
  using Resolver = std::function<QCoro::Task<std::optional<QList<QHostAddress>>>(QString host)>;
  // Connects to host and port within the time-out and closes at once: none
  // when it opened, else the socket error's message.
  using Connector =
      std::function<QCoro::Task<std::optional<QString>>(QString host, int port, std::chrono::milliseconds timeout)>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;

  // A TCP attempt is given up after this long in all.
  static constexpr std::chrono::milliseconds kTcpAttemptLimit{4000};

  // Empty functions take the system's resolver, Qt's sockets and a plain client.
  explicit DirectPhysicalProbe(Clock& clock, Resolver resolver = {}, Connector connector = {},
                               ClientFactory clients = {});

  // None when the token was cancelled (at the start, or by the time a step ends).
  QCoro::Task<std::optional<PhysicalProbeResult>> run(PhysicalProbeRequest request, CancelToken cancel);

  // The failure kind of a socket error: its message and the system's message
  // (either may be empty) and the system's error number; the first rule that
  // matches wins.
  static ProbeFailure classifySocketError(const QString& message, const QString& osMessage,
                                          std::optional<int> code);
  // Whether `body` holds `marker`'s bytes as one run.
  static bool bodyContains(const QByteArray& body, const QByteArray& marker);

  static Resolver systemResolver();
  static Connector socketConnector();

 private:
  Clock& m_clock;
  Resolver m_resolver;
  Connector m_connector;
  ClientFactory m_clients;
};

}  // namespace vantor
