#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "host/common/app_log.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_registry.h"
#include "host/os/single_instance.h"
#include "host/shell/host_entry.h"
#include "host/shell/host_window.h"
#include "host/shell/runner_settings.h"
#include "host/shell/second_start.h"
#include "host/shell/shell_transport.h"
#include "host/shell/tray_label_set.h"
#include "host/shell/tray_label_store.h"

using vantor::host::HostEntry;
using vantor::host::HostEntryParts;
using vantor::host::ShellStepResult;
using vantor::host::TrayChannelHooks;
using vantor::host::WindowGeometry;
using vantor::os::SingleInstance;

namespace {

// Everything the entry does, in one ordered list of events.
using EntryEvents = std::vector<std::string>;

// The public fields are the answers, and a test may change them between runs. TryClaim and
// IsFirstRunning leave different events, which shows whether a run took the instance or merely
// looked.
class ScriptedInstance final : public SingleInstance {
 public:
  explicit ScriptedInstance(EntryEvents& events) : m_events(events) {}
  Claim TryClaim() override {
    m_events.push_back("claim");
    return claim;
  }
  bool IsFirstRunning() override {
    m_events.push_back("looked");
    return firstRunning;
  }
  bool Forward(std::string_view message, int timeoutMs) override {
    // The timeout is part of the event, so the expected lists also pin how long a second start may
    // wait.
    m_events.push_back("forward " + std::string(message) + " " + std::to_string(timeoutMs));
    return forwardGoesOut;
  }
  bool Serve() override {
    m_events.push_back("serve");
    return true;
  }
  // Nothing reads from this descriptor; it just has to arrive in WatchReadable, where it shows up
  // as "watch 7".
  int ReadyFd() const override { return 7; }
  // Hands over the whole queue in one call and then empties it, so a second call would deliver
  // nothing.
  void AcceptOne(const std::function<void(std::string)>& deliver) override {
    for (auto& message : waiting) deliver(message);
    waiting.clear();
  }

  Claim claim = Claim::First;
  bool firstRunning = false;
  bool forwardGoesOut = true;
  std::vector<std::string> waiting;

 private:
  EntryEvents& m_events;
};

// Records the calls and keeps the handlers it is given, so a test can fire a close, a quit or a
// readable descriptor itself.
class ScriptedWindow final : public vantor::host::HostWindow {
 public:
  explicit ScriptedWindow(EntryEvents& events) : m_events(events) {}
  void SetStartedHidden(bool hidden) override { m_events.push_back(hidden ? "hidden" : "shown"); }
  void SetEntryArguments(std::vector<std::string> a) override { arguments = std::move(a); }
  void SetQuitHandler(std::function<void()> handler) override { quitHandler = std::move(handler); }
  void SetCloseHandler(std::function<bool()> handler) override { closeHandler = std::move(handler); }
  void SetTray(vantor::host::WindowTrayHooks hooks) override {
    m_events.push_back("window tray");
    tray = std::move(hooks);
  }
  bool Create(const WindowGeometry& g, std::u16string_view title) override {
    geometry = g;
    // A wrong title changes the event's text, so any comparison that expects "create" fails on it.
    m_events.push_back(title == u"Vantor 岫珀" ? "create" : "create with another title");
    return createOk;
  }
  void Raise() override { m_events.push_back("raise"); }
  void Hide() override { m_events.push_back("hide"); }
  void DeliverLaunchLink(const std::string& link) override { m_events.push_back("link " + link); }
  void WatchReadable(int fd, std::function<void()> onReady) override {
    m_events.push_back("watch " + std::to_string(fd));
    ready = std::move(onReady);
  }
  // There is no real loop: inLoop runs once and the call returns. If nothing called QuitLoop by
  // then, an extra event is added, which breaks an exact comparison of the list.
  void RunLoop(const std::function<void()>& onQuitSignal) override {
    m_events.push_back("loop");
    if (inLoop) inLoop(onQuitSignal);
    if (!m_quit) m_events.push_back("loop left without a quit");
  }
  void QuitLoop() override {
    m_quit = true;
    m_events.push_back("quit loop");
  }

