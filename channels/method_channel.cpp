/*
 * Carries method calls and their answers as encoded messages over a messenger endpoint. An
 * outgoing call is encoded, sent with a callback from answerInto(), and awaited through a
 * PendingAnswer that the callback fills. An incoming message goes to a CallReceiver, which decodes
 * it, keeps the order of arrival and runs the handler with a MethodReply. Work on messages above
 * kHeavyThreshold goes to a worker and comes back through postToLoop(), because PendingAnswer, the
 * receiver's queue and the handlers belong to the loop.
 */
#include "channels/method_channel.h"

#include <QtGlobal>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "channels/channel_workers.h"
#include "channels/method_reply_state.h"
#include "channels/standard_method_codec.h"

namespace vantor {

namespace {

// No envelope means that no handler took the message, which is a normal result. Bytes that do not
// decode become an error carrying the decoder's message, so the awaiting caller gets a result in
// either case.
MethodResult resultFromEnvelope(const std::string& channel, const std::optional<ByteBuffer>& envelope) {
  if (!envelope) return MethodResult::notImplemented();
  Decoded<MethodResult> decoded = StandardMethodCodec::decodeEnvelope(*envelope);
  if (decoded) return std::move(decoded).value();
  return MethodResult::error(std::string(kChannelErrorCode),
                             "undecodable reply on " + channel + ": " + decoded.error().message);
}

// The answer of one call, awaited by that call's task alone: it is moved out
// to the caller, never copied (an answer may be megabytes). Loop only.
struct PendingAnswer {
  // Empty until fill() runs; its presence is what tells the awaiter not to suspend.
  std::optional<MethodResult> result;
  std::coroutine_handle<> waiter;

  // Works in either order. If the answer comes first, await_ready() finds it and the task never
  // suspends; if the task waits first, its handle is posted to the loop, so the caller's code does
  // not run inside the messenger's callback. The exchange clears the handle, so it is posted only
  // once.
  void fill(MethodResult answer) {
    result = std::move(answer);
    if (waiter) postToLoop([h = std::exchange(waiter, {})] { h.resume(); });
  }
};

// Holds no reference: the awaiting frame keeps the answer alive.
struct PendingAnswerAwaiter {
  PendingAnswer* pending;
  bool await_ready() const noexcept { return pending->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) const { pending->waiter = h; }
  void await_resume() const noexcept {}
};

// Takes the pointer by value so that the coroutine frame owns a share for as long as the awaiter's
// raw pointer is in use.
QCoro::Task<MethodResult> awaitAnswer(std::shared_ptr<PendingAnswer> pending) {
  // A named awaiter: g++ 12 may destroy a temporary built inside co_await twice.
  const PendingAnswerAwaiter answered{pending.get()};
  co_await answered;
  // The optional needs no check: this point is reached only once fill() has stored a result.
  co_return std::move(*pending->result);
}

// Fills `pending` with the answer in `envelope`; an answer of megabytes is
// decoded, and its bytes freed, on a worker.
MessengerEndpoint::ReplyCallback answerInto(std::shared_ptr<PendingAnswer> pending, std::string channel) {
  // The callback's own share of `pending` gives the answer a place to land even if the caller has
  // dropped its task.
  return [pending = std::move(pending), channel = std::move(channel)](std::optional<ByteBuffer> envelope) mutable {
    if (!envelope || envelope->size() <= static_cast<std::size_t>(kHeavyThreshold)) {
      pending->fill(resultFromEnvelope(channel, envelope));
      return;
    }
    runOnChannelWorker([pending = std::move(pending), channel = std::move(channel),
                        envelope = std::move(envelope)]() mutable {
      MethodResult result = resultFromEnvelope(channel, envelope);
      envelope.reset();
      postToLoop([pending = std::move(pending), result = std::move(result)]() mutable {
        pending->fill(std::move(result));
      });
    });
  };
}

// Once an answer has gone out, the exception can only be logged. Otherwise the error becomes the
// answer, and a copy of the reply that the handler kept can no longer deliver one.
void answerThrown(const MethodReply& reply, const std::string& channel, const std::string& method,
                  const std::string& what) {
  if (reply.isAnswered()) {
    qWarning("channel %s: the handler of %s threw after answering: %s", channel.c_str(), method.c_str(),
             what.c_str());
    return;
  }
  reply.error(std::string(kChannelErrorCode), "the handler of " + channel + " threw on " + method + ": " + what);
}

// Runs on a worker: the call, and with it the arguments, is freed there too.
PreparedMessage encodeOffLoop(MethodCall call) {
  return PreparedMessage{StandardMethodCodec::encodeMethodCall(call), false};
}

PreparedMessage makeAndEncodeOffLoop(const std::string& channel, std::string method,
                                     const std::function<Value()>& makeArguments) {
  // On failure the encoded error is marked as an answer, so it goes back to the caller instead of
  // being sent to the other side's handler.
  try {
    return encodeOffLoop(MethodCall{method, makeArguments()});
  } catch (const std::exception& e) {
    return PreparedMessage{StandardMethodCodec::encodeEnvelope(MethodResult::error(
                               std::string(kChannelErrorCode),
                               "the arguments of " + method + " on " + channel + " could not be made: " + e.what())),
                           true};
  }
}

// The receiving end of one registered handler: calls whose bytes are decoded
// on a worker, and the calls that arrived after them, wait here in order.
struct CallReceiver {
  struct Arrived {
    BinaryReply binary;
    // Empty while a worker is still decoding the bytes; handOver() stops at such an entry.
    std::optional<Decoded<MethodCall>> call;
  };

