/*
 * Checks a scripted host that answers the module side's calls and keeps a record of them. A test
 * queues answers per channel and method or sets a fallback, then calls through an ordinary
 * MethodChannel, so call and answer both cross a Messenger. Nothing moves until posted work runs:
 * runTask carries a call to its end, while watch only starts it and leaves the test to drain the
 * loop. Delayed answers also need the fake clock moved, and held ones need their release.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "channels/bridge/events.h"
#include "channels/bridge/secure.h"
#include "channels/bridge/tray.h"
#include "channels/bridge/vpn.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using vantor::Messenger;
using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::MethodResult;
using vantor::Value;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::FakeHost;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

// Members are built from top to bottom and destroyed in reverse. The host takes the messenger and
// the clock's address, so both must stay declared above it.
class FakeHostTest : public ::testing::Test {
 protected:
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  MethodChannel vpn{messenger.module(), vantor::bridge::vpn::kChannel};
};

TEST_F(FakeHostTest, EachKindOfAnswerReachesTheModuleAndEveryCallIsRecordedInOrder) {
  struct Case {
    // Also sent as the argument of the call, so a record can be matched to its case.
    const char* name;
    FakeHost::Answer answer;
    MethodResult expected;
  };
  const Case cases[] = {
      {"value", FakeHost::Answer::value(Value::Map{{"ok", Value(true)}}),
       MethodResult::success(Value::Map{{"ok", Value(true)}})},
      {"null", FakeHost::Answer::null(), MethodResult::success()},
      {"error", FakeHost::Answer::error("helper_timeout", "slow", Value("d")),
       MethodResult::error("helper_timeout", "slow", Value("d"))},
      {"error without message", FakeHost::Answer::error("unreadable"), MethodResult::error("unreadable")},
      {"not implemented", FakeHost::Answer::notImplemented(), MethodResult::notImplemented()},
  };
  // All five answers are queued under one method before the first call, so the loop below also
  // proves that they are used up in the order they were pushed, one per call.
  for (const Case& c : cases) host.push(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStatus, c.answer);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runTask(vpn.invokeMethod("status", Value(c.name))), c.expected);
  }
  // Nothing queued and no fallback: the method is not implemented.
  EXPECT_EQ(runTask(vpn.invokeMethod("status")), MethodResult::notImplemented());

  // Five cases and the unanswered call make six records: a call that finds no answer is recorded
  // too.
  ASSERT_EQ(host.calls().size(), std::size(cases) + 1);
  EXPECT_EQ(host.calls().front(), (FakeHost::Call{vantor::bridge::vpn::kChannel, "status", Value("value")}));
  EXPECT_EQ(host.argumentsOf(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStatus).back(), Value());
  EXPECT_EQ(host.callCount(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStatus), std::size(cases) + 1);
}

TEST_F(FakeHostTest, ADelayedAnswerWaitsForTheFakeClock) {
  host.push(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStop, FakeHost::Answer::value(true).after(8s));
  auto reply = watch(vpn.invokeMethod("stop"));
  drainPostedWork();
  // The call is recorded when it arrives, not when its answer falls due.
  EXPECT_EQ(host.callCount(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStop), 1u);
  // One millisecond short of the 8 s delay; the next step of 1 ms reaches it exactly.
  clock.advance(7999ms);
  EXPECT_FALSE(reply.isDone());
  clock.advance(1ms);
  drainPostedWork();
  ASSERT_TRUE(reply.isDone());
  EXPECT_EQ(reply.value(), MethodResult::success(Value(true)));
}

TEST_F(FakeHostTest, AHeldAnswerWaitsForItsReleaseEvenWhenReleasedEarly) {
  const FakeHost::Hold start = host.pushHeld(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kStart, FakeHost::Answer::null());
  auto started = watch(vpn.invokeMethod("start", Value::Map{{"config", Value("{}")}}));
  drainPostedWork();
  // The hold reports that the call has reached the host, while the caller still waits.
  EXPECT_TRUE(start.arrived());
  EXPECT_FALSE(started.isDone());
  start.release();
  drainPostedWork();
  ASSERT_TRUE(started.isDone());
  EXPECT_EQ(started.value(), MethodResult::success());

  // Released before the call comes: answered as soon as it does.
  const FakeHost::Hold early = host.pushHeld(vantor::bridge::vpn::kChannel, vantor::bridge::vpn::kAbortStart, FakeHost::Answer::value(true));
  early.release();
  // runTask waits for the answer, so it finishes only because the release above was remembered.
  EXPECT_EQ(runTask(vpn.invokeMethod("abortStart")), MethodResult::success(Value(true)));
}

TEST_F(FakeHostTest, FallbacksAnswerFromTheArgumentsAndARemovedChannelIsNotImplemented) {
  host.setFallback(vantor::bridge::secure::kChannel, vantor::bridge::secure::kProtect,
                   [](const Value& arguments) { return FakeHost::Answer::value(*arguments.find("data")); });
  MethodChannel secure{messenger.module(), vantor::bridge::secure::kChannel};
  const Value data = Value(Value::Bytes{1, 2, 3});
  EXPECT_EQ(runTask(secure.invokeMethod("protect", Value::Map{{"data", data}})), MethodResult::success(data));

  host.removeChannel(vantor::bridge::secure::kChannel);
  EXPECT_EQ(runTask(secure.invokeMethod("protect", Value::Map{{"data", data}})), MethodResult::notImplemented());
  // Still 1, from the call before the removal: the refused call never reached the host's record.
  EXPECT_EQ(host.callCount(vantor::bridge::secure::kChannel, vantor::bridge::secure::kProtect), 1u);
}

TEST_F(FakeHostTest, TheHostCallsTheModule) {
  MethodChannel events{messenger.module(), vantor::bridge::events::kChannel};
  std::optional<MethodCall> seen;
  events.setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    seen = call;
    reply.success();
  });
  const Value snapshot = Value::Map{{"kind", Value("wifi")}};
  EXPECT_EQ(runTask(host.callModule(vantor::bridge::events::kChannel, vantor::bridge::events::kNetwork, snapshot)), MethodResult::success());
  EXPECT_EQ(seen, (MethodCall{"network", snapshot}));
  // Calls to the module are not the module's calls to the host.
  EXPECT_TRUE(host.calls().empty());

  // No handler was set for the tray channel on the module side, so the host gets the same answer a
  // module would.
  EXPECT_EQ(runTask(host.callModule(vantor::bridge::tray::kChannel, "toggle")), MethodResult::notImplemented());
}

}  // namespace