  bool createOk = true;
  WindowGeometry geometry;
  std::vector<std::string> arguments;
  std::function<void()> quitHandler;
  std::function<bool()> closeHandler;
  vantor::host::WindowTrayHooks tray;
  std::function<void()> ready;
  // Receives the callback the entry passed to RunLoop, which a test calls to imitate a quit
  // signal.
  std::function<void(const std::function<void()>&)> inLoop;

 private:
  EntryEvents& m_events;
  bool m_quit = false;
};

// Stopping for exit and shutting down are separate events because an ordinary exit shuts the
// transport down twice, once in the exit sequence and once after the loop.
class ScriptedTransport final : public vantor::host::ShellTransport {
 public:
  explicit ScriptedTransport(EntryEvents& events) : m_events(events) {}
  void LogStartupProbe() override { m_events.push_back("probe"); }
  void StopForExit() override { m_events.push_back("stop for exit"); }
  void Shutdown() override { m_events.push_back("transport shutdown"); }

 private:
  EntryEvents& m_events;
};

class EntryRoads : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log sink is shared by the whole process, so the one replaced here is kept and put back
    // in TearDown.
    m_previousSink = vantor::host::SetLogSink(m_log);
    m_parts.instance = m_instance;
    m_parts.window = m_window;
    m_parts.self = m_self;
    m_parts.settings = std::make_shared<vantor::host::RunnerSettings>(m_registry);
    m_parts.labels = std::make_shared<vantor::host::TrayLabelStore>(m_registry);
    // The callbacks read restoreResult and fastModeResult when they are called, so a test can
    // change the outcome after the HostEntry has been built.
    m_parts.restoreProxy = [this] {
      m_events.push_back("restore");
      return restoreResult;
    };
    m_parts.disableFastMode = [this](bool asked) {
      // Tells a stop the user asked for in the tray from the one that belongs to the exit
      // sequence.
      m_events.push_back(asked ? "fast mode off (asked)" : "fast mode off");
      return fastModeResult;
    };
    m_parts.replayExitRestore = [this] { m_events.push_back("replay"); };
    m_parts.removeQuickModeLeftovers = [this] { m_events.push_back("leftovers"); };
    m_parts.installCrashFilter = [this] { m_events.push_back("crash filter"); };
    m_parts.makeTransport = [this](std::u16string pipe, std::u16string service) {
      m_events.push_back("transport");
      // Both names are worked out from the brand, which the tests leave at its default except
      // where they set a bad one.
      EXPECT_EQ(pipe, u"\\\\.\\pipe\\Vantor-helper");
      EXPECT_EQ(service, u"VantorHelper");
      return std::make_unique<ScriptedTransport>(m_events);
    };
    m_parts.configureTrayChannel = [this](const TrayChannelHooks& hooks) {
      m_events.push_back("tray hooks");
      // Keeps a copy of the hooks, so tests can quit or store settings the way the tray channel
      // would.
      m_hooks = hooks;
    };
  }
  void TearDown() override {
    vantor::host::SetLogSink(m_previousSink);
    // The current labels are global too; without this, a set saved by one test would still be in
    // force in the next.
    vantor::host::TrayLabelSet::MakeCurrent(vantor::host::TrayLabelSet::BuiltIn());
  }

  // The log lines without their prefix and line feed.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Cuts nine characters from the front and one from the end: a line of 20 characters keeps the
    // ten from index 9 to 18. A line shorter than nine would make substr throw.
    for (const auto& line : m_log->lines()) out.push_back(line.substr(9, line.size() - 10));
    return out;
  }

  ShellStepResult restoreResult{true, "restored", "port=36500"};
  ShellStepResult fastModeResult{false, "not_on", ""};
  // Stands before the instance and the window, which hold a reference to it, so it is built before
  // them and destroyed after them.
  EntryEvents m_events;
  std::shared_ptr<vantor::os::RecordingLogSink> m_log = std::make_shared<vantor::os::RecordingLogSink>();
  std::shared_ptr<vantor::os::LogSink> m_previousSink;
  std::shared_ptr<ScriptedInstance> m_instance = std::make_shared<ScriptedInstance>(m_events);
  std::shared_ptr<ScriptedWindow> m_window = std::make_shared<ScriptedWindow>(m_events);
  std::shared_ptr<vantor::os::FakeSelfInfo> m_self = std::make_shared<vantor::os::FakeSelfInfo>();
  std::shared_ptr<vantor::os::FakeRegistry> m_registry = std::make_shared<vantor::os::FakeRegistry>();
  HostEntryParts m_parts;
  TrayChannelHooks m_hooks;
};

