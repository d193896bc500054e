#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/lifetime.h"
#include "core/model/connection_snapshot.h"

namespace vantor {

class Clock;
class ClockCalibrator;
class ConnectionHost;
class ConnectionService;
class DiagnosticLog;
class TunnelPlatform;

// The connection check's probe: a handful of candidate nodes measured in a
// pre-connect URL test reduced to them, or read off a latency round that is
// in flight. One probe is active at a time; a later one takes over, and the
// tunnel coming up or going down stops it. Owned by the latency service;
// event-loop thread only.
class CheckProbe final {
 public:
  // What the probe uses; the references outlive it. The three functions
  // reach back into the latency service that owns the probe.
  struct Inputs {
    ClockCalibrator& calibrator;
    ConnectionHost& host;
    ConnectionService& connection;
    DiagnosticLog& log;
    Clock& clock;
    TunnelPlatform& platform;
    // The owner's: its end stops every probe task at its next step.
    const Lifetime& lifetime;
    // Whether a latency round is in flight; the probe then reads its values
    // instead of testing.
    std::function<bool()> roundInFlight;
    // The latest published table of the latency service.
    std::function<QMap<QString, int>()> results;
    // Ends the single-node retests, which share the platform's test slot.
    std::function<void()> cancelRetests;
  };

  explicit CheckProbe(Inputs inputs);
  CheckProbe(const CheckProbe&) = delete;
  CheckProbe& operator=(const CheckProbe&) = delete;

  // Milliseconds by tag for those of `tags` that got a value before `timeout`.
  QCoro::Task<QMap<QString, int>> run(QStringList tags, CancelToken cancel, std::chrono::milliseconds timeout);
  bool active() const { return m_active.has_value(); }
  // The tunnel came up or is going down: a probe in flight stops and its
  // test is cancelled.
  void onConnectionChanged(ConnectionLayerPhase phase);
  // A probe in flight stops; its test is cancelled unless a round owns the slot.
  void clear();

 private:
  ConnectionLayerPhase phase() const;
  void cancelTest();
  QCoro::Task<QMap<QString, int>> measure(QStringList tags, CancelToken cancel, qint64 endUs);
  QCoro::Task<QMap<QString, int>> follow(QStringList tags, qint64 endUs, CancelToken cancel,
                                         QMap<QString, int> seed);
  QCoro::Task<void> pause(CancelToken cancel);

  Inputs m_in;
  qint64 m_sequence = 0;
  std::optional<qint64> m_active;
};

}  // namespace vantor
