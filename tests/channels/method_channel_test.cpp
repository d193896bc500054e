/*
 * Tests method calls between the module end and the host end of one Messenger, from encoding the
 * arguments to delivering the answer. A call is queued by invokeMethod, reaches the handler of the
 * other end from the event loop, and is answered through a MethodReply, at once or later. Small
 * calls need only drainPostedWork; large ones pass through worker threads, so those tests spin
 * until a condition holds. The tests pin down order, the single answer per call, the errors that
 * replace a missing answer, and how little work the loop itself does for large values.
 */
#include <gtest/gtest.h>

#include <QThread>
#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/channel_workers.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "base/async/run_heavy.h"
#include "channels/standard_method_codec.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/held_workers.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using vantor::ByteBuffer;
using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::MethodResult;
using vantor::Messenger;
using vantor::Value;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::runTask;
using vantor::test::spinUntil;
using vantor::test::watch;

namespace {

// Collects qWarning lines while alive.
class WarningCapture {
 public:
  WarningCapture() {
    // The lines are static because a Qt message handler is a plain function pointer and cannot
    // carry an instance. A new capture therefore clears what an earlier one collected, and two
    // must not be alive together.
    s_lines.clear();
    m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      // Messages of other types are swallowed while the capture lives; nothing is passed on to the
      // previous handler.
      if (type == QtWarningMsg) s_lines.push_back(text.toStdString());
    });
  }
  ~WarningCapture() { qInstallMessageHandler(m_previous); }
  const std::vector<std::string>& lines() const { return s_lines; }

 private:
  static inline std::vector<std::string> s_lines;
  QtMessageHandler m_previous;
};

// Reply and result are taken by value so that they live in the coroutine and outlast the handler
// that started it. The clock is a reference and must outlive the sleep. A QCoro task starts at
// once and keeps running when its Task object is dropped, so a caller may ignore the return value.
QCoro::Task<void> answerAfter(vantor::Clock& clock, std::chrono::milliseconds delay, MethodReply reply, Value result) {
  co_await clock.sleep(delay);
  reply.success(std::move(result));
}

// Both channels carry the same name on opposite ends, so what one invokes the other handles. The
// messenger is declared first because both are made from it.
class MethodChannelTest : public ::testing::Test {
 protected:
  Messenger messenger;
  MethodChannel module{messenger.module(), "bridge/test"};
  MethodChannel host{messenger.host(), "bridge/test"};
};

TEST_F(MethodChannelTest, CallsCrossAsCopiesAndAnswersArriveFromTheLoopInOrder) {
  std::vector<MethodCall> seen;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    seen.push_back(call);
    reply.success(Value::Map{{"echo", call.arguments}, {"method", Value(call.method)}});
  });

  const Value args = Value::Map{{"config", Value("{}")}, {"n", Value::int64(1) }};
  // Both calls are started before the loop runs, so the drain below has two of them to keep in
  // order.
  auto first = watch(module.invokeMethod("start", args));
  auto second = watch(module.invokeMethod("status"));
  // Nothing happens inside invokeMethod: not the handler, not the answer.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(first.isDone());

  drainPostedWork();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (MethodCall{"start", args}));
  // A call made without arguments arrives with a null Value.
  EXPECT_EQ(seen[1], (MethodCall{"status", Value()}));
  EXPECT_EQ(first.value(), MethodResult::success(Value::Map{{"echo", args}, {"method", Value("start")}}));
  EXPECT_EQ(second.value(), MethodResult::success(Value::Map{{"echo", Value()}, {"method", Value("status")}}));
}

TEST_F(MethodChannelTest, TheAnswerIsNotDeliveredInsideTheHandlersReply) {
  bool answeredInsideHandler = false;
  // Declared empty so that the handler can refer to the call it is answering. The handler
  // dereferences it, which works only because invokeMethod returns before the handler runs and
  // emplace has filled it by then.
  std::optional<vantor::test::TaskWatch<MethodResult>> call;
  host.setMethodCallHandler([&](MethodCall, MethodReply reply) {
    reply.success(Value(1));
    // Read right after the reply: the answer has been accepted, but the caller must not see it
    // until the loop turns again.
    answeredInsideHandler = call->isDone();
  });
  call.emplace(watch(module.invokeMethod("x")));
  drainPostedWork();
  EXPECT_FALSE(answeredInsideHandler);
  EXPECT_EQ(call->value(), MethodResult::success(Value(1)));
}

