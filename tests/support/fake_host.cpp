/*
 * Answers the module's calls from a script. Each channel's handler leads to handle, which records
 * the call and takes the oldest queued step for that channel and method, or else asks the
 * fallback. A plain step goes through send, at once or by a timer on the clock; a held one parks
 * its reply in a state shared with the test's Hold until release. The last functions install two
 * fallbacks that imitate data protection with a reversible transform.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <stdexcept>

#include "channels/bridge/events.h"
#include "channels/bridge/guard.h"
#include "channels/bridge/notify.h"
#include "channels/bridge/secure.h"
#include "channels/bridge/tray.h"
#include "channels/bridge/vpn.h"

namespace vantor::test {

// Shared by the queued step and the test's Hold, so either side may come first: an early release
// leaves its flag for the call, an early call leaves its reply in waiting.
struct FakeHost::Hold::State {
  MethodResult result;
  bool released = false;
  std::optional<MethodReply> waiting;
};

// The reply is dropped once answered, so a second release answers nothing and arrived() turns
// false again.
void FakeHost::Hold::release() const {
  m_state->released = true;
  if (m_state->waiting) {
    m_state->waiting->answer(m_state->result);
    m_state->waiting.reset();
  }
}

bool FakeHost::Hold::arrived() const { return m_state->waiting.has_value(); }

FakeHost::Answer FakeHost::Answer::value(Value result) { return Answer{MethodResult::success(std::move(result))}; }
FakeHost::Answer FakeHost::Answer::null() { return Answer{MethodResult::success()}; }
FakeHost::Answer FakeHost::Answer::error(std::string code, std::optional<std::string> message, Value details) {
  return Answer{MethodResult::error(std::move(code), std::move(message), std::move(details))};
}
FakeHost::Answer FakeHost::Answer::notImplemented(std::optional<std::string> message) {
  return Answer{MethodResult::notImplemented(std::move(message))};
}
FakeHost::Answer FakeHost::Answer::of(const bridge::vpn::QuickResultReply& reply) {
  return value(Value(bridge::vpn::EncodeQuickResult(reply)));
}
FakeHost::Answer FakeHost::Answer::of(const bridge::vpn::QuickStatusReply& reply) {
  return value(Value(bridge::vpn::EncodeQuickStatus(reply)));
}
FakeHost::Answer FakeHost::Answer::of(const bridge::vpn::TunnelStatusReply& reply) {
  return value(Value(bridge::vpn::EncodeTunnelStatus(reply)));
}
// Works on a copy, so one answer can be queued with several different delays.
FakeHost::Answer FakeHost::Answer::after(std::chrono::milliseconds later) const {
  Answer copy = *this;
  copy.delay = later;
  return copy;
}

const std::vector<std::string>& FakeHost::channels() {
  static const std::vector<std::string> names{bridge::vpn::kChannel,    bridge::events::kChannel,
                                              bridge::tray::kChannel,   bridge::secure::kChannel,
                                              bridge::notify::kChannel, bridge::guard::kChannel};
  return names;
}

FakeHost::FakeHost(Messenger& messenger, Clock* clock) : m_messenger(messenger), m_clock(clock) {
  for (const std::string& name : channels()) {
    MethodChannel(m_messenger.host(), name).setMethodCallHandler([this, name](MethodCall call, MethodReply reply) {
      handle(name, std::move(call), std::move(reply));
    });
  }
}

// The handlers capture this, so they must come off before the host is gone.
FakeHost::~FakeHost() {
  for (const std::string& name : channels()) MethodChannel(m_messenger.host(), name).setMethodCallHandler(nullptr);
}

void FakeHost::push(const std::string& channel, const std::string& method, Answer answer) {
  // Checked here so that the mistake shows at the push; a delayed answer from a fallback is caught
  // only in send.
  if (answer.delay.count() > 0 && !m_clock) throw std::logic_error("a delayed answer needs the fake host's clock");
  m_queues[{channel, method}].push_back(Step{std::move(answer), nullptr});
}

// Only the result counts for a held call: a delay set on the answer is ignored and needs no clock.
FakeHost::Hold FakeHost::pushHeld(const std::string& channel, const std::string& method, Answer answer) {
  auto state = std::make_shared<Hold::State>();
  state->result = answer.result;
  m_queues[{channel, method}].push_back(Step{std::move(answer), state});
  return Hold(state);
}

void FakeHost::setFallback(const std::string& channel, const std::string& method, Fallback fallback) {
  m_fallbacks[{channel, method}] = std::move(fallback);
}

// Queued steps and fallbacks of the channel stay stored but are no longer reached.
void FakeHost::removeChannel(const std::string& channel) {
  MethodChannel(m_messenger.host(), channel).setMethodCallHandler(nullptr);
}

std::vector<Value> FakeHost::argumentsOf(const std::string& channel, const std::string& method) const {
  std::vector<Value> out;
  for (const Call& call : m_calls) {
    if (call.channel == channel && call.method == method) out.push_back(call.arguments);
  }
  return out;
}

std::size_t FakeHost::callCount(const std::string& channel, const std::string& method) const {
  return static_cast<std::size_t>(std::count_if(m_calls.begin(), m_calls.end(), [&](const Call& call) {
    return call.channel == channel && call.method == method;
  }));
}

QCoro::Task<MethodResult> FakeHost::callModule(std::string channel, std::string method, Value arguments) {
  return MethodChannel(m_messenger.host(), std::move(channel)).invokeMethod(std::move(method), std::move(arguments));
}

void FakeHost::handle(const std::string& channel, MethodCall call, MethodReply reply) {
  // Recorded before answering, so a fallback that counts calls already sees this one.
  m_calls.push_back(Call{channel, call.method, call.arguments});
  const Key key{channel, call.method};
  auto queue = m_queues.find(key);
  if (queue != m_queues.end() && !queue->second.empty()) {
    // Taken off the queue before it is answered, so each step serves one call. With a single
    // answer pushed, the first call gets it and the second goes to the fallback.
    Step step = std::move(queue->second.front());
    queue->second.pop_front();
    if (!step.hold) {
      send(step.answer, reply);
    } else if (step.hold->released) {
      reply.answer(step.hold->result);
    } else {
      step.hold->waiting = reply;
    }
    return;
  }
  auto fallback = m_fallbacks.find(key);
  send(fallback != m_fallbacks.end() ? fallback->second(call.arguments) : Answer::notImplemented(), reply);
}

void FakeHost::send(const Answer& answer, const MethodReply& reply) {
  if (answer.delay.count() <= 0) {
    reply.answer(answer.result);
    return;
  }
  if (!m_clock) throw std::logic_error("a delayed answer needs the fake host's clock");
  // The timer holds its own copies of the reply and the result. The handle is kept because
  // dropping it can cancel the timer, as FakeTimer does.
  m_timers.push_back(m_clock->singleShot(answer.delay, [reply, result = answer.result] { reply.answer(result); }));
}

namespace {

const QByteArray kProtectedPrefix = QByteArrayLiteral("fake-protected:");

Value bytesValue(const QByteArray& bytes) { return Value(Value::Bytes(bytes.begin(), bytes.end())); }

// None when the key is missing or holds something other than bytes. Empty bytes come back as an
// empty array, which the callers judge for themselves.
std::optional<QByteArray> dataArgument(const Value& arguments) {
  const Value* data = arguments.find(bridge::secure::kDataKey);
  if (!data || !data->asBytes()) return std::nullopt;
  const Value::Bytes& bytes = *data->asBytes();
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray reversed(QByteArray bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace

// The bytes abc become fake-protected:cba.
QByteArray testProtect(const QByteArray& plain) { return kProtectedPrefix + reversed(plain); }

void answerSecureWithTestTransform(FakeHost& host) {
  host.setFallback(bridge::secure::kChannel, bridge::secure::kProtect, [](const Value& arguments) {
    const auto plain = dataArgument(arguments);
    if (!plain || plain->isEmpty()) return FakeHost::Answer::error("protect_failed", "no data");
    return FakeHost::Answer::value(bytesValue(testProtect(*plain)));
  });
  host.setFallback(bridge::secure::kChannel, bridge::secure::kUnprotect, [](const Value& arguments) {
    const auto blob = dataArgument(arguments);
    // A blob that is just the prefix passes this check and yields empty bytes, although protect
    // refuses empty input.
    if (!blob || !blob->startsWith(kProtectedPrefix)) return FakeHost::Answer::error(bridge::secure::kUnreadable);
    return FakeHost::Answer::value(bytesValue(reversed(blob->mid(kProtectedPrefix.size()))));
  });
}

}  // namespace vantor::test