TEST_F(EntryRoads, RepairRunRestoresLogsAndEndsWithItsCode) {
  for (bool ok : {true, false}) {
    m_events.clear();
    restoreResult = {ok, ok ? "restored" : "write_failed", "port=36500 err=5"};
    HostEntry entry(m_parts);
    // The exit code carries the outcome of the restore, 0 or 2. The event is "looked" and not
    // "claim", so a repair run does not take the instance, and the leftovers are removed even when
    // the restore failed.
    EXPECT_EQ(entry.Run({"--restore-sysproxy"}), ok ? 0 : 2);
    // The kernel's configuration of the run that was cut off goes too.
    EXPECT_EQ(m_events, (EntryEvents{"looked", "restore", "leftovers"}));
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{"登录时还原(RunOnce):restored port=36500 err=5",
                                               "登录时还原(RunOnce):write_failed port=36500 err=5"}));
}

TEST_F(EntryRoads, RepairRunLeavesARunningInstanceAlone) {
  m_instance->firstRunning = true;
  HostEntry entry(m_parts);
  // The flag is found behind another argument as well. With an instance running, its proxy
  // settings must not be pulled away, so nothing is restored and the run still ends with 0.
  EXPECT_EQ(entry.Run({"x", "--restore-sysproxy"}), 0);
  EXPECT_EQ(m_events, (EntryEvents{"looked"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"登录时还原(RunOnce):已有实例在运行,不动系统代理"}));
}

TEST_F(EntryRoads, SecondStartHandsOverAndEnds) {
  const std::string identity = "本次运行身份:tester(普通身份)";
  const std::string notAnswering(vantor::host::kFirstNotAnswering);
  struct Case {
    std::vector<std::string> arguments;
    SingleInstance::Claim claim;
    bool forwardGoesOut;
    EntryEvents events;
    std::vector<std::string> lines;
  };
  // Only a claim of Running forwards anything. The message is the launch link as typed, or an
  // empty one for a bare start, which makes the first instance raise its window. With --tray and
  // no link nothing is sent, so a quiet start does not bring the window up.
  const Case cases[] = {
      {{"VANTOR://import?url=x"}, SingleInstance::Claim::Running, true, {"claim", "forward VANTOR://import?url=x 3000"}, {identity}},
      {{"--tray", "vantor://a"}, SingleInstance::Claim::Running, true, {"claim", "forward vantor://a 3000"}, {identity}},
      {{}, SingleInstance::Claim::Running, true, {"claim", "forward  3000"}, {identity}},
      {{"--tray"}, SingleInstance::Claim::Running, true, {"claim"}, {identity}},
      {{"vantor://a"}, SingleInstance::Claim::Starting, true, {"claim"}, {identity}},
      // A first instance that does not take the request: said, and the start ends all the same.
      {{"vantor://a"}, SingleInstance::Claim::NotAnswering, true, {"claim"}, {identity, notAnswering}},
      {{"vantor://a"}, SingleInstance::Claim::Running, false, {"claim", "forward vantor://a 3000"}, {identity, notAnswering}},
  };
  for (const Case& c : cases) {
    m_events.clear();
    // The sink keeps the lines of the earlier cases, so each case compares only those added after
    // this count.
    const std::size_t before = lines().size();
    m_instance->claim = c.claim;
    m_instance->forwardGoesOut = c.forwardGoesOut;
    HostEntry entry(m_parts);
    EXPECT_EQ(entry.Run(c.arguments), 0);
    EXPECT_EQ(m_events, c.events);
    const std::vector<std::string> all = lines();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.lines);
  }
}