  std::string channel;
  MethodChannel::Handler handler;
  std::deque<std::shared_ptr<Arrived>> waiting;

  void dispatch(Decoded<MethodCall> call, BinaryReply binary) const {
    // Without a decoded call there is no method name to build a MethodReply from, so the error
    // goes straight out on the binary handle.
    if (!call) {
      binary.send(StandardMethodCodec::encodeEnvelope(MethodResult::error(
          std::string(kChannelErrorCode), "undecodable call on " + channel + ": " + call.error().message)));
      return;
    }
    // Copied first, because the call is moved into the handler while the name is still needed for
    // the reply and for the error text.
    const std::string method = call.value().method;
    MethodReply reply(std::make_shared<detail::MethodReplyState>(std::move(binary), channel, method));
    try {
      // The handler gets a copy of the reply; the local one stays usable in the catch blocks.
      handler(std::move(call).value(), reply);
    } catch (const std::exception& e) {
      answerThrown(reply, channel, method, e.what());
    } catch (...) {
      answerThrown(reply, channel, method, "unknown exception");
    }
  }

  // Delivers from the front up to the first call still being decoded. With large calls A and B
  // queued, B finishing first delivers nothing; when A finishes, A and then B are dispatched.
  void handOver() {
    while (!waiting.empty() && waiting.front()->call) {
      std::shared_ptr<Arrived> next = std::move(waiting.front());
      waiting.pop_front();
      dispatch(std::move(*next->call), std::move(next->binary));
    }
  }

  static void receive(const std::shared_ptr<CallReceiver>& self, ByteBuffer message, BinaryReply binary) {
    const bool large = message.size() > static_cast<std::size_t>(kHeavyThreshold);
    // The direct path is open only while nothing waits. A small call that arrives behind a large
    // one must queue, or it would overtake it.
    if (!large && self->waiting.empty()) {
      self->dispatch(StandardMethodCodec::decodeMethodCall(message), std::move(binary));
      return;
    }
    auto arrived = std::make_shared<Arrived>(Arrived{std::move(binary), std::nullopt});
    self->waiting.push_back(arrived);
    if (!large) {
      // Decoded at once but not dispatched: the handOver() that delivers the entries ahead of it
      // reaches this one too.
      arrived->call = StandardMethodCodec::decodeMethodCall(message);
      return;
    }
    // The worker only decodes: the receiver and the reply pass through it
    // untouched, to be used and released on the loop.
    runOnChannelWorker([message = std::move(message), self, arrived]() mutable {
      Decoded<MethodCall> call = StandardMethodCodec::decodeMethodCall(message);
      // Swapping with an empty buffer releases the storage here on the worker; clear() would keep
      // the capacity.
      ByteBuffer().swap(message);
      postToLoop([self = std::move(self), arrived = std::move(arrived), call = std::move(call)]() mutable {
        arrived->call = std::move(call);
        self->handOver();
      });
    });
  }
};

}  // namespace

MethodChannel::MethodChannel(MessengerEndpoint& messenger, std::string name)
    : m_messenger(&messenger), m_name(std::move(name)) {}

// Not a coroutine itself: the call is sent before the task is returned, so calls go out in the
// order of invokeMethod(), not in the order they are awaited.
QCoro::Task<MethodResult> MethodChannel::invokeMethod(std::string method, Value arguments) const {
  auto pending = std::make_shared<PendingAnswer>();
  MethodCall call{std::move(method), std::move(arguments)};
  MessengerEndpoint::ReplyCallback onReply = answerInto(pending, m_name);
  // The size is computed without encoding anything, so a large call is recognised before its bytes
  // are written on the loop.
  if (StandardMethodCodec::encodedSize(call) > static_cast<std::size_t>(kHeavyThreshold)) {
    m_messenger->sendPrepared(
        m_name, [call = std::move(call)]() mutable { return encodeOffLoop(std::move(call)); },
        std::move(onReply));
  } else {
    m_messenger->send(m_name, StandardMethodCodec::encodeMethodCall(call), std::move(onReply));
  }
  return awaitAnswer(std::move(pending));
}

// Always takes the prepared path, since the size is unknown until `makeArguments` has run.
QCoro::Task<MethodResult> MethodChannel::invokeMethodOffLoop(std::string method,
                                                             std::function<Value()> makeArguments) const {
  auto pending = std::make_shared<PendingAnswer>();
  m_messenger->sendPrepared(
      m_name,
      [channel = m_name, method = std::move(method), makeArguments = std::move(makeArguments)]() {
        return makeAndEncodeOffLoop(channel, method, makeArguments);
      },
      answerInto(pending, m_name));
  return awaitAnswer(std::move(pending));
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  // An empty handler must not be wrapped below: the wrapping lambda would count as a registered
  // handler, and calls would get an error instead of "not implemented".
  if (!handler) {
    m_messenger->setMessageHandler(m_name, nullptr);
    return;
  }
  // Each registration has its own receiver and queue. Decoding jobs share ownership of it, so
  // large calls accepted before a replacement still reach the handler that was in place when they
  // arrived.
  auto receiver = std::make_shared<CallReceiver>(CallReceiver{m_name, std::move(handler), {}});
  m_messenger->setMessageHandler(m_name, [receiver](ByteBuffer message, BinaryReply binary) {
    CallReceiver::receive(receiver, std::move(message), std::move(binary));
  });
}

}  // namespace vantor
