#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

#include "base/async/cancel_token.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "core/contracts/latency_service.h"
#include "core/contracts/platform_event.h"
#include "core/model/connection_snapshot.h"
#include "core/model/network_snapshot.h"
#include "core/model/outbounds_text.h"
#include "core/model/retest_one.h"

namespace vantor {

class Clock;
class ClockCalibrator;
class ConnectionHost;
class ConnectionService;
class DiagnosticLog;
class TunnelPlatform;

// The latency service's single-node retests: one at a time in arrival
// order, each only while the connection context it began in still holds;
// callers for one tag share one answer. A discard ends the running retest
// and empties the queue in one step. Owned by the service; event-loop
// thread only.
class RetestQueue final {
 public:
  static constexpr std::chrono::milliseconds kMinimumDisplay{500};
  static constexpr std::chrono::milliseconds kRecheckPeriod{200};
  static constexpr std::chrono::seconds kLimit{60};
  static constexpr std::chrono::seconds kFailureSettle{1};

  // What the queue uses; the references outlive it. The three functions reach
  // back into the latency service that owns the queue.
  struct Inputs {
    ClockCalibrator& calibrator;
    ConnectionHost& host;
    ConnectionService& connection;
    DiagnosticLog& log;
    Clock& clock;
    TunnelPlatform& platform;
    const RetestOnePorts& ports;
    // The owner's: its end stops every retest task at its next step.
    const Lifetime& lifetime;
    // Whether a latency round or a probe runs or is asked for (no retest then).
    std::function<bool()> measuring;
    // One retest's value for `tag` as the newest result; `background`: asked
    // for by no one on screen.
    std::function<void(const QString& tag, int value, bool background)> applyValue;
    // Publishes the results again: the set of running retests changed.
    std::function<void()> republish;
  };

  explicit RetestQueue(Inputs inputs);
  RetestQueue(const RetestQueue&) = delete;
  RetestQueue& operator=(const RetestQueue&) = delete;

  // The note that keeps a retest of the tag from running now; none when it may run.
  std::optional<RetestNote> blockedReason(const QString& tag) const;
  // None: a value was applied, or the request was discarded.
  QCoro::Task<std::optional<RetestNote>> enqueue(QString tag, bool background);
  // Ends the running retest and empties the queue; the running tag's callers
  // get `noteForCurrent`, the others no note.
  void cancelAll(const QString& reason, std::optional<RetestNote> noteForCurrent = std::nullopt);
  // Discards everything when the running retest's context broke.
  void recheck();
  void onPlatformEvent(const PlatformEvent& event);
  // The running tag and the queued ones.
  QSet<QString> tags() const;

 private:
  struct Context {
    std::optional<OutboundsText> outbounds;  // compared by its shared text data
    ConnectionLayerPhase phase = ConnectionLayerPhase::off;
    bool viaTunnel = false;
  };

  Context takeContext() const;
  bool stillValid(const Context& context, quint64 generation) const;
  QCoro::Task<void> pump();
  QCoro::Task<std::optional<RetestNote>> runOne(QString tag, quint64 generation);
  QCoro::Task<RetestOneReply> measure(QString tag, Context context, quint64 generation, CancelToken abort);
  QCoro::Task<RetestOneReply> ask(RetestOneRequest request, quint64 generation, CancelToken abort);
  QCoro::Task<RetestOneReply> settleFailure(RetestOneReply reply, Context context, quint64 generation);
  QCoro::Task<void> takeBaseline();
  std::optional<RetestNote> apply(const QString& tag, const RetestOneReply& reply, const Context& context,
                                  qint64 elapsedMs);
  std::optional<RetestNote> noteOf(const QString& tag, const QString& code, const Context& context) const;

  Inputs m_in;
  QStringList m_fifo;
  std::optional<QString> m_running;
  std::optional<Context> m_context;
  quint64 m_generation = 0;
  bool m_pumping = false;
  std::optional<CancelToken> m_abort;
  quint64 m_abortId = 0;
  QHash<QString, Completer<std::optional<RetestNote>>> m_waiters;
  QSet<QString> m_background;
  std::optional<NetworkSnapshot> m_baseline;
  std::optional<NetworkSnapshot> m_measuredOn;
};

}  // namespace vantor
