#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "core/contracts/quick_control.h"
#include "core/model/traffic_series.h"

namespace vantor {

class HttpClient;

// How long the controller may take (tests shorten them).
struct QuickControlLimits {
  std::chrono::milliseconds connect{2000};      // then the request failed
  std::chrono::milliseconds response{5000};     // from the request sent to the reply's head
  std::chrono::milliseconds body{3000};         // for the reply's body
  std::chrono::milliseconds trafficStep{2000};  // each step of a traffic reading
};

// The module's client of the quick-mode kernel's local controller: it issues
// the port and bearer secret written into each quick-mode configuration, keeps
// that port free just before a start, and while quick mode runs switches the
// node, the routing mode and reads the traffic counters. Requests go over
// plain HTTP to 127.0.0.1, without proxy, one client per request, closed by
// force afterwards. Secrets live only in memory and in the configuration text;
// no failure text holds one. Event-loop thread only; the clock must outlive it.
class WindowsQuickControl final : public QuickControl {
 public:
  using RandomBytes = std::function<QByteArray(int count)>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;

  using Limits = QuickControlLimits;
  // A controller reply longer than this is a failed request.
  static constexpr qsizetype kMaxReplyBytes = 64 * 1024;
  static constexpr int kFirstPort = 49152;
  static constexpr int kLastPort = 65534;

  // Empty functions take OpenSSL's secure random bytes and plain clients.
  explicit WindowsQuickControl(Clock& clock, ClientFactory clients = {}, RandomBytes random = {}, Limits limits = {});

  ControlEndpoint issue() override;
  QuickControlCheck ensureFree(const QByteArray& config) override;
  // The port can be bound on 127.0.0.1 now.
  static bool isFree(int port);

  // The endpoint of the running quick-mode kernel (none: not running); both
  // forget the previous traffic reading.
  void activate(std::optional<ControlEndpoint> endpoint);
  void deactivate();
  const std::optional<ControlEndpoint>& active() const { return m_active; }
  const std::optional<ControlEndpoint>& issued() const { return m_issued; }

  // None on success, else the reason to show. Never fail.
  QCoro::Task<std::optional<QString>> selectNode(QString tag);
  QCoro::Task<std::optional<QString>> setMode(QString word);
  // The transport error of the last node or mode request, for diagnostics.
  const std::optional<QString>& lastError() const { return m_lastError; }
  // Bytes per second since the previous reading; (0, 0) for the first one of
  // a connection; none when the counters cannot be read.
  QCoro::Task<std::optional<TrafficSample>> trafficRate();

  // (current − previous) × 1000 / elapsed, rounded half away from zero; none
  // for elapsed < 1 or a counter that went back.
  static std::optional<qint64> rateFromTotals(qint64 previous, qint64 current, qint64 elapsedMs);
  struct Totals {
    qint64 down = 0;
    qint64 up = 0;
    bool operator==(const Totals&) const = default;
  };
  // The counters of a "/traffic" reply body; none unless it is a JSON object.
  static std::optional<Totals> readTotals(const QByteArray& body);
  // The reason for a failed status: the reply's non-empty "message", else "HTTP <status>".
  static QString errorText(int status, const QByteArray& body);

 private:
  struct Reading {
    qint64 atMs;
    Totals totals;
  };
  QCoro::Task<std::optional<QString>> send(QByteArray method, QString path, QByteArray body);

  Clock& m_clock;
  ClientFactory m_clients;
  RandomBytes m_random;
  Limits m_limits;
  std::optional<ControlEndpoint> m_issued;
  std::optional<ControlEndpoint> m_active;
  std::optional<QString> m_lastError;
  std::optional<Reading> m_lastReading;
};

}  // namespace vantor
