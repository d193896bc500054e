/*
 * Turns a handler's answer into one encoded envelope on the message's binary reply. The success,
 * error and notImplemented forms all go through answer(), which claims the shared `answered` flag
 * and then encodes on the loop or, for large results, on a worker. If no copy ever claims the
 * flag, the destructor of the shared state answers with an error.
 */
#include "channels/method_reply.h"

#include <QtGlobal>

#include <exception>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "channels/channel_workers.h"
#include "channels/method_channel.h"
#include "channels/method_reply_state.h"
#include "channels/standard_method_codec.h"

namespace vantor {

namespace detail {

// Runs when the last copy of the reply goes. Without this explicit error, the dropped binary reply
// would reach the caller as "no answer", just like a missing handler.
MethodReplyState::~MethodReplyState() {
  if (answered) return;
  qWarning("channel %s: the handler dropped the call %s without answering", channel.c_str(), method.c_str());
  answered = true;
  binary.send(StandardMethodCodec::encodeEnvelope(MethodResult::error(
      std::string(kChannelErrorCode), "the handler of " + channel + " dropped " + method + " without answering")));
}

}  // namespace detail

MethodReply::MethodReply(std::shared_ptr<detail::MethodReplyState> state) : m_state(std::move(state)) {}

bool MethodReply::success(Value result) const { return answer(MethodResult::success(std::move(result))); }

bool MethodReply::error(std::string code, std::optional<std::string> message, Value details) const {
  return answer(MethodResult::error(std::move(code), std::move(message), std::move(details)));
}

bool MethodReply::notImplemented(std::optional<std::string> message) const {
  return answer(MethodResult::notImplemented(std::move(message)));
}

bool MethodReply::answer(MethodResult result) const {
  if (m_state->answered) {
    qWarning("channel %s: the call %s was answered twice; the later answer (%s) is ignored",
             m_state->channel.c_str(), m_state->method.c_str(), result.debugText().c_str());
    return false;
  }
  // Claimed before encoding, so a second answer is refused even while a worker is still busy with
  // the first, and the destructor does not add its own.
  m_state->answered = true;
  if (StandardMethodCodec::encodedSize(result) <= static_cast<std::size_t>(kHeavyThreshold)) {
    return m_state->binary.send(StandardMethodCodec::encodeEnvelope(result));
  }
  // An answer of megabytes is encoded, and then freed, on a worker; the reply
  // handle only passes through it, to be used and released on the loop.
  runOnChannelWorker([result = std::move(result), state = m_state]() mutable {
    ByteBuffer bytes;
    // If encoding throws, for example for lack of memory, the caller still gets an answer: a short
    // error in place of the large result.
    try {
      bytes = StandardMethodCodec::encodeEnvelope(result);
    } catch (const std::exception& e) {
      bytes = StandardMethodCodec::encodeEnvelope(MethodResult::error(
          std::string(kChannelErrorCode),
          "the answer of " + state->method + " on " + state->channel + " could not be made: " + e.what()));
    }
    // Frees the large result on the worker, before the loop is involved again.
    result = MethodResult();
    postToLoop([state = std::move(state), bytes = std::move(bytes)]() mutable { state->binary.send(std::move(bytes)); });
  });
  // Here true means that the answer was accepted; its bytes are sent in a later turn of the loop.
  return true;
}

bool MethodReply::isAnswered() const { return m_state->answered; }

}  // namespace vantor