TEST_F(EntryRoads, FirstInstanceRunsItsStepsThenTheExitSequence) {
  restoreResult = {true, "skip_no_proxy", "port=0"};
  // The signal is given twice on purpose; the list below still holds a single exit sequence.
  m_window->inLoop = [](const std::function<void()>& quitSignal) {
    quitSignal();
    quitSignal();
  };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({"--tray", "vantor://import?url=x", "--flag"}), 0);
  // The order is the point. Crash filter, restore and leftovers come before the transport, and the
  // window starts serving other starts before its loop. On quitting, the proxy is restored ahead
  // of the slower-to-undo parts, the transport and the loop; after the loop come a second
  // shutdown, the stop of quick mode and a last restore. That makes three restores: at startup,
  // first in the exit sequence and at the very end.
  EXPECT_EQ(m_events, (EntryEvents{"claim", "crash filter", "restore", "leftovers", "transport", "probe", "tray hooks", "hidden",
                                   "create", "serve", "watch 7", "loop", "hide", "restore", "stop for exit",
                                   "transport shutdown", "quit loop", "transport shutdown", "fast mode off",
                                   "restore"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "本次运行身份:tester(普通身份)",
                         "系统代理启动自愈:skip_no_proxy port=0",
                         "管道客户端已就绪:\\\\.\\pipe\\Vantor-helper / 服务 VantorHelper",
                         "退出收尾·先还原系统代理:skip_no_proxy port=0",
                         "快速模式退出收尾:not_on ",
                         "系统代理退出还原:skip_no_proxy port=0",
                     }));
  // The tray channel learns both facts from the arguments, whatever else stands among them.
  EXPECT_TRUE(m_hooks.startedHidden);
  EXPECT_EQ(m_hooks.launchLink, "vantor://import?url=x");
  EXPECT_EQ(m_window->geometry, (WindowGeometry{10, 10, 1040, 840}));
}

TEST_F(EntryRoads, QuittingTwiceRunsTheSequenceOnce) {
  // The tray's quit and the quit signal lead to the same sequence, so mixing them must not repeat
  // hide, stop or the end of the loop.
  m_window->inLoop = [this](const std::function<void()>& quitSignal) {
    m_hooks.quit();
    quitSignal();
    m_hooks.quit();
  };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({}), 0);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "hide"), 1);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "stop for exit"), 1);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "quit loop"), 1);
}

TEST_F(EntryRoads, FailedExitRestoreReplaysAndTellsTheUserWhatToDo) {
  m_window->inLoop = [](const std::function<void()>& quitSignal) { quitSignal(); };
  HostEntry entry(m_parts);
  // Set after the entry is built, yet it applies to each restore of this run, the startup one
  // included. Only the end is checked: the replay is the last event and the advice the last log
  // line.
  restoreResult = {false, "write_failed", "err=5"};
  EXPECT_EQ(entry.Run({}), 0);
  ASSERT_GE(m_events.size(), 2u);
  EXPECT_EQ(m_events.back(), "replay");
  EXPECT_EQ(lines().back(),
            "★系统代理没能还原干净。用户自救办法:Windows 设置 → 网络和 Internet → 代理 → 把「使用代理服务器」关掉。");
}

TEST_F(EntryRoads, IdentityLineForEachKindOfUser) {
  struct Case {
    std::optional<std::string> name;
    bool elevated;
    std::string line;
  };
  const Case cases[] = {
      {"tester", false, "本次运行身份:tester(普通身份)"},
      {"admin", true, "本次运行身份:admin(管理员身份)"},
      {std::nullopt, false, "本次运行身份:(查不到)(普通身份)"},
  };
  // With this claim Run ends straight after claiming, which leaves the identity line as the only
  // one logged.
  m_instance->claim = SingleInstance::Claim::Starting;
  for (const Case& c : cases) {
    // A new sink per case, so lines() holds that case alone. m_previousSink still points to the
    // sink from before the test, so TearDown restores the right one.
    m_log = std::make_shared<vantor::os::RecordingLogSink>();
    vantor::host::SetLogSink(m_log);
    m_self->userName = c.name;
    m_self->elevated = c.elevated;
    HostEntry(m_parts).Run({});
    EXPECT_EQ(lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(EntryRoads, UnderivableHelperNamesLeaveNoTransport) {
  // No pipe or service name can be made from a brand with a backslash. The run carries on without
  // a transport and still ends with 0.
  m_parts.brand = "bad\\brand";
  m_window->inLoop = [](const std::function<void()>& quitSignal) { quitSignal(); };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({}), 0);
  EXPECT_EQ(entry.transport(), nullptr);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "transport"), 0);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "stop for exit"), 0);
  const auto logged = lines();
  ASSERT_GE(logged.size(), 3u);
  // The third line, after the identity and the startup restore. A match of rfind at position 0
  // means the line starts with this prefix, and the size check below asks for a reason after it.
  EXPECT_EQ(logged[2].rfind("★算不出管道名/服务名:", 0), 0u) << logged[2];
  EXPECT_GT(logged[2].size(), std::string("★算不出管道名/服务名:").size());
}