TEST_F(MethodChannelTest, NoHandlerAnswersNotImplemented) {
  EXPECT_EQ(runTask(module.invokeMethod("status")), MethodResult::notImplemented());

  host.setMethodCallHandler([](MethodCall, MethodReply reply) { reply.success(); });
  EXPECT_EQ(runTask(module.invokeMethod("status")), MethodResult::success());
  // Setting nullptr takes the handler away, and the channel answers as it did before one was set.
  host.setMethodCallHandler(nullptr);
  EXPECT_EQ(runTask(module.invokeMethod("status")), MethodResult::notImplemented());

  // A handler may say "not implemented" itself, with a reason.
  host.setMethodCallHandler([](MethodCall call, MethodReply reply) {
    reply.notImplemented("bridge/test 不认识 " + call.method);
  });
  EXPECT_EQ(runTask(module.invokeMethod("poke")), MethodResult::notImplemented("bridge/test 不认识 poke"));
}

TEST_F(MethodChannelTest, OnlyTheFirstAnswerCountsLaterOnesAreIgnoredAndLogged) {
  WarningCapture warnings;
  std::vector<bool> taken;
  host.setMethodCallHandler([&](MethodCall, MethodReply reply) {
    // Copies share one answer: once reply has answered, copy is answered too and its own attempt
    // is refused.
    MethodReply copy = reply;
    taken.push_back(reply.success(Value("first")));
    taken.push_back(copy.error("late", "too late"));
    taken.push_back(reply.notImplemented());
    EXPECT_TRUE(copy.isAnswered());
  });
  auto call = watch(module.invokeMethod("x"));
  drainPostedWork();
  EXPECT_EQ(call.value(), MethodResult::success(Value("first")));
  // Each answering method returns whether its answer was taken. The first gives true, the two
  // later ones give false and leave one warning each, hence two lines.
  EXPECT_EQ(taken, (std::vector<bool>{true, false, false}));
  ASSERT_EQ(warnings.lines().size(), 2u);
  EXPECT_NE(warnings.lines()[0].find("answered twice"), std::string::npos) << warnings.lines()[0];
}

TEST_F(MethodChannelTest, AHandlerMayAnswerLaterAfterItReturned) {
  FakeClock clock;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    // The reply is copied into the coroutine, which keeps the call open after the handler has
    // returned.
    answerAfter(clock, 5s, reply, Value("up:" + call.method));
  });
  auto call = watch(module.invokeMethod("start"));
  drainPostedWork();
  EXPECT_FALSE(call.isDone());
  // 4999 ms is just short of the 5 s sleep; the 1 ms below completes it.
  clock.advance(4999ms);
  EXPECT_FALSE(call.isDone());
  clock.advance(1ms);
  drainPostedWork();
  EXPECT_EQ(call.value(), MethodResult::success(Value("up:start")));
}

TEST_F(MethodChannelTest, ErrorsCarryCodeMessageAndDetails) {
  host.setMethodCallHandler([](MethodCall call, MethodReply reply) {
    if (call.method == "protect") {
      reply.error("protect_failed", "拒绝访问。", Value::Map{{"win32", Value(5)}, {"bytes", Value::Bytes{0, 255}}});
    } else {
      reply.error("helper_busy");
    }
  });
  EXPECT_EQ(runTask(module.invokeMethod("protect")),
            MethodResult::error("protect_failed", "拒绝访问。",
                                Value::Map{{"win32", Value(5)}, {"bytes", Value::Bytes{0, 255}}}));
  // An error given only a code keeps its message absent, not empty, and its details null.
  const MethodResult bare = runTask(module.invokeMethod("status"));
  EXPECT_TRUE(bare.isError());
  EXPECT_EQ(bare.code, "helper_busy");
  EXPECT_EQ(bare.message, std::nullopt);
  EXPECT_TRUE(bare.details.isNull());
}

