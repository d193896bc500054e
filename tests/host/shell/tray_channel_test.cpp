/*
 * Drives TrayChannel from the module side of a Messenger, with fakes for autostart, known folders
 * and file reveal but the real Linux file system. Hook calls, posted work and the messages the
 * host sends to the module are all written to m_events, so one comparison checks both what
 * happened and in which order. A test picks its hooks through configure or configureDefault, and
 * it must run drainPostedWork before looking for messages sent by the host. The log sink and the
 * current label set are shared by the whole process, so TearDown puts both back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "channels/bridge/events.h"
#include "channels/bridge/tray.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "host/common/app_log.h"
#include "host/os/fake/fake_autostart_file.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_file_reveal.h"
#include "host/os/linux/linux_file_system.h"
#include "host/shell/autostart_entry.h"
#include "host/shell/tray_channel.h"
#include "host/shell/tray_label_set.h"
#include "support/event_loop.h"
#include "support/run_task.h"

using vantor::MethodCall;
using vantor::MethodChannel;
using vantor::MethodReply;
using vantor::MethodResult;
using vantor::Value;
using vantor::host::TrayChannel;
using vantor::host::TrayLabelSet;
using vantor::test::drainPostedWork;
using vantor::test::runTask;

namespace {

class TrayChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantor-tray-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // SetLogSink hands back the sink it replaces, which TearDown needs to restore.
    m_previousSink = vantor::host::SetLogSink(m_log);
    vantor::host::TrayChannelDeps deps;
    deps.autostart = std::make_shared<vantor::host::AutostartEntry>(m_autostartFile, "/opt/vantor/vantor");
    deps.knownFolders = m_folders;
    deps.fileSystem = std::make_shared<vantor::os::LinuxFileSystem>();
    deps.reveal = m_reveal;
    // Keeps the work without running it, so a test can look at the state between the posting and
    // the run. Returning true tells the channel that the work was accepted.
    deps.postToPlatformThread = [this](std::function<void()> work) {
      m_events.push_back("posted");
      m_posted.push_back(std::move(work));
      return true;
    };
    m_channel = std::make_unique<TrayChannel>(deps);
    // Plays the module's part on both channels. A call is recorded as channel, method and text; a
    // null argument is marked "(none)", while an empty string leaves just a trailing space, so the
    // two can be told apart.
    for (const char* name : {vantor::bridge::tray::kChannel, vantor::bridge::events::kChannel}) {
      MethodChannel(m_messenger.module(), name).setMethodCallHandler([this, name](MethodCall call, MethodReply reply) {
        std::string line = std::string(name) + " " + call.method;
        if (const std::string* text = call.arguments.asString()) line += " " + *text;
        if (call.arguments.isNull()) line += " (none)";
        m_events.push_back(line);
        reply.success();
      });
    }
  }
  void TearDown() override {
    vantor::host::SetLogSink(m_previousSink);
    // A "labels" call changes the current set for every later test in this process unless the
    // built-in one is put back.
    TrayLabelSet::MakeCurrent(TrayLabelSet::BuiltIn());
    std::system(("rm -rf '" + m_root + "'").c_str());
  }

  void configure(vantor::host::TrayChannelHooks hooks) {
    // The hooks go in before Register, so they are in place when the first call arrives.
    m_channel->Configure(hooks);
    m_channel->Register(m_messenger.host());
  }
  // Leaves startedHidden and launchLink at their defaults; tests about the launch set up their own
  // hooks.
  void configureDefault() {
    vantor::host::TrayChannelHooks hooks;
    hooks.storeCloseBehaviour = [this](bool keep) { m_events.push_back(keep ? "keep" : "close"); };
    hooks.saveLabels = [this](std::u16string text) { m_saved.push_back(std::move(text)); };
    hooks.quit = [this] { m_events.push_back("quit"); };
    configure(hooks);
  }
  MethodResult call(const std::string& method, Value arguments = {}) {
    return runTask(MethodChannel(m_messenger.module(), vantor::bridge::tray::kChannel).invokeMethod(method, std::move(arguments)));
  }
  std::vector<std::string> logLines() const {
    std::vector<std::string> out;
    // Recorded lines end with a newline, which is cut off here.
    for (const auto& line : m_log->lines()) out.push_back(line.substr(0, line.size() - 1));
    return out;
  }

  std::string m_root;
  vantor::Messenger m_messenger;
  std::shared_ptr<vantor::os::RecordingLogSink> m_log = std::make_shared<vantor::os::RecordingLogSink>();
  std::shared_ptr<vantor::os::LogSink> m_previousSink;
  std::shared_ptr<vantor::os::FakeAutostartFile> m_autostartFile = std::make_shared<vantor::os::FakeAutostartFile>();
  std::shared_ptr<vantor::os::FakeKnownFolders> m_folders = std::make_shared<vantor::os::FakeKnownFolders>();
  std::shared_ptr<vantor::os::FakeFileReveal> m_reveal = std::make_shared<vantor::os::FakeFileReveal>();
  std::unique_ptr<TrayChannel> m_channel;
  std::vector<std::string> m_events;
  std::vector<std::u16string> m_saved;
  // Work handed to postToPlatformThread, in order; it runs when a test calls it.
  std::vector<std::function<void()>> m_posted;
};

TEST_F(TrayChannelTest, LabelsMergeIntoTheCurrentSetAndSaveAllFifteen) {
  configureDefault();
  // One usable label among two that must change nothing: the expected set below differs from the
  // built-in one in its tooltip alone, so the number given for "quit" leaves that text as it was.
  EXPECT_EQ(call("labels", Value(Value::Map{{"tooltip", Value("Vantor VPN")}, {"helperInstallPrompt", Value("x")},
                                            {"quit", Value(3)}})),
            MethodResult::success());
  TrayLabelSet expected = TrayLabelSet::BuiltIn();
  expected.tooltip = u"Vantor VPN";
  EXPECT_EQ(TrayLabelSet::Current(), expected);
  ASSERT_EQ(m_saved.size(), 1u);
  EXPECT_EQ(m_saved[0], TrayLabelSet::Serialize(expected));

  // An argument that is no map still succeeds and still saves; the saved text is the unchanged
  // current set, with the tooltip from the first call.
  EXPECT_EQ(call("labels", Value("not a map")), MethodResult::success());
  ASSERT_EQ(m_saved.size(), 2u);
  EXPECT_EQ(m_saved[1], TrayLabelSet::Serialize(expected));
}

TEST_F(TrayChannelTest, CloseBehaviourAndLaunchInfo) {
  configureDefault();
  // Keeping the app running is the fallback: a missing argument and the text "no" both store
  // "keep", and just a real boolean false stores "close".
  EXPECT_EQ(call("closeBehavior"), MethodResult::success());
  EXPECT_EQ(call("closeBehavior", Value(Value::Map{{"keepRunning", Value(false)}})), MethodResult::success());
  EXPECT_EQ(call("closeBehavior", Value(Value::Map{{"keepRunning", Value("no")}})), MethodResult::success());
  EXPECT_EQ(m_events, (std::vector<std::string>{"keep", "close", "keep"}));
  EXPECT_EQ(call("launchInfo").result, Value(Value::Map{{"hidden", Value(false)}}));
}

TEST_F(TrayChannelTest, LaunchLinksWaitUntilTakenThenGoLive) {
  vantor::host::TrayChannelHooks hooks;
  hooks.startedHidden = true;
  hooks.launchLink = "vantor://start";
  configure(hooks);
  EXPECT_EQ(call("launchInfo").result, Value(Value::Map{{"hidden", Value(true)}}));
  // Until the module asks, there is room for one link and the newest wins: "first" replaces
  // "start", "second" replaces "first", and the empty one is ignored.
  m_channel->DeliverLaunchUrl("vantor://first");
  m_channel->DeliverLaunchUrl("vantor://second");
  m_channel->DeliverLaunchUrl("");
  EXPECT_EQ(call("takeLaunchUrl").result, Value("vantor://second"));
  // Taking a link empties the slot, so the same link isn't opened twice.
  EXPECT_TRUE(call("takeLaunchUrl").result.isNull());
  m_channel->DeliverLaunchUrl("vantor://live");
  drainPostedWork();
  // The links that waited are not sent as well, and no "posted" entry appears, so live delivery
  // doesn't go through postToPlatformThread.
  EXPECT_EQ(m_events, (std::vector<std::string>{"bridge/tray openUrl vantor://live"}));
}

TEST_F(TrayChannelTest, TakingBeforeAnyLinkSwitchesToLiveDelivery) {
  configureDefault();
  // The question itself switches the channel over, even when there is nothing to take; otherwise
  // the next link would wait for a second question that may not come.
  EXPECT_TRUE(call("takeLaunchUrl").result.isNull());
  m_channel->DeliverLaunchUrl("vantor://later");
  drainPostedWork();
  EXPECT_EQ(m_events, (std::vector<std::string>{"bridge/tray openUrl vantor://later"}));
}

TEST_F(TrayChannelTest, AutostartFollowsTheEntryAndLogsARefusal) {
  configureDefault();
  EXPECT_EQ(call("autoStartGet").result, Value(false));
  EXPECT_EQ(call("autoStartSet", Value(Value::Map{{"on", Value(true)}})).result, Value(true));
  EXPECT_EQ(m_autostartFile->command, "\"/opt/vantor/vantor\" --tray");
  // A call without "on" counts as off and removes the entry written just before.
  EXPECT_EQ(call("autoStartSet").result, Value(false));
  EXPECT_EQ(m_autostartFile->state, vantor::os::FakeAutostartFile::State::Absent);

  m_autostartFile->writeError = 5;
  // The answer is the state after the attempt, not the state asked for. The entry is absent here
  // and can't be written, so asking for on gives false; below, an entry that can't be removed
  // makes asking for off give true.
  EXPECT_EQ(call("autoStartSet", Value(Value::Map{{"on", Value(true)}})).result, Value(false));
  m_autostartFile->writeError = 0;
  m_autostartFile->set("\"/opt/vantor/vantor\" --tray");
  m_autostartFile->removeError = 5;
  EXPECT_EQ(call("autoStartSet", Value(Value::Map{{"on", Value(false)}})).result, Value(true));
  // One line for each refusal; the successful changes above log nothing.
  EXPECT_EQ(logLines(), (std::vector<std::string>{"[vantor/vpn] 开机自启写不进注册表(可能被组策略/安全软件拦了)",
                                                  "[vantor/vpn] 开机自启删不掉(可能被组策略/安全软件拦了)"}));
}

TEST_F(TrayChannelTest, DownloadsFolderIsMadeAndRevealRefusesFolders) {
  configureDefault();
  // The fake has no downloads folder yet, and an unknown folder is answered with null rather than
  // an error.
  EXPECT_TRUE(call("downloadsDirectory").result.isNull());
  m_folders->downloads = m_root + "/home/Downloads";
  // Neither "home" nor "Downloads" exists under the temporary root, so the call has to create
  // both. The fopen below depends on it, since it makes files but not folders.
  EXPECT_EQ(call("downloadsDirectory").result, Value(m_root + "/home/Downloads"));
  EXPECT_EQ(call("revealFile", Value(Value::Map{{"path", Value(m_root + "/home/Downloads")}})).result, Value(false));
  EXPECT_EQ(call("revealFile", Value(Value::Map{{"path", Value(m_root + "/missing")}})).result, Value(false));
  EXPECT_EQ(call("revealFile", Value(Value::Map{{"path", Value(42)}})).result, Value(false));
  const std::string file = m_root + "/home/Downloads/Vantor-setup.exe";
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(call("revealFile", Value(Value::Map{{"path", Value(file)}})).result, Value(true));
  // A single entry shows that the folder, the missing path and the number were turned down before
  // the reveal was asked.
  EXPECT_EQ(m_reveal->revealed, std::vector<std::string>{file});
}

TEST_F(TrayChannelTest, QuitAppAnswersFirstAndTheQuitRunsFromTheQueue) {
  configureDefault();
  EXPECT_EQ(call("quitApp").result, Value(true));
  // The answer is already back while the quit is still waiting in the queue. Quitting inside the
  // call could end the program before the module gets its reply.
  EXPECT_EQ(m_events, std::vector<std::string>{"posted"});
  ASSERT_EQ(m_posted.size(), 1u);
  m_posted[0]();
  EXPECT_EQ(m_events, (std::vector<std::string>{"posted", "quit"}));
  EXPECT_EQ(logLines(),
            std::vector<std::string>{"[vantor/vpn] 应用内更新:已交出安装包,排上正常退出(与托盘「退出岫珀」同一条路)"});

  // With neither a way to post nor a quit hook, the channel must answer false instead of calling
  // an empty function.
  TrayChannel bare({});
  vantor::Messenger other;
  bare.Register(other.host());
  EXPECT_EQ(runTask(MethodChannel(other.module(), vantor::bridge::tray::kChannel).invokeMethod("quitApp")).result, Value(false));
}

TEST_F(TrayChannelTest, ModelReachesOnlyAPublishedTray) {
  configureDefault();
  // No tray is set yet: the call succeeds, but its model is dropped and not replayed later, which
  // is why four calls leave three models below.
  EXPECT_EQ(call("model", Value(Value::Map{{"canConnect", Value(true)}})), MethodResult::success());
  vantor::os::RecordingTrayStatusSink tray;
  m_channel->SetTray(&tray);
  EXPECT_EQ(call("model", Value(Value::Map{{"canConnect", Value(true)}, {"connStatus", Value("running")},
                                           {"node", Value("东京 01")}})),
            MethodResult::success());
  // Fields of the wrong type fall back to their defaults one by one, and an argument that is no
  // map gives a wholly default model.
  EXPECT_EQ(call("model", Value(Value::Map{{"canConnect", Value("yes")}, {"node", Value(7)}})), MethodResult::success());
  EXPECT_EQ(call("model", Value(Value::List{})), MethodResult::success());
  const auto models = tray.models();
  ASSERT_EQ(models.size(), 3u);
  EXPECT_EQ(models[0], (vantor::os::TrayModel{true, "running", u"东京 01"}));
  EXPECT_EQ(models[1], vantor::os::TrayModel{});
  EXPECT_EQ(models[2], vantor::os::TrayModel{});
  // The channel holds a plain pointer to this local tray and outlives it, so the pointer is
  // cleared before the tray goes out of scope.
  m_channel->SetTray(nullptr);
}

TEST_F(TrayChannelTest, HostCallsGoOutOnlyOnceRegistered) {
  m_channel->EmitEvent("wake", "");
  m_channel->InvokeTrayMethod("trayToggle");
  drainPostedWork();
  // Calls made before registration are lost, not queued: the list at the end holds just the five
  // made after it.
  EXPECT_TRUE(m_events.empty());
  configureDefault();
  m_channel->EmitEvent("wake", "");
  m_channel->EmitEvent("network", "{\"kind\":\"wifi\"}");
  m_channel->InvokeTrayMethod("trayToggle");
  m_channel->InvokeTrayMethodWithArg("trayOpen", "");
  m_channel->InvokeTrayMethodWithArg("trayOpen", "settings");
  drainPostedWork();
  // An empty event payload arrives as null, while an empty tray argument arrives as an empty
  // string, hence the trailing space after the first "trayOpen".
  EXPECT_EQ(m_events, (std::vector<std::string>{"bridge/events wake (none)", "bridge/events network {\"kind\":\"wifi\"}",
                                                "bridge/tray trayToggle (none)", "bridge/tray trayOpen ",
                                                "bridge/tray trayOpen settings"}));
}

TEST_F(TrayChannelTest, UnknownMethodsAndCaseVariantsAreNotImplemented) {
  configureDefault();
  // "openUrl" is sent from host to module and isn't accepted the other way; the case variants show
  // that names must match exactly.
  for (const char* method : {"Labels", "openUrl", "", "QUITAPP"}) EXPECT_TRUE(call(method).isNotImplemented()) << method;
  EXPECT_TRUE(m_posted.empty());
}

}  // namespace