TEST_F(EntryRoads, WindowThatCannotBeMadeEndsWithOneAndLeavesQuickModeAlone) {
  // Create fails when the transport already exists, so that still has to be shut down, but the
  // loop and the stop of quick mode are skipped.
  m_window->createOk = false;
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({}), 1);
  EXPECT_EQ(m_events.back(), "transport shutdown");
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "fast mode off"), 0);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "loop"), 0);
}

TEST_F(EntryRoads, ForwardedMessagesReachTheWindowOnlyAsLinks) {
  m_window->inLoop = [this](const std::function<void()>& quitSignal) {
    // The first message is a valid link, matched whatever its case: it is delivered and the window
    // raised. The empty one just raises the window. The other three, a foreign scheme, invalid
    // UTF-8 and a link with nothing after the scheme, are dropped with a log line each.
    m_instance->waiting = {"VANTOR://import?url=x", "", "http://evil", std::string("vantor://\xFF\xFE"), "vantor://"};
    // Fires the callback given to WatchReadable, which has the instance deliver its waiting
    // messages.
    m_window->ready();
    quitSignal();
  };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({}), 0);
  const auto loop = std::find(m_events.begin(), m_events.end(), "loop");
  // Takes the three events right after "loop": one link and two raises, so none of the dropped
  // messages reached the window.
  EXPECT_EQ(EntryEvents(loop + 1, loop + 4), (EntryEvents{"link VANTOR://import?url=x", "raise", "raise"}));
  const auto logged = lines();
  EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                          [](const std::string& l) { return l.rfind("单实例:丢弃不是 vantor:// 链接的消息", 0) == 0; }),
            3);
}

TEST_F(EntryRoads, TrayHooksStoreSettingsAndLabels) {
  m_window->inLoop = [this](const std::function<void()>&) {
    m_hooks.storeCloseBehaviour(false);
    // Starts from the built-in set so that connect is the one label that differs.
    vantor::host::TrayLabelSet set = vantor::host::TrayLabelSet::BuiltIn();
    set.connect = u"Connect";
    m_hooks.saveLabels(vantor::host::TrayLabelSet::Serialize(set));
    m_hooks.quit();
  };
  HostEntry(m_parts).Run({});
  // A new object over the same registry, so the value must have been stored and not just kept in
  // the running entry.
  EXPECT_FALSE(vantor::host::RunnerSettings(m_registry).KeepRunningOnClose());
  vantor::host::TrayLabelStore(m_registry).Load();
  EXPECT_EQ(vantor::host::TrayLabelSet::Current().connect, u"Connect");
}

TEST_F(EntryRoads, TrayFallbackStopsQuickModeAndAnswersItsOk) {
  HostEntry entry(m_parts);
  fastModeResult = {true, "stopped", "port=36500"};
  // Works on an entry that was never run. The answer is the ok of the step, and the events show it
  // was marked as asked for.
  EXPECT_TRUE(entry.TrayFastModeFallback());
  fastModeResult = {false, "not_on", ""};
  EXPECT_FALSE(entry.TrayFastModeFallback());
  EXPECT_EQ(m_events, (EntryEvents{"fast mode off (asked)", "fast mode off (asked)"}));
  EXPECT_EQ(lines(), (std::vector<std::string>{"托盘兜底·关快速模式:stopped port=36500", "托盘兜底·关快速模式:not_on "}));
}

}  // namespace

