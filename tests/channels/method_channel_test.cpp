#include <gtest/gtest.h>

#include <QtGlobal>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "channels/standard_method_codec.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::MethodResult;
using vantor::Messenger;
using vantor::Value;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

// Collects qWarning lines while alive.
class WarningCapture {
 public:
  WarningCapture() {
    s_lines.clear();
    m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
      if (type == QtWarningMsg) s_lines.push_back(text.toStdString());
    });
  }
  ~WarningCapture() { qInstallMessageHandler(m_previous); }
  const std::vector<std::string>& lines() const { return s_lines; }

 private:
  static inline std::vector<std::string> s_lines;
  QtMessageHandler m_previous;
};

QCoro::Task<void> answerAfter(vantor::Clock& clock, std::chrono::milliseconds delay, MethodReply reply, Value result) {
  co_await clock.sleep(delay);
  reply.success(std::move(result));
}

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
  auto first = watch(module.invokeMethod("start", args));
  auto second = watch(module.invokeMethod("status"));
  // Nothing happens inside invokeMethod: not the handler, not the answer.
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(first.isDone());

  drainPostedWork();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], (MethodCall{"start", args}));
  EXPECT_EQ(seen[1], (MethodCall{"status", Value()}));
  EXPECT_EQ(first.value(), MethodResult::success(Value::Map{{"echo", args}, {"method", Value("start")}}));
  EXPECT_EQ(second.value(), MethodResult::success(Value::Map{{"echo", Value()}, {"method", Value("status")}}));
}

TEST_F(MethodChannelTest, TheAnswerIsNotDeliveredInsideTheHandlersReply) {
  bool answeredInsideHandler = false;
  std::optional<vantor::test::TaskWatch<MethodResult>> call;
  host.setMethodCallHandler([&](MethodCall, MethodReply reply) {
    reply.success(Value(1));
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
    MethodReply copy = reply;
    taken.push_back(reply.success(Value("first")));
    taken.push_back(copy.error("late", "too late"));
    taken.push_back(reply.notImplemented());
    EXPECT_TRUE(copy.isAnswered());
  });
  auto call = watch(module.invokeMethod("x"));
  drainPostedWork();
  EXPECT_EQ(call.value(), MethodResult::success(Value("first")));
  EXPECT_EQ(taken, (std::vector<bool>{true, false, false}));
  ASSERT_EQ(warnings.lines().size(), 2u);
  EXPECT_NE(warnings.lines()[0].find("answered twice"), std::string::npos) << warnings.lines()[0];
}

TEST_F(MethodChannelTest, AHandlerMayAnswerLaterAfterItReturned) {
  FakeClock clock;
  host.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    answerAfter(clock, 5s, reply, Value("up:" + call.method));
  });
  auto call = watch(module.invokeMethod("start"));
  drainPostedWork();
  EXPECT_FALSE(call.isDone());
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
    if (call.method == "drop") return;
    if (call.method == "keep") {
      kept = reply;
      return;
    }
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
  for (int i = 0; i < vantor::StandardMethodCodec::kMaxNestingDepth; ++i) deep = Value::List{deep};
  const MethodResult r = runTask(module.invokeMethod("start", deep));
  EXPECT_FALSE(called);
  EXPECT_EQ(r.code, vantor::kChannelErrorCode);
  EXPECT_NE(r.message->find("nesting too deep"), std::string::npos) << *r.message;
}

TEST(Messenger, CallsInFlightWhenTheMessengerGoesAreStillAnswered) {
  auto messenger = std::make_unique<Messenger>();
  MethodChannel host(messenger->host(), "bridge/vpn");
  host.setMethodCallHandler([](MethodCall, MethodReply reply) { reply.success(); });
  auto call = watch(MethodChannel(messenger->module(), "bridge/vpn").invokeMethod("status"));
  messenger.reset();
  drainPostedWork();
  EXPECT_EQ(call.value(), MethodResult::notImplemented());
}

}  // namespace
