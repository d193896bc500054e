/*
 * Checks how commands from the tray and links from outside become connection requests or events
 * for the user interface. The commands hold no connection state of their own: they ask the ports
 * for phase and target and answer by calling `setConnection` or publishing an event. The rig
 * records both, so each case compares the complete outcome.
 */
#include <gtest/gtest.h>

#include "core/engine/engine_shell_commands.h"
#include "core/runtime/default_user_facing_messages.h"
#include "core/subscription/default_import_link_rules.h"

using namespace vantor;

namespace {

struct ShellRig {
  DefaultImportLinkRules links;
  DefaultUserFacingMessages messages;
  ConnectionLayerPhase phase = ConnectionLayerPhase::off;
  std::optional<QString> target = QStringLiteral("a1");
  QList<bool> connections;
  QList<EngineEvent> events;
  EngineShellCommands commands{links, messages,
                               EngineShellPorts{
                                   .phase = [this] { return phase; },
                                   .connectionTarget = [this] { return target; },
                                   .setConnection = [this](bool on) { return record(on); },
                                   .publishEvent = [this](EngineEvent e) { events.append(e); },
                               }};

  // A QCoro task starts running when it is called, so the request is recorded at once even if
  // nobody awaits the task.
  QCoro::Task<void> record(bool on) {
    connections.append(on);
    co_return;
  }
};

}  // namespace

TEST(EngineShellCommands, TrayToggle) {
  struct Case {
    ConnectionLayerPhase phase;
    bool hasTarget;
    QList<bool> connections;
    QList<EngineEvent> events;
  };
  // A target is needed to connect but not to stop: off without one opens the home page, since
  // there is nothing to connect to, while connecting without one is still turned off.
  const Case cases[] = {
      {ConnectionLayerPhase::off, false, {}, {OpenPageEvent{"home"}}},
      {ConnectionLayerPhase::off, true, {true}, {}},
      {ConnectionLayerPhase::on, true, {false}, {}},
      {ConnectionLayerPhase::connecting, false, {false}, {}},
      {ConnectionLayerPhase::disconnecting, true, {true}, {}},  // the connect command itself waits for off
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.phase = c.phase;
    if (!c.hasTarget) rig.target.reset();
    rig.commands.onTrayCommand(TrayToggle{});
    EXPECT_EQ(rig.connections, c.connections) << enumName(c.phase).toStdString();
    EXPECT_EQ(rig.events, c.events) << enumName(c.phase).toStdString();
  }
}

TEST(EngineShellCommands, TrayOpenAsksForThePage) {
  ShellRig rig;
  rig.commands.onTrayCommand(TrayOpen{TrayPage::settings});
  rig.commands.onTrayCommand(TrayOpen{TrayPage::subscriptions});
  EXPECT_EQ(rig.events, (QList<EngineEvent>{OpenPageEvent{"settings"}, OpenPageEvent{"subscriptions"}}));
  EXPECT_TRUE(rig.connections.isEmpty());
}

TEST(EngineShellCommands, LinksBecomeARequestOrAnErrorAndNothingIsImported) {
  struct Case {
    const char* link;
    QList<EngineEvent> events;
  };
  // The address is percent-decoded before it is passed on. A link with a foreign scheme is
  // reported with that scheme's name, and one of white space alone is ignored without an error.
  const Case cases[] = {
      {"vantor://import?url=https%3A%2F%2Fsub.example.com%2Fs", {ImportRequestEvent{"https://sub.example.com/s"}}},
      {"vantor://import", {ImportErrorEvent{QStringLiteral("链接缺少参数「url」，请手动导入订阅地址。")}}},
      {"otherapp://import?url=x", {ImportErrorEvent{QStringLiteral("无法识别这个链接（otherapp）。")}}},
      {"  \n", {}},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.commands.onLink(QString::fromUtf8(c.link));
    EXPECT_EQ(rig.events, c.events) << c.link;
    // No link may touch the connection, whether it was understood or not.
    EXPECT_TRUE(rig.connections.isEmpty());
  }
}
