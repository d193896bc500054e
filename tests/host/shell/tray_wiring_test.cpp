#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/os/fake/fake_registry.h"
#include "host/program/tray_wiring.h"
#include "host/shell/current_tray.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_channel.h"
#include "support/event_loop.h"

using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::host::TrayCallbacks;

namespace {

TEST(TrayWiring, CallbacksReachTheWindowTheModuleAndTheSettings) {
  vantor::Messenger messenger;
  std::vector<std::string> events;
  MethodChannel(messenger.module(), "bridge/tray").setMethodCallHandler([&](MethodCall call, MethodReply reply) {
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
  callbacks.markCloseHintShown();
  EXPECT_TRUE(callbacks.closeHintShown());
  EXPECT_TRUE(settings->CloseHintShown());

  vantor::test::drainPostedWork();
  EXPECT_EQ(events, (std::vector<std::string>{"show", "show", "quick off", "exit", "trayOpen subscriptions",
                                              "trayToggle"}));
}

}  // namespace
