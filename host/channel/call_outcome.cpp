/*
 * Carries a runner's result to the caller in two steps. OutcomeFromEnvelope turns the envelope
 * into a CallOutcome that can be moved between threads, and DeliverOutcome later answers the reply
 * with it, as an error or as a success.
 */
#include "host/channel/call_outcome.h"

#include "channels/bridge/vpn.h"

#include "channels/method_reply.h"
#include "host/common/app_log.h"
#include "host/channel/result_shaping.h"

namespace vantor::host {

void ChannelLog(std::string_view text) { LogLine("[vantor/vpn] ", text); }

CallOutcome OutcomeFromEnvelope(const ResultEnvelope& envelope) {
  if (!envelope.logText.empty()) ChannelLog(envelope.logText);
  switch (envelope.kind) {
    case ResultEnvelope::Text: return CallOutcome::FromValue(Value(envelope.text));
    case ResultEnvelope::Flag: return CallOutcome::FromValue(Value(envelope.flag));
    case ResultEnvelope::Version:
      return CallOutcome::FromValue(
          Value(Value::Map{{bridge::vpn::kVersionNameKey, Value(envelope.versionName)}, {bridge::vpn::kVersionCodeKey, Value::int32(envelope.versionCode)}}));
    case ResultEnvelope::Error: return CallOutcome::Failure(envelope.errorCode, envelope.text);
    // Kinds without a case of their own count as success with a default-constructed Value, so a
    // new kind that carries data needs a case above.
    default: return CallOutcome::Empty();
  }
}

void DeliverOutcome(const MethodReply& reply, const CallOutcome& outcome) {
  if (outcome.isError) {
    reply.error(outcome.code, outcome.message);
  } else {
    reply.success(outcome.value);
  }
}

}  // namespace vantor::host