TEST_F(MethodChannelTest, AForgottenAnswerOrAThrowingHandlerFailsTheCallInsteadOfHangingIt) {
  WarningCapture warnings;
  std::optional<MethodReply> kept;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    // Returning here destroys the only reply without an answer, which is what fails the call.
    if (call.method == "drop") return;
    if (call.method == "keep") {
      kept = reply;
      return;
    }
    // Answers first and then falls through to the throw; the answer already given stands, and the
    // exception does not replace it.
    if (call.method == "throwAfter") reply.success(Value(true));
    throw std::runtime_error("boom");
  });

  const MethodResult dropped = runTask(module.invokeMethod("drop"));
  EXPECT_TRUE(dropped.isError());
  EXPECT_EQ(dropped.code, vantor::kChannelErrorCode);
  EXPECT_EQ(dropped.message, "the handler of bridge/test dropped drop without answering");

  // A kept copy holds the call open; letting the last copy go answers it.
  auto keptCall = watch(module.invokeMethod("keep"));
  drainPostedWork();
  EXPECT_FALSE(keptCall.isDone());
  // Destroys the last copy of the reply. The error it causes still travels through the loop, hence
  // the second drain.
  kept.reset();
  drainPostedWork();
  EXPECT_EQ(keptCall.value().code, vantor::kChannelErrorCode);

  const MethodResult threw = runTask(module.invokeMethod("throw"));
  EXPECT_EQ(threw, MethodResult::error("channel_error", "the handler of bridge/test threw on throw: boom"));
  EXPECT_EQ(runTask(module.invokeMethod("throwAfter")), MethodResult::success(Value(true)));
  EXPECT_FALSE(warnings.lines().empty());
}

TEST_F(MethodChannelTest, OneChannelNameCarriesCallsBothWays) {
  // "bridge/tray": the module asks the host, the host sends tray commands back.
  host.setMethodCallHandler([](MethodCall call, MethodReply reply) { reply.success(Value("host got " + call.method)); });
  module.setMethodCallHandler(
      [](MethodCall call, MethodReply reply) { reply.success(Value("module got " + call.method)); });
  EXPECT_EQ(runTask(module.invokeMethod("labels")), MethodResult::success(Value("host got labels")));
  EXPECT_EQ(runTask(host.invokeMethod("trayToggle")), MethodResult::success(Value("module got trayToggle")));

  // Channels are independent by name; a copy of a channel names the same one.
  MethodChannel other(messenger.module(), "bridge/other");
  // Only "bridge/test" has handlers, so the same method on another name finds none.
  EXPECT_EQ(runTask(other.invokeMethod("labels")), MethodResult::notImplemented());
  MethodChannel copy = module;
  EXPECT_EQ(runTask(copy.invokeMethod("labels")), MethodResult::success(Value("host got labels")));
}

TEST_F(MethodChannelTest, ValuesThatCannotCrossAreAnsweredWithAChannelError) {
  bool called = false;
  host.setMethodCallHandler([&](MethodCall, MethodReply reply) {
    called = true;
    reply.success();
  });
  Value deep = Value::List{};
  // The empty list is already one level, so wrapping it kMaxNestingDepth times gives one level
  // more than the codec accepts.
  for (int i = 0; i < vantor::StandardMethodCodec::kMaxNestingDepth; ++i) deep = Value::List{deep};
  const MethodResult r = runTask(module.invokeMethod("start", deep));
  // The value is refused before the handler sees it, and the caller learns of it through an
  // ordinary answer, not an exception.
  EXPECT_FALSE(called);
  EXPECT_EQ(r.code, vantor::kChannelErrorCode);
  EXPECT_NE(r.message->find("nesting too deep"), std::string::npos) << *r.message;
}

// A text just over the size from which calls are encoded and decoded on workers.
std::string largeText(char fill) { return std::string(static_cast<std::size_t>(vantor::kHeavyThreshold) + 1, fill); }

TEST_F(MethodChannelTest, LargeCallsKeepTheirPlaceAmongTheCallsAroundThem) {
  std::vector<MethodCall> seen;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    seen.push_back(call);
    reply.success(Value(call.method));
  });
  // Over the threshold, so this call goes through a worker. The small abortStart sent after it is
  // ready sooner and would overtake it if the channel did not keep the order.
  const Value big = Value::Map{{"config", Value(largeText('b'))}};
  const Value made = Value::Map{{"config", Value(largeText('m'))}};
  std::vector<vantor::test::TaskWatch<MethodResult>> calls;
  calls.push_back(watch(module.invokeMethod("status")));
  calls.push_back(watch(module.invokeMethod("start", big)));
  calls.push_back(watch(module.invokeMethod("abortStart")));
  // The function that makes the arguments runs later on a worker, so it holds its own copy of the
  // value.
  calls.push_back(watch(module.invokeMethodOffLoop("fastModeEnable", [made] { return made; })));
  calls.push_back(watch(module.invokeMethod("fastModeDisable")));
  ASSERT_TRUE(spinUntil([&] { return seen.size() == calls.size(); }));

  const std::vector<MethodCall> expected = {{"status", Value()},
                                            {"start", big},
                                            {"abortStart", Value()},
                                            {"fastModeEnable", made},
                                            {"fastModeDisable", Value()}};
  EXPECT_EQ(seen, expected);
  // A call seen by the handler is not yet an answer delivered, so wait again before reading the
  // results.
  ASSERT_TRUE(spinUntil([&] { return calls.back().isDone(); }));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].value(), MethodResult::success(Value(expected[i].method)));
  }
}

