#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/bridge/notify.h"
#include "channels/bridge/tray.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/common/app_log.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_registry.h"
#include "host/os/fake/fake_tray_backend.h"
#include "host/os/fake/fake_tray_clock.h"
#include "host/program/tray_wiring.h"
#include "host/shell/current_tray.h"
#include "host/shell/notification_channel.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_channel.h"
#include "support/event_loop.h"
#include "support/run_task.h"

using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::host::TrayCallbacks;

namespace {

TEST(TrayWiring, CallbacksReachTheWindowTheModuleAndTheSettings) {
  vantor::Messenger messenger;
  std::vector<std::string> events;
  // The module side writes into the same list as the host functions, so the final comparison
  // covers the order between the two. A string argument is appended after the method name, as in
  // "trayOpen subscriptions".
  MethodChannel(messenger.module(), vantor::bridge::tray::kChannel).setMethodCallHandler([&](MethodCall call, MethodReply reply) {
    const std::string* text = call.arguments.asString();
    events.push_back(call.method + (text ? " " + *text : std::string()));
    reply.success();
  });
  vantor::host::TrayChannel channel({});
  channel.Configure({});
  channel.Register(messenger.host());
  auto settings = std::make_shared<vantor::host::RunnerSettings>(std::make_shared<vantor::os::FakeRegistry>());

  vantor::host::TrayWiring wiring;
  wiring.showWindow = [&] { events.push_back("show"); };
  wiring.channel = &channel;
  wiring.isQuickModeOn = [] { return true; };
  wiring.quickModeFallbackStop = [&] {
    events.push_back("quick off");
    return true;
  };
  wiring.transport = [] { return nullptr; };
  wiring.settings = settings;
  wiring.quit = [&] { events.push_back("exit"); };
  wiring.showHiddenWindow = [&] { events.push_back("show if hidden"); };
  // The wiring holds a bare pointer to the channel and lambdas that refer to locals, so these must
  // outlive the callbacks.
  const TrayCallbacks callbacks = MakeTrayCallbacks(wiring, std::make_shared<vantor::host::CurrentTray>());

  callbacks.onActivate();
  callbacks.onOpenPage("subscriptions");
  callbacks.onToggle();
  EXPECT_TRUE(callbacks.isQuickModeOn());
  EXPECT_TRUE(callbacks.quickModeFallbackStop());
  // No helper transport: neither request can be queued.
  EXPECT_FALSE(callbacks.submitStop());
  EXPECT_FALSE(callbacks.submitStatus());
  callbacks.onQuit();
  EXPECT_FALSE(callbacks.closeHintShown());
  // The hint flag is kept in the settings, so marking it through the callback shows up in both the
  // callback's answer and the settings object.
  callbacks.markCloseHintShown();
  EXPECT_TRUE(callbacks.closeHintShown());
  EXPECT_TRUE(settings->CloseHintShown());
  // A tray host that leaves is logged, and a hidden window comes back.
  auto log = std::make_shared<vantor::os::RecordingLogSink>();
  // The earlier sink is put back before the log is checked, so a failed expectation cannot leave
  // the recorder installed.
  auto previous = vantor::host::SetLogSink(log);
  callbacks.onHostLost();
  vantor::host::SetLogSink(previous);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"[vantor] 托盘:托盘宿主不在了,图标随之消失(关窗将直接退出)\n"});

  // Messages to the module are delivered by posted work. That is why trayOpen and trayToggle stand
  // last in the list, although their callbacks ran before the quit.
  vantor::test::drainPostedWork();
  EXPECT_EQ(events, (std::vector<std::string>{"show", "show", "quick off", "exit", "show if hidden",
                                              "trayOpen subscriptions", "trayToggle"}));
}

TEST(TrayWiring, PublishesTheTrayEverywhereAndWithdrawsIt) {
  auto log = std::make_shared<vantor::os::RecordingLogSink>();
  auto previous = vantor::host::SetLogSink(log);
  vantor::Messenger messenger;
  vantor::host::TrayChannel channel({});
  channel.Configure({});
  channel.Register(messenger.host());
  vantor::host::NotificationChannel notifications(nullptr, nullptr, nullptr);
  notifications.Register(messenger.host());
  vantor::host::CurrentTray current;
  vantor::host::TrayIcon* windowTray = nullptr;

  auto backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  auto clock = std::make_shared<vantor::os::FakeTrayClock>();
  // With no tray host, creation fails and is logged, but the tray is published all the same, so
  // that it can appear later.
  backend->hostAvailable = false;
  vantor::host::TrayIcon tray(backend, clock, nullptr);
  const vantor::host::TrayPublication where{&current, &channel, &notifications,
                                            [&](vantor::host::TrayIcon* t) { windowTray = t; }};
  CreateAndPublishTray(tray, {}, where);
  vantor::host::SetLogSink(previous);
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"[vantor] ★托盘图标没建出来(关窗将直接退出)\n"}));
  EXPECT_EQ(current.Load(), &tray);
  EXPECT_EQ(windowTray, &tray);

  const auto invoke = [&](const char* name, const std::string& method, vantor::Value argument) {
    return vantor::test::runTask(MethodChannel(messenger.module(), name).invokeMethod(method, std::move(argument)));
  };
  using Map = vantor::Value::Map;
  // The model call goes in at the module end and changes this tray's state, which proves that the
  // channel was given the tray.
  invoke(vantor::bridge::tray::kChannel, "model", vantor::Value(Map{{"connStatus", vantor::Value("running")}}));
  EXPECT_EQ(tray.ShownState(), vantor::host::TrayState::Running);
  const vantor::Value notice(Map{{"title", vantor::Value("t")}, {"body", vantor::Value("b")}});
  EXPECT_FALSE(*invoke(vantor::bridge::notify::kChannel, "show", notice).result.asBool());
  backend->hostAvailable = true;
  // A refused balloon is an ordinary false answer. Once the host is back, advancing the fake clock
  // by 1000 lets the tray try again, and the same notice is then accepted.
  clock->Advance(1000);
  EXPECT_TRUE(*invoke(vantor::bridge::notify::kChannel, "show", notice).result.asBool());

  WithdrawTray(tray, where);
  EXPECT_EQ(current.Load(), nullptr);
  EXPECT_FALSE(backend->shown);
}

}  // namespace
