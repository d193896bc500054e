#pragma once

// Shared by the files of DefaultConnectionService only.

#include <stdexcept>

#include "base/async/deadline.h"
#include "core/runtime/default_connection_service.h"

namespace vantor {

// One started attempt, from just before the platform's start call until it
// is decided.
struct DefaultConnectionService::Attempt {
  quint64 generation = 0;
  StartReason reason = StartReason::user;
  QString targetTag;
  TunnelMethod method = TunnelMethod::tun;
  std::chrono::microseconds startedAt{};
  Completer<Outcome> outcome;
  bool accepted = false;
  quint64 acceptSeq = 0;
  std::chrono::microseconds acceptedAt{};
  bool sawConnecting = false;
  std::optional<TunnelState> lastState;
  int unanswered = 0;
  std::optional<QString> phase;
  FailurePtr otherVpnFailure;

  void complete(Outcome o) { outcome.complete(o); }
  bool done() const { return outcome.isCompleted(); }
  void accept(quint64 seq, std::chrono::microseconds at) {
    accepted = true;
    acceptSeq = seq;
    acceptedAt = at;
  }
  void noteReport(const TunnelStatusReport& report) {
    lastState = report.state;
    unanswered = 0;
    if (report.phase && !report.phase->isEmpty()) phase = report.phase;
    otherVpnFailure = report.otherVpnFailure;
  }
  void noteUnanswered() { ++unanswered; }
};

namespace connection_detail {

inline const QString kTag = QStringLiteral("connection");

// The text form of a caught failure for log lines.
QString errorText(const std::exception_ptr& error);
// The VantorFailure in a caught failure, or null.
FailurePtr asFailure(const std::exception_ptr& error);
// The short reason of a failure: a VantorFailure's trimmed message, else its
// detail, else its code name; any other failure's text.
QString shortReason(const std::exception_ptr& error);
bool isCancellation(const std::exception_ptr& error);
bool isCallTimeout(const std::exception_ptr& error);
// "<head> threw: <text>" for a failure that is not a VantorFailure, else
// "<head> failed: <code> <reason>[ (<detail>)]".
QString failureLogLine(const QString& head, const std::exception_ptr& error);

// A platform call that did not answer within the service's call limit.
class CallTimedOut final : public std::runtime_error {
 public:
  explicit CallTimedOut(std::chrono::milliseconds limit);
};

}  // namespace connection_detail

}  // namespace vantor