TEST_F(EntryRoads, NoDisplayEndsWithOneBeforeAnyStepThatNeedsIt) {
  // The other tests before this one leave openDisplay unset and still run. Here it answers false
  // right after the claim, so Run returns 1 with no crash filter, no restore and no transport.
  m_parts.openDisplay = [this] {
    m_events.push_back("display");
    return false;
  };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({"vantor://import?url=x"}), 1);
  EXPECT_EQ(m_events, (EntryEvents{"claim", "display"}));
  EXPECT_EQ(entry.transport(), nullptr);
}

TEST_F(EntryRoads, OnlyTheFirstInstanceOpensTheDisplay) {
  int opened = 0;
  m_parts.openDisplay = [&opened] {
    ++opened;
    return true;
  };
  m_instance->claim = SingleInstance::Claim::Running;
  EXPECT_EQ(HostEntry(m_parts).Run({"vantor://import?url=x"}), 0);
  // No instance is running, so the repair run goes through its whole work, and still without a
  // display.
  m_instance->firstRunning = false;
  EXPECT_EQ(HostEntry(m_parts).Run({"--restore-sysproxy"}), 0);
  EXPECT_EQ(opened, 0);
  // The same counter is used throughout, so 1 at the end means that this run alone opened the
  // display.
  m_instance->claim = SingleInstance::Claim::First;
  m_window->inLoop = [](const std::function<void()>& quitSignal) { quitSignal(); };
  EXPECT_EQ(HostEntry(m_parts).Run({}), 0);
  EXPECT_EQ(opened, 1);
}

TEST_F(EntryRoads, WindowGetsTheModuleArgumentsTheTrayAndACloseThatQuitsOnce) {
  m_parts.createTray = [this] {
    m_events.push_back("tray");
    vantor::host::WindowTrayHooks hooks;
    hooks.onMainWindowClose = [](bool keep) { return !keep; };
    m_window->SetTray(hooks);
  };
  m_parts.withdrawTray = [this] { m_events.push_back("withdraw tray"); };
  m_window->inLoop = [this](const std::function<void()>&) {
    ASSERT_TRUE(m_window->closeHandler);
    // The handler looks at the setting on each close: true while the program is to keep running,
    // the default, and false as soon as the stored value is switched off, without a new start.
    EXPECT_TRUE(m_window->closeHandler());
    vantor::host::RunnerSettings(m_registry).SetKeepRunningOnClose(false);
    EXPECT_FALSE(m_window->closeHandler());
    m_window->quitHandler();
    m_window->quitHandler();
  };
  HostEntry entry(m_parts);
  EXPECT_EQ(entry.Run({"--tray", "--flag", "vantor://import?url=x", "vantor://second"}), 0);
  // The tray flag and both links are taken out, the second link too, so the modules see just what
  // is left.
  EXPECT_EQ(m_window->arguments, std::vector<std::string>{"--flag"});
  ASSERT_TRUE(m_window->tray.onMainWindowClose);
  const auto at = [this](const std::string& event) { return std::find(m_events.begin(), m_events.end(), event); };
  EXPECT_LT(at("tray"), at("window tray"));
  // The window must have its tray hooks before it is created.
  EXPECT_LT(at("window tray"), at("create"));
  // The tray stays until the loop has ended and goes before quick mode is stopped.
  EXPECT_LT(at("quit loop"), at("withdraw tray"));
  EXPECT_LT(at("withdraw tray"), at("fast mode off"));
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "stop for exit"), 1);
  EXPECT_EQ(std::count(m_events.begin(), m_events.end(), "quit loop"), 1);
}

TEST_F(EntryRoads, AWindowThatCannotBeMadeWithdrawsTheTrayThenShutsTheTransport) {
  m_parts.createTray = [this] { m_events.push_back("tray"); };
  m_parts.withdrawTray = [this] { m_events.push_back("withdraw tray"); };
  m_window->createOk = false;
  EXPECT_EQ(HostEntry(m_parts).Run({}), 1);
  ASSERT_GE(m_events.size(), 3u);
  // The last three events in full: a failed Create goes straight to the clean-up, tray first and
  // transport second, with no hide, no exit restore and no stop of quick mode in between.
  EXPECT_EQ(std::vector<std::string>(m_events.end() - 3, m_events.end()),
            (EntryEvents{"create", "withdraw tray", "transport shutdown"}));
}
