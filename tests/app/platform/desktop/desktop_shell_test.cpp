/*
 * Covers the desktop shell's traffic with the host over the tray channel, in both directions.
 * Outgoing tray models are sent on change and repeated on a timer, and labels are sent as a flat
 * set of keys. Incoming host calls become commands or links for subscribers. Time comes from a
 * fake clock and sends are posted to the event loop, so tests advance the clock or drain posted
 * work before they count messages. Launch and quit questions turn errors into defaults, while
 * autostart and close behaviour pass them on.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <vector>

#include "channels/bridge/tray.h"
#include "channels/messenger.h"
#include "platform/channel_call.h"
#include "platform/desktop/desktop_shell_set.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::drainPostedWork;
using vantor::test::FakeClock;
using vantor::test::FakeHost;
using vantor::test::runTask;

namespace {

using Answer = FakeHost::Answer;

// clock and messenger come first because host and set are built from them. With the fake clock,
// the repeat period moves only when a test advances it.
class DesktopShellTest : public ::testing::Test {
 protected:
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  DesktopShellSet set = DesktopShellSet::create(messenger.module(), clock);

  // A running total since the fixture was built, so the expected numbers in a test keep growing.
  std::size_t models() const { return host.callCount(bridge::tray::kChannel, bridge::tray::kModel); }
};

// Keeps the order and any repeated keys, which a comparison of maps could hide.
std::vector<std::string> keysOf(const std::vector<ChannelDesktopShell::WireEntry>& entries) {
  std::vector<std::string> keys;
  for (const auto& entry : entries) keys.push_back(entry.first);
  return keys;
}

TEST_F(DesktopShellTest, TheModelGoesOutAtOnceOnChangeAndAgainEveryTwoSeconds) {
  const TrayModel stopped{TrayConnStatus::stopped, false, QString()};
  set.shell->pushTray(stopped);
  // An equal model is not a change, so the two pushes must result in a single message.
  set.shell->pushTray(stopped);
  drainPostedWork();
  EXPECT_EQ(models(), 1u);
  // One millisecond short of the period nothing may be sent; the next millisecond completes 2000
  // and brings the repeat.
  clock.advance(1999ms);
  EXPECT_EQ(models(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(models(), 2u);
  clock.advance(2000ms);
  EXPECT_EQ(models(), 3u);

  // A change goes out at once and the period starts again from it.
  clock.advance(1000ms);
  const TrayModel running{TrayConnStatus::running, true, QStringLiteral("🇭🇰 香港 01")};
  set.shell->pushTray(running);
  drainPostedWork();
  EXPECT_EQ(models(), 4u);
  // The change came 1000 ms into a period. Had that period kept running, a repeat would fall due
  // within these 1999 ms and the count would already be 5.
  clock.advance(1999ms);
  EXPECT_EQ(models(), 4u);
  clock.advance(1ms);
  EXPECT_EQ(models(), 5u);
  // The repeat must carry the newest model, not the stopped one that the timer was sending before.
  EXPECT_EQ(host.argumentsOf(bridge::tray::kChannel, bridge::tray::kModel).back(),
            ChannelDesktopShell::toWire(ChannelDesktopShell::modelWireEntries(running)));
}

TEST_F(DesktopShellTest, WireFormsOfModelAndLabels) {
  const auto model = ChannelDesktopShell::modelWireEntries(TrayModel{TrayConnStatus::stopped, false, QString()});
  EXPECT_EQ(keysOf(model), (std::vector<std::string>{"connStatus", "canConnect", "node"}));
  // An empty node name is sent as an empty string, so the key is present and is not null.
  EXPECT_EQ(ChannelDesktopShell::toWire(model),
            Value(Value::Map{{"connStatus", Value("stopped")}, {"canConnect", Value(false)}, {"node", Value("")}}));

  TrayLabels labels;
  labels.connect = QStringLiteral("连接");
  labels.helperInstallPrompt = QStringLiteral("安装");
  // Extra menu items follow the fixed keys, each under "menu." plus its id, so about becomes
  // "menu.about" and cannot clash with a fixed label.
  labels.extraMenu = {{QStringLiteral("about"), QStringLiteral("关于")}};
  const auto entries = ChannelDesktopShell::labelsWireEntries(labels);
  EXPECT_EQ(keysOf(entries), (std::vector<std::string>{
                                 "connect", "disconnect", "open", "subscriptions", "settings", "quit", "tooltip",
                                 "statusRunning", "statusStarting", "statusStopping", "statusStopped",
                                 "statusUnknown", "disconnectFailed", "closeHintTitle", "closeHintBody",
                                 "helperInstallPrompt", "menu.about"}));
  set.shell->pushTrayLabels(labels);
  drainPostedWork();
  const Value sent = host.argumentsOf(bridge::tray::kChannel, bridge::tray::kLabels).at(0);
  EXPECT_EQ(*sent.find("connect"), Value("连接"));
  EXPECT_EQ(*sent.find("menu.about"), Value("关于"));
  // Sixteen fixed labels plus one menu item make 17. Labels left unset are still sent, so the size
  // does not depend on which ones were filled in.
  EXPECT_EQ(sent.asMap()->size(), 17u);
}

TEST_F(DesktopShellTest, HostCallsBecomeCommandsAndLinks) {
  std::vector<TrayCommand> commands;
  QStringList links;
  // The subscriptions are held in locals so that both listeners outlive the loop of host calls.
  Subscription c = set.shell->commands().subscribe([&](const TrayCommand& command) { commands.push_back(command); });
  Subscription l = set.links->links().subscribe([&](const QString& link) { links << link; });

  struct Case {
    const char* method;
    Value argument;
    MethodResult reply;
  };
  // A known method replies with success even when its argument is unusable: "Home", 3, an empty
  // link and a map are dropped without an error. An unknown method is refused with a text naming
  // the channel and the method.
  const Case cases[] = {
      {"trayToggle", Value(), MethodResult::success()},
      {"trayOpen", Value("home"), MethodResult::success()},
      {"trayOpen", Value("settings"), MethodResult::success()},
      {"trayOpen", Value("Home"), MethodResult::success()},
      {"trayOpen", Value(3), MethodResult::success()},
      {"openUrl", Value(""), MethodResult::success()},
      {"openUrl", Value(Value::Map{}), MethodResult::success()},
      {"openUrl", Value("vantor://install-config?url=https%3A%2F%2Fa.example"), MethodResult::success()},
      {"foo", Value(), MethodResult::notImplemented("bridge/tray 不认识 foo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(runTask(host.callModule(bridge::tray::kChannel, c.method, c.argument)), c.reply);
  }
  // Nine calls leave three commands and one link, in the order they were made.
  EXPECT_EQ(commands, (std::vector<TrayCommand>{TrayToggle{}, TrayOpen{TrayPage::home}, TrayOpen{TrayPage::settings}}));
  EXPECT_EQ(links, QStringList{QStringLiteral("vantor://install-config?url=https%3A%2F%2Fa.example")});
}

TEST_F(DesktopShellTest, LaunchQuestionsNeverFail) {
  // With no channel at all, each question still finishes with a default: not hidden, no launch
  // link, quit not accepted.
  host.removeChannel(bridge::tray::kChannel);
  EXPECT_FALSE(runTask(set.shell->launchedHidden()));
  EXPECT_EQ(runTask(set.links->takeLaunchUrl()), std::nullopt);
  EXPECT_FALSE(runTask(set.appQuit->request()));
}

TEST_F(DesktopShellTest, LaunchAnswersAreReadStrictly) {
  // Only a map whose "hidden" is the boolean true counts. The text "true", the number 1 and a bare
  // true outside a map all read as false, as do null and an error.
  const std::pair<Answer, bool> hidden[] = {
      {Answer::value(Value::Map{{"hidden", Value(true)}}), true},
      {Answer::value(Value::Map{{"hidden", Value(false)}}), false},
      {Answer::value(Value::Map{{"hidden", Value("true")}}), false},
      {Answer::value(Value::Map{{"hidden", Value(1)}}), false},
      {Answer::value(Value(true)), false},
      {Answer::null(), false},
      {Answer::error("internal"), false},
  };
  for (const auto& [answer, expected] : hidden) {
    host.push(bridge::tray::kChannel, bridge::tray::kLaunchInfo, answer);
    EXPECT_EQ(runTask(set.shell->launchedHidden()), expected) << answer.result.debugText();
  }

  // The replies are used in this order. Empty text and an error both become no link, so a caller
  // never receives an empty string as a link.
  host.push(bridge::tray::kChannel, bridge::tray::kTakeLaunchUrl, Answer::value(Value("")));
  host.push(bridge::tray::kChannel, bridge::tray::kTakeLaunchUrl, Answer::error("internal"));
  host.push(bridge::tray::kChannel, bridge::tray::kTakeLaunchUrl, Answer::value(Value("vantor://x")));
  EXPECT_EQ(runTask(set.links->takeLaunchUrl()), std::nullopt);
  EXPECT_EQ(runTask(set.links->takeLaunchUrl()), std::nullopt);
  EXPECT_EQ(runTask(set.links->takeLaunchUrl()), std::optional<QString>(QStringLiteral("vantor://x")));

  // Quit counts as accepted only on a true reply; null and an error both give false.
  host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, Answer::value(true));
  host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, Answer::null());
  host.push(bridge::tray::kChannel, bridge::tray::kQuitApp, Answer::error("no_quit"));
  EXPECT_TRUE(runTask(set.appQuit->request()));
  EXPECT_FALSE(runTask(set.appQuit->request()));
  EXPECT_FALSE(runTask(set.appQuit->request()));
}

TEST_F(DesktopShellTest, ALinkSentWhileTheLaunchLinkIsAskedIsNotLost) {
  // The held reply keeps the launch question open until release, which creates the overlap this
  // test is about.
  const FakeHost::Hold launch = host.pushHeld(bridge::tray::kChannel, bridge::tray::kTakeLaunchUrl, Answer::null());
  auto taken = vantor::test::watch(set.links->takeLaunchUrl());
  drainPostedWork();
  // Confirms that the question has reached the host; otherwise the link below might come before it
  // and the overlap would go untested.
  ASSERT_TRUE(launch.arrived());
  // The host forwards a link that comes after the question live: the
  // module's handler must already be there to take it.
  EXPECT_EQ(runTask(host.callModule(bridge::tray::kChannel, bridge::tray::kOpenUrl, Value("vantor://late"))), MethodResult::success());
  launch.release();
  drainPostedWork();
  ASSERT_TRUE(taken.isDone());
  // The late link must not turn up as the launch answer, which remains the host's null.
  EXPECT_EQ(taken.value(), std::nullopt);
}

TEST_F(DesktopShellTest, AutostartAndCloseBehaviourLetChannelErrorsThrough) {
  host.push(bridge::tray::kChannel, bridge::tray::kAutoStartGet, Answer::value(true));
  // A null reply reads as off and is not an error.
  host.push(bridge::tray::kChannel, bridge::tray::kAutoStartGet, Answer::null());
  host.push(bridge::tray::kChannel, bridge::tray::kAutoStartSet, Answer::value(true));
  host.push(bridge::tray::kChannel, bridge::tray::kCloseBehavior, Answer::null());
  EXPECT_TRUE(runTask(set.shell->autoStartGet()));
  EXPECT_FALSE(runTask(set.shell->autoStartGet()));
  EXPECT_TRUE(runTask(set.shell->autoStartSet(true)));
  runTask(set.shell->setCloseBehavior(true));
  EXPECT_EQ(host.argumentsOf(bridge::tray::kChannel, bridge::tray::kAutoStartSet).at(0), Value(Value::Map{{"on", Value(true)}}));
  EXPECT_EQ(host.argumentsOf(bridge::tray::kChannel, bridge::tray::kCloseBehavior).at(0), Value(Value::Map{{"keepRunning", Value(true)}}));

  // Errors pass through here, unlike in the launch questions, so a refused change cannot be
  // mistaken for one that took effect.
  host.push(bridge::tray::kChannel, bridge::tray::kAutoStartSet, Answer::error("registry_denied"));
  EXPECT_THROW(runTask(set.shell->autoStartSet(false)), PlatformException);
  host.removeChannel(bridge::tray::kChannel);
  EXPECT_THROW(runTask(set.shell->setCloseBehavior(false)), MissingHandlerException);
}

TEST(DesktopShellSetTest, OneSetHoldsOneHandler) {
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  DesktopShellSet set = DesktopShellSet::create(messenger.module(), clock);
  // Before any use the module takes no calls on the channel.
  EXPECT_EQ(runTask(host.callModule(bridge::tray::kChannel, bridge::tray::kTrayToggle)), MethodResult::notImplemented());

  int toggles = 0;
  Subscription c = set.shell->commands().subscribe([&](const TrayCommand&) { ++toggles; });
  Subscription l = set.links->links().subscribe([](const QString&) {});
  (void)runTask(set.links->takeLaunchUrl());
  EXPECT_EQ(runTask(host.callModule(bridge::tray::kChannel, bridge::tray::kTrayToggle)), MethodResult::success());
  // The shell and the links object have both been used by now, and one host call still arrives
  // once. A count of 2 would mean it was delivered twice.
  EXPECT_EQ(toggles, 1);
}

}  // namespace