TEST_F(MethodChannelTest, LargeBytesAreDecodedInArrivalOrderAndBadOnesAnswerAChannelError) {
  std::vector<MethodCall> seen;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    seen.push_back(call);
    reply.success();
  });
  const MethodCall big{"start", Value(largeText('x'))};
  ByteBuffer truncated = vantor::StandardMethodCodec::encodeMethodCall(big);
  // The text's size field still promises every character but the last one is gone, which gives the
  // "runs past the end" reason checked below.
  truncated.pop_back();
  // Sized up front: the callbacks write by index into this vector and may do so at any later turn
  // of the loop.
  std::vector<std::optional<ByteBuffer>> answers(3);
  const auto answerInto = [&answers](std::size_t i) {
    return [&answers, i](std::optional<ByteBuffer> envelope) { answers[i] = std::move(envelope); };
  };
  // Raw bytes, as the other side's codec would send them.
  messenger.module().send("bridge/test", truncated, answerInto(0));
  messenger.module().send("bridge/test", vantor::StandardMethodCodec::encodeMethodCall(big), answerInto(1));
  messenger.module().send("bridge/test", vantor::StandardMethodCodec::encodeMethodCall({"status", Value()}),
                          answerInto(2));
  ASSERT_TRUE(spinUntil([&] { return answers[2].has_value(); }));

  // The truncated call never reaches the handler, and the two behind it arrive in the order they
  // were sent.
  EXPECT_EQ(seen, (std::vector<MethodCall>{big, {"status", Value()}}));
  ASSERT_TRUE(answers[0].has_value());
  const auto refused = vantor::StandardMethodCodec::decodeEnvelope(*answers[0]);
  // The refusal itself is a well-formed envelope, so it decodes; the failure is in the code and
  // message it carries.
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value().code, vantor::kChannelErrorCode);
  EXPECT_EQ(refused.value().message, "undecodable call on bridge/test: string runs past the end of input");
}

TEST_F(MethodChannelTest, ArgumentsThatCannotBeMadeAnswerAChannelErrorAndSendNothing) {
  std::vector<std::string> seen;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    seen.push_back(call.method);
    reply.success();
  });
  // The lambda only throws, so without the written return type it would be deduced as void and
  // could not stand for a function that makes a Value.
  auto failed = watch(module.invokeMethodOffLoop("start", []() -> Value { throw std::runtime_error("no memory"); }));
  // Queued behind the failing call to show that the failure gives up its place and does not block
  // what follows.
  auto next = watch(module.invokeMethod("status"));
  ASSERT_TRUE(spinUntil([&] { return failed.isDone() && next.isDone(); }));
  EXPECT_EQ(failed.value(), MethodResult::error(std::string(vantor::kChannelErrorCode),
                                                "the arguments of start on bridge/test could not be made: no memory"));
  EXPECT_EQ(next.value(), MethodResult::success());
  EXPECT_EQ(seen, std::vector<std::string>{"status"});
}

