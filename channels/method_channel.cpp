#include "channels/method_channel.h"

#include <QtGlobal>

#include <exception>
#include <memory>
#include <optional>

#include "channels/method_reply_state.h"
#include "channels/standard_method_codec.h"
#include "base/async/completer.h"

namespace vantor {

namespace {

QCoro::Task<MethodResult> awaitResult(SharedResult<MethodResult> result) { co_return co_await result; }

MethodResult resultFromEnvelope(const std::string& channel, const std::optional<ByteBuffer>& envelope) {
  if (!envelope) return MethodResult::notImplemented();
  Decoded<MethodResult> decoded = StandardMethodCodec::decodeEnvelope(*envelope);
  if (decoded) return std::move(decoded).value();
  return MethodResult::error(std::string(kChannelErrorCode),
                             "undecodable reply on " + channel + ": " + decoded.error().message);
}

void answerThrown(const MethodReply& reply, const std::string& channel, const std::string& method,
                  const std::string& what) {
  if (reply.isAnswered()) {
    qWarning("channel %s: the handler of %s threw after answering: %s", channel.c_str(), method.c_str(),
             what.c_str());
    return;
  }
  reply.error(std::string(kChannelErrorCode), "the handler of " + channel + " threw on " + method + ": " + what);
}

}  // namespace

MethodChannel::MethodChannel(MessengerEndpoint& messenger, std::string name)
    : m_messenger(&messenger), m_name(std::move(name)) {}

QCoro::Task<MethodResult> MethodChannel::invokeMethod(std::string method, Value arguments) const {
  Completer<MethodResult> completer;
  MethodCall call{std::move(method), std::move(arguments)};
  m_messenger->send(m_name, StandardMethodCodec::encodeMethodCall(call),
                    [completer, channel = m_name](std::optional<ByteBuffer> envelope) mutable {
                      completer.complete(resultFromEnvelope(channel, envelope));
                    });
  return awaitResult(completer.result());
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  if (!handler) {
    m_messenger->setMessageHandler(m_name, nullptr);
    return;
  }
  m_messenger->setMessageHandler(
      m_name, [channel = m_name, handler = std::move(handler)](ByteBuffer message, BinaryReply binary) {
        Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
        if (!call) {
          binary.send(StandardMethodCodec::encodeEnvelope(MethodResult::error(
              std::string(kChannelErrorCode), "undecodable call on " + channel + ": " + call.error().message)));
          return;
        }
        const std::string method = call.value().method;
        MethodReply reply(std::make_shared<detail::MethodReplyState>(std::move(binary), channel, method));
        try {
          handler(std::move(call).value(), reply);
        } catch (const std::exception& e) {
          answerThrown(reply, channel, method, e.what());
        } catch (...) {
          answerThrown(reply, channel, method, "unknown exception");
        }
      });
}

}  // namespace vantor
