#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <string_view>

#include "channels/messenger.h"
#include "channels/method_call.h"
#include "channels/method_reply.h"
#include "channels/method_result.h"
#include "channels/value.h"

namespace vantor {

// The error code of failures made by the channel machinery itself rather than
// by a handler: a reply dropped unanswered, a handler that threw, bytes that
// would not decode.
inline constexpr std::string_view kChannelErrorCode = "channel_error";

// A named method channel over one side's messenger endpoint. A light value:
// copies name the same channel; registrations live in the messenger, not in
// this object. Arguments and results cross as encoded bytes, so each side
// works on its own copy.
//
// Calls reach the handler in the order they were made. A call or an answer
// whose bytes are larger than kHeavyThreshold is encoded and decoded on a
// worker thread, so a message of megabytes never stalls either side's loop;
// calls made after a large call wait for it rather than overtake it, while
// answers arrive as they are ready.
//
// Every call is answered exactly once, always later from the event loop,
// never inside invokeMethod(): with the handler's answer, with "not
// implemented" when the other side has no handler for the channel, or with a
// kChannelErrorCode error (see MethodReply and the handler notes below).
// Main thread only; the endpoint must outlive the channel and its calls'
// handlers.
class MethodChannel final {
 public:
  // Receives the decoded call and its reply handle. May answer at once or keep
  // (a copy of) the reply and answer later; to do the work in a coroutine,
  // call a named coroutine taking the call and the reply by value. A handler
  // that throws before answering answers a kChannelErrorCode error with the
  // exception's text.
  using Handler = std::function<void(MethodCall call, MethodReply reply)>;

  MethodChannel(MessengerEndpoint& messenger, std::string name);

  const std::string& name() const { return m_name; }

  // Sends the call to the other side. The task may be dropped when the answer
  // does not matter; the call still goes out and is answered.
  QCoro::Task<MethodResult> invokeMethod(std::string method, Value arguments = {}) const;

  // Like invokeMethod(), with arguments of megabytes that should not even be
  // built on the loop: `makeArguments` runs on a worker thread, owning what it
  // captured (shared read-only data such as a QByteArray is fine), and its
  // value is encoded there. The call takes its place in the channel's order
  // now. Should `makeArguments` throw, nothing is sent and the call is
  // answered with a kChannelErrorCode error.
  QCoro::Task<MethodResult> invokeMethodOffLoop(std::string method, std::function<Value()> makeArguments) const;

  // Registers this side's handler for the channel, replacing any earlier one;
  // an empty handler removes it (calls then answer "not implemented").
  void setMethodCallHandler(Handler handler);

 private:
  MessengerEndpoint* m_messenger;
  std::string m_name;
};

}  // namespace vantor