TEST_F(MethodChannelTest, ACallOfMegabytesLeavesTheLoopFree) {
  constexpr std::size_t kSize = 8u << 20;
  std::vector<Value> kept;  // freed after the measurement, as the host's worker would free it
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    // A missing or non-text entry yields -1, so a wrong argument shows up as a failed comparison
    // and not as a null dereference.
    const std::string* text = call.arguments.find("config") ? call.arguments.find("config")->asString() : nullptr;
    reply.success(Value::int64(text ? static_cast<long long>(text->size()) : -1));
    // Must come after the reply: text points into the arguments that are moved away here.
    kept.push_back(std::move(call.arguments));
  });
  QThread* madeOn = nullptr;
  // The counter is kept per thread and earlier tests may have raised it, so only the difference is
  // compared.
  const std::uint64_t encodedOnLoop = vantor::StandardMethodCodec::bytesEncodedOnThisThread();
  const MethodResult result = runTask(module.invokeMethodOffLoop("start", [&madeOn] {
    // Written on the worker and read only after runTask has returned, when this function has long
    // finished.
    madeOn = QThread::currentThread();
    Value::Map map;
    map.emplace("config", Value(std::string(kSize, 'c')));
    return Value(std::move(map));
  }));
  EXPECT_EQ(result, MethodResult::success(Value::int64(static_cast<long long>(kSize))));
  // Made on a worker, and encoded there too: all the loop encoded is the short answer.
  EXPECT_NE(madeOn, QThread::currentThread());
  // The answer is a success envelope holding an int64: one kind byte, one type byte and eight
  // bytes of number, 10 in all. The 8,388,608 characters of the argument would far exceed the
  // limit if the loop encoded them.
  EXPECT_LT(vantor::StandardMethodCodec::bytesEncodedOnThisThread() - encodedOnLoop, 64u);
}

TEST_F(MethodChannelTest, AnAnswerOfMegabytesLeavesTheLoopFree) {
  // Many small entries: encoding and decoding them costs the loop far more than
  // copying one long text would.
  Value::List entries;
  // Each entry is 72 letters and its index, 73 to 77 characters, so the list holds over seven
  // million characters.
  for (int i = 0; i < 100'000; ++i) entries.emplace_back(std::string(72, 'a' + i % 26) + std::to_string(i));
  // Copied before entries is moved into the answer, which the handler in turn moves away.
  const Value expected(entries);
  Value answer(std::move(entries));
  host.setMethodCallHandler([&answer](MethodCall call, MethodReply reply) {
    // Moves the captured answer out, so "log" can be called only once in this test.
    if (call.method == "log") reply.success(std::move(answer));
    else reply.success(Value(call.method));
  });
  // With every channel worker taken, the large answer waits for one while
  // the loop answers the small call and goes idle.
  vantor::test::HeldWorkers held(QThread::idealThreadCount(), &vantor::runOnChannelWorker);
  // If a worker were still free, the large answer could finish early and the checks below would
  // prove nothing.
  ASSERT_TRUE(held.holding());
  auto large = watch(module.invokeMethod("log"));
  auto small = watch(module.invokeMethod("status"));
  drainPostedWork();
  // Answers need not keep the order of their calls: this later, small one is done while the large
  // one before it still waits for a worker.
  ASSERT_TRUE(small.isDone());
  EXPECT_EQ(small.value(), MethodResult::success(Value("status")));
  EXPECT_FALSE(large.isDone()) << "encoded on the loop";
  // Encoded on one worker, then decoded on another.
  EXPECT_GE(vantor::test::workerSteps(held, large), 2);
  ASSERT_TRUE(large.isDone());
  EXPECT_EQ(large.value(), MethodResult::success(expected));
}

TEST(Messenger, CallsInFlightWhenTheMessengerGoesAreStillAnswered) {
  // Held by pointer so that it can be destroyed while both channels and the watched calls still
  // exist.
  auto messenger = std::make_unique<Messenger>();
  MethodChannel host(messenger->host(), "bridge/vpn");
  host.setMethodCallHandler([](MethodCall, MethodReply reply) { reply.success(); });
  MethodChannel module(messenger->module(), "bridge/vpn");
  auto call = watch(module.invokeMethod("status"));
  auto large = watch(module.invokeMethod("start", Value(largeText('x'))));
  // Small, but it has to wait its turn behind the large call, so it is checked together with that
  // one.
  auto behind = watch(module.invokeMethod("status"));
  // The loop has not run since the calls were made, so the handler has seen none of them. Each is
  // answered as not implemented although a handler was set.
  messenger.reset();
  drainPostedWork();
  EXPECT_EQ(call.value(), MethodResult::notImplemented());
  // The large call involves a worker, so draining the loop once is not enough for it or for the
  // one behind it.
  ASSERT_TRUE(spinUntil([&] { return large.isDone() && behind.isDone(); }));
  EXPECT_EQ(large.value(), MethodResult::notImplemented());
  EXPECT_EQ(behind.value(), MethodResult::notImplemented());
}

}  // namespace
