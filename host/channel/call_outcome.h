#pragma once

#include <string>

#include "channels/value.h"

namespace vantor {
class MethodReply;
}

namespace vantor::host {

struct ResultEnvelope;

// The result of one work item, answered once on the platform thread.
struct CallOutcome {
  bool isError = false;
  std::string code;
  std::string message;
  Value value;

  bool operator==(const CallOutcome&) const = default;

  static CallOutcome Empty() { return {}; }
  static CallOutcome FromValue(Value value) {
    CallOutcome outcome;
    outcome.value = std::move(value);
    return outcome;
  }
  static CallOutcome Failure(std::string code, std::string message) {
    CallOutcome outcome;
    outcome.isError = true;
    outcome.code = std::move(code);
    outcome.message = std::move(message);
    return outcome;
  }
};

// Writes the envelope's log text first, then converts. Any thread.
CallOutcome OutcomeFromEnvelope(const ResultEnvelope& envelope);
// Platform thread.
void DeliverOutcome(const MethodReply& reply, const CallOutcome& outcome);
// One line of the channel module's log ("[vantor/vpn] "). Any thread.
void ChannelLog(std::string_view text);

}  // namespace vantor::host
