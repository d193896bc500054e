#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/clock.h"
#include "channels/bridge/vpn_replies.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "channels/method_reply.h"
#include "channels/method_result.h"
#include "channels/value.h"

namespace vantor::test {

// Plays the host program on the messenger's host endpoint. Per channel and
// method it answers from a queue of scripted answers, then from a fallback
// (by default "not implemented"), and records every call with its arguments
// in arrival order. It also sends calls from the host to the module. Main
// thread only; it must outlive the calls it holds or delays.
//   host.push("bridge/vpn", "stop", FakeHost::Answer::value(true));
//   auto gate = host.pushHeld("bridge/vpn", "start", FakeHost::Answer::null());
//   …  gate.release();
class FakeHost final {
 public:
  // One scripted answer, sent at once unless delayed.
  struct Answer {
    MethodResult result;
    std::chrono::milliseconds delay{0};

    static Answer value(Value result);
    static Answer null();
    static Answer error(std::string code, std::optional<std::string> message = std::nullopt, Value details = {});
    static Answer notImplemented(std::optional<std::string> message = std::nullopt);
    // The host's own bytes of a "bridge/vpn" reply record.
    static Answer of(const bridge::vpn::QuickResultReply& reply);
    static Answer of(const bridge::vpn::QuickStatusReply& reply);
    static Answer of(const bridge::vpn::TunnelStatusReply& reply);
    // The same answer, sent `later` after the call arrives (on the host's clock).
    Answer after(std::chrono::milliseconds later) const;
  };

  // A held answer: the call waits until release() (also when the call arrives
  // after the release).
  class Hold {
   public:
    struct State;
    explicit Hold(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void release() const;
    // The held call has arrived (and waits).
    bool arrived() const;

   private:
    std::shared_ptr<State> m_state;
  };

  struct Call {
    std::string channel;
    std::string method;
    Value arguments;
    bool operator==(const Call&) const = default;
  };

  using Fallback = std::function<Answer(const Value& arguments)>;

  // The channels the host registers: "bridge/vpn", "bridge/events",
  // "bridge/tray", "bridge/secure", "bridge/notify" and "bridge/guard".
  static const std::vector<std::string>& channels();

  // Registers a handler on every channel of channels(). `clock` is needed
  // only for delayed answers.
  explicit FakeHost(Messenger& messenger, Clock* clock = nullptr);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // Queues the answer to the next call of `method` on `channel`.
  void push(const std::string& channel, const std::string& method, Answer answer);
  Hold pushHeld(const std::string& channel, const std::string& method, Answer answer);
  // The answer when nothing is queued for the method.
  void setFallback(const std::string& channel, const std::string& method, Fallback fallback);
  // Takes the channel's handler away, as a host that never registered it:
  // the module's calls then get the channel's own "not implemented".
  void removeChannel(const std::string& channel);

  // Every call from the module, oldest first.
  const std::vector<Call>& calls() const { return m_calls; }
  // The arguments of the calls of one method, oldest first.
  std::vector<Value> argumentsOf(const std::string& channel, const std::string& method) const;
  std::size_t callCount(const std::string& channel, const std::string& method) const;

  // Sends a call from the host to the module's handler of `channel`.
  QCoro::Task<MethodResult> callModule(std::string channel, std::string method, Value arguments = {});

 private:
  struct Step {
    Answer answer;
    std::shared_ptr<Hold::State> hold;
  };
  using Key = std::pair<std::string, std::string>;

  void handle(const std::string& channel, MethodCall call, MethodReply reply);
  void send(const Answer& answer, const MethodReply& reply);

  Messenger& m_messenger;
  Clock* m_clock;
  std::map<Key, std::deque<Step>> m_queues;
  std::map<Key, Fallback> m_fallbacks;
  std::vector<Call> m_calls;
  std::vector<TimerHandle> m_timers;
};

// A stand-in for the host's data protection: "protect" answers the bytes
// reversed behind the prefix "fake-protected:", "unprotect" undoes it and
// answers "unreadable" for bytes it did not make. Test-only; it proves that a
// key file holds what the host answered, not that the bytes are safe.
void answerSecureWithTestTransform(FakeHost& host);
QByteArray testProtect(const QByteArray& plain);

}  // namespace vantor::test
