/*
 * Drives the channel module as the user interface would, with a scripted transport in place of the
 * helper and fakes for the system services. A call is checked first, then runs inline or on a lane
 * thread, where it may reach the transport, and its result is carried back to the platform thread
 * by waking the loop. The tests hold, refuse or cut that path at one point and look at the
 * answers, the transport's calls and the log. Hooks and fakes that a test changes are mostly set
 * before Register, and a held verb must be released before its answer can arrive.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "channels/bridge/tray.h"
#include "channel_test_support.h"
#include "host/channel/vpn_method_table.h"
#include "host/netprobe/network_kind_probe.h"

using vantor::CallOutcomeKind;
using vantor::HelperCallResult;
using vantor::MethodResult;
using vantor::Value;
using vantor::test::ChannelHarness;
using vantor::test::drainPostedWork;
using vantor::test::ScriptedTransport;
using vantor::test::spinUntil;
using vantor::test::watch;

namespace {

constexpr char kNotWiredMessage[] =
    "App 没能接上与后台小助手通信的通道(这是我们自己的 bug,不是你的电脑有问题)。请把诊断信息回传给我们。";

Value args(Value::Map map) { return Value(std::move(map)); }

// With only ok given, each text field stays empty, which the shaping tests use for a reply that
// explains nothing.
HelperCallResult answered(bool ok, std::string status = {}, std::string data = {}, std::string code = {},
                          std::string error = {}) {
  HelperCallResult r;
  r.kind = CallOutcomeKind::Answered;
  r.reply.ok = ok;
  r.reply.status = std::move(status);
  r.reply.data = std::move(data);
  r.reply.code = std::move(code);
  r.reply.error = std::move(error);
  return r;
}

HelperCallResult unanswered(CallOutcomeKind kind) {
  HelperCallResult r;
  r.kind = kind;
  return r;
}

// Records the order in which answers arrive.
QCoro::Task<void> noteAnswer(QCoro::Task<MethodResult> call, std::vector<std::string>* order, std::string name) {
  // The call is a by-value parameter, so it lives in the coroutine's frame while suspended. A
  // QCoro task starts at once and runs on when the returned Task is dropped, so callers ignore it.
  // The vector is held by bare pointer and must outlive the answer.
  const MethodResult result = co_await std::move(call);
  order->push_back(name + "=" + result.debugText());
}

// The fake's files, except that every open for reading waits until the test
// opens the gate.
class GatedFiles final : public vantor::os::FileSystem {
 public:
  explicit GatedFiles(std::shared_ptr<vantor::os::FileSystem> inner) : m_inner(std::move(inner)) {}

  std::uint32_t OpenSharedRead(const std::string& path, std::unique_ptr<vantor::os::File>* out) override {
    {
      // The lock covers only the wait and is released before the inner open, so the real work
      // never runs under the gate's mutex. The flag is set before waiting, which lets
      // WaitForReader see a reader that is already blocked.
      std::unique_lock lock(m_mutex);
      m_readerWaiting = true;
      // One condition variable serves both the test and the readers, so each change wakes all
      // waiters and each checks its own flag.
      m_changed.notify_all();
      m_changed.wait(lock, [&] { return m_open; });
    }
    return m_inner->OpenSharedRead(path, out);
  }
  std::uint32_t CreateDirectories(const std::string& path) override { return m_inner->CreateDirectories(path); }
  std::uint32_t Create(const std::string& path, bool userOnly, std::unique_ptr<vantor::os::File>* out) override {
    return m_inner->Create(path, userOnly, out);
  }
  std::uint32_t OpenAppend(const std::string& path, std::unique_ptr<vantor::os::File>* out) override {
    return m_inner->OpenAppend(path, out);
  }
  std::uint32_t RenameOver(const std::string& from, const std::string& to) override {
    return m_inner->RenameOver(from, to);
  }
  std::uint32_t RenameNoReplace(const std::string& from, const std::string& to) override {
    return m_inner->RenameNoReplace(from, to);
  }
  std::uint32_t Delete(const std::string& path) override { return m_inner->Delete(path); }
  std::uint32_t Attributes(const std::string& path, vantor::os::FileAttributes* out) override {
    return m_inner->Attributes(path, out);
  }

  // Returns at once if a reader has already come, because the flag is never cleared.
  void WaitForReader() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_readerWaiting; });
  }
  // The gate stays open for good, so later readers pass without waiting and a second call does no
  // harm.
  void Open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

 private:
  std::shared_ptr<vantor::os::FileSystem> m_inner;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Both flags are guarded by m_mutex and only ever go from false to true.
  bool m_readerWaiting = false;
  bool m_open = false;
};

class ChannelModuleTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves the test with a verb still held. Releasing them all here lets a lane
    // thread blocked in the transport finish before the harness is destroyed.
    for (const char* verb : {"start", "status", "switchNode", "stats", "stop", "setMode"}) transport.Release(verb);
  }
  // Declared before the harness, so it is destroyed after it. The module keeps a bare pointer to
  // the transport and its lanes may use it until the harness is gone.
  ScriptedTransport transport;
  ChannelHarness h;
};

TEST_F(ChannelModuleTest, UnknownAndCaseVariantMethodsAreNotImplemented) {
  h.Register(&transport);
  // Method names match by exact case, and an unknown name must be turned away before the transport
  // is touched.
  EXPECT_EQ(h.Call("Status"), MethodResult::notImplemented());
  EXPECT_EQ(h.Call("frobnicate"), MethodResult::notImplemented());
  EXPECT_EQ(transport.CallCount(), 0u);
}

TEST_F(ChannelModuleTest, RejectedConfigAndArgumentsNeverReachTheHelper) {
  bool quickCalled = false;
  h.quickMode.enable = [&](std::string_view) {
    quickCalled = true;
    return vantor::host::QuickModeHooks::Result{};
  };
  h.Register(&transport);
  const MethodResult empty = MethodResult::error("bad_request", "配置是空的(这是 App 自己的 bug)");
  EXPECT_EQ(h.Call("start"), empty);
  // A config that is not a string is treated like a missing one, so this call and the one above
  // give the same error and together log two lines.
  EXPECT_EQ(h.Call("start", args({{"config", Value(5)}})), empty);
  EXPECT_EQ(h.Call("start", args({{"config", Value(std::string(3145729, 'x'))}})),
            MethodResult::error("bad_request", "配置太大了,超过 3 MiB(这是 App 自己的 bug)"));
  // Quick mode reports a refusal as JSON inside a success, unlike start, which answers with an
  // error. The hook must not be called.
  EXPECT_EQ(h.Call("fastModeEnable", args({{"config", Value("")}})),
            MethodResult::success(Value(R"({"ok":false,"code":"config_empty"})")));
  EXPECT_FALSE(quickCalled);

  // One byte over the 4096 limit, a UTF-8 sequence cut after two of its three bytes, and a control
  // character.
  const Value badTags[] = {Value(std::string(4097, 'a')), Value("\xE9\x99"), Value("a\tb")};
  for (const Value& tag : badTags) {
    EXPECT_EQ(h.Call("switchNode", args({{"tag", tag}})), MethodResult::success(Value("err:bad_arg")));
  }
  // A refused mode is answered with an empty string, not with an error.
  EXPECT_EQ(h.Call("setMode", args({{"mode", Value("glo\x01")}})), MethodResult::success(Value("")));
  EXPECT_EQ(transport.CallCount(), 0u);
  EXPECT_EQ(h.CountLines("★参数不合规,没往小助手发:switchNode"), 3u);
  EXPECT_EQ(h.CountLines("start:配置是空的(这是 App 自己的 bug)"), 2u);

  // At the limits the calls go through, normalised.
  EXPECT_TRUE(h.Call("start", args({{"config", Value(std::string(3145728, 'x'))}})).isSuccess());
  // Exactly 4096 bytes is still allowed, as 3145728 bytes (3 MiB) is for the config above.
  EXPECT_EQ(h.Call("switchNode", args({{"tag", Value(std::string(4096, 'a'))}})),
            MethodResult::success(Value(std::string(4096, 'a'))));
  // The mode is trimmed and put in lower case before it is sent, and a missing mode becomes
  // "rule".
  EXPECT_EQ(h.Call("setMode", args({{"mode", Value(" GLOBAL\n")}})), MethodResult::success(Value("global")));
  EXPECT_EQ(h.Call("setMode"), MethodResult::success(Value("rule")));
  // Arguments that status does not use must not travel to the helper, so config and arg are
  // checked to be empty below.
  EXPECT_TRUE(h.Call("status", args({{"config", Value("{}")}, {"tag", Value("x")}})).isSuccess());
  const auto calls = transport.Calls();
  // Five calls passed: start, switchNode, two setMode and status. The refused ones left no trace,
  // so index 3 is the setMode without a mode.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].verb, "start");
  EXPECT_EQ(calls[0].config.size(), 3145728u);
  EXPECT_EQ(calls[0].budgetMs, 160000);
  EXPECT_EQ(calls[3].arg, "rule");
  EXPECT_EQ(calls[4].verb, "status");
  EXPECT_EQ(calls[4].config, "");
  EXPECT_EQ(calls[4].arg, "");
}

TEST_F(ChannelModuleTest, HelperRepliesAreShapedIntoOneAnswer) {
  h.Register(&transport);
  struct Case {
    const char* method;
    HelperCallResult result;
    MethodResult expected;
  };
  HelperCallResult asked = answered(true, "stopped");
  // With the helper field filled, the status answer changes from a bare word to JSON that also
  // carries "asked".
  asked.reply.helper = "5";
  // Stopping something that is not running counts as done, but a busy or silent helper does not.
  // An unknown or missing status gives an empty success, so the caller is not told a state nobody
  // reported. Stats that are not whole numbers fall back to "0,0", and an ok without any text
  // still makes switchNode answer "fail".
  const Case cases[] = {
      {"stop", answered(false, "", "", "not_running"), MethodResult::success(Value(true))},
      {"stop", answered(false, "", "", "busy"), MethodResult::success(Value(false))},
      {"stop", unanswered(CallOutcomeKind::NoAnswer), MethodResult::success(Value(false))},
      {"status", answered(true, "running"), MethodResult::success(Value("connected"))},
      {"status", asked, MethodResult::success(Value(R"({"state":"disconnected","asked":true})"))},
      {"status", answered(true, "weird"), MethodResult::success()},
      {"status", unanswered(CallOutcomeKind::NoAnswer), MethodResult::success()},
      {"stats", answered(true, "", " 10 , 20 "), MethodResult::success(Value("10,20"))},
      {"stats", answered(true, "", "1.5,2"), MethodResult::success(Value("0,0"))},
      {"switchNode", answered(true), MethodResult::success(Value("fail"))},
      {"switchNode", answered(false), MethodResult::success(Value("err:unknown"))},
      {"start", answered(false, "", "", "busy", "还在断开"),
       MethodResult::error("busy", "小助手正在忙(上一件动网络的事还在收尾),请稍后再试\n\n详细信息:还在断开")},
      {"start", answered(false), MethodResult::error("start_failed", "内核拒绝启动(没有给出原因)")},
  };
  for (const Case& c : cases) {
    transport.Answer(c.method, c.result);
    // Without a config, start would be refused before it used the scripted reply, so the row would
    // test the wrong thing.
    Value arguments = std::string(c.method) == "start"   ? args({{"config", Value("{}")}})
                      : std::string(c.method) == "switchNode" ? args({{"tag", Value("HK")}})
                                                          : Value();
    EXPECT_EQ(h.Call(c.method, arguments), c.expected) << c.method << " " << c.result.reply.code;
  }
  EXPECT_EQ(h.Call("appVersion"),
            MethodResult::success(Value(Value::Map{{"name", Value("0.3.5")}, {"code", Value::int32(14)}})));
}

TEST_F(ChannelModuleTest, StartWarningsAreLoggedAndKeptForTheDiagnostics) {
  h.Register(&transport);
  const Value config = args({{"config", Value("{}")}});
  const char kSection[] = "==== 最近一次连接的配置告警 ====";
  // The answer to neLog must be a string here, since the pointer is dereferenced without a check.
  auto bundle = [&] { return *h.Call("neLog").result.asString(); };

  EXPECT_EQ(bundle().find(kSection), std::string::npos);
  // The data field of a successful start carries the warnings. They go to the log and are kept for
  // the bundle.
  transport.Answer("start", answered(true, "running", "dns 没写,用了缺省"));
  EXPECT_EQ(h.Call("start", config), MethodResult::success(Value(true)));
  EXPECT_EQ(h.CountLines("小助手对这份配置的告警:dns 没写,用了缺省"), 1u);
  EXPECT_NE(bundle().find(std::string(kSection) + "\ndns 没写,用了缺省\n\n"), std::string::npos);

  // A failed start keeps the earlier warnings, while the next successful start without any clears
  // them.
  transport.Answer("start", answered(false, "", "", "core_refused", "坏了"));
  EXPECT_TRUE(h.Call("start", config).isError());
  EXPECT_NE(bundle().find(kSection), std::string::npos);

  transport.Answer("start", answered(true, "running"));
  EXPECT_EQ(h.Call("start", config), MethodResult::success(Value(true)));
  EXPECT_EQ(bundle().find(kSection), std::string::npos);
}

TEST_F(ChannelModuleTest, WithoutTransportEveryChannelStandsAndHelperRowsSayNotWired) {
  h.trayHooks.startedHidden = true;
  h.Register(nullptr);
  EXPECT_EQ(h.Call("start", args({{"config", Value("{}")}})), MethodResult::error("channel_not_wired", kNotWiredMessage));
  // With no helper to reach, stop answers true and status "disconnected", so only start turns the
  // missing wiring into an error here.
  EXPECT_EQ(h.Call("stop"), MethodResult::success(Value(true)));
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("disconnected")));
  EXPECT_EQ(h.Call("switchNode", args({{"tag", Value("HK")}})), MethodResult::success(Value("err:小助手没在跑")));
  EXPECT_EQ(h.Call("abortStart"), MethodResult::success(Value(false)));
  EXPECT_EQ(h.Call("helperProbe"),
            MethodResult::success(Value(
                R"({"verdict":"noAnswer","code":"channel_not_wired","detail":"管道客户端没接线(这是我们自己的 bug),没法体检后台小助手"})")));
  EXPECT_EQ(h.Call("launchInfo", {}, vantor::bridge::tray::kChannel),
            MethodResult::success(Value(Value::Map{{"hidden", Value(true)}})));
  h.module->EmitEvent("wake", "");
  ASSERT_TRUE(spinUntil([&] { return h.events.size() == 1; }));
  // An event with an empty payload arrives as one without any payload.
  EXPECT_EQ(h.events[0], "wake (none)");

  EXPECT_EQ(h.CountLines("★管道客户端没接线(transport 是空的):所有需要小助手的功能都会答\"连不上\""), 1u);
  EXPECT_EQ(h.CountLines("★abortStart:没发出去(管道客户端没接线或正在退出),这次启动叫停不了"), 1u);
  for (const char* line : {"bridge/vpn 已注册(17 个方法)", "bridge/tray 已注册", "bridge/events 已注册"}) {
    EXPECT_EQ(h.CountLines(line), 1u) << line;
  }
  // The second registration is skipped as a whole. It brings a working transport, yet status still
  // answers "disconnected" and the transport sees no call, so the first wiring stays in force.
  h.module->RegisterBridgeChannels(&h.messenger.host(), &transport);
  EXPECT_EQ(h.CountLines("频道已经注册过了,这次跳过"), 1u);
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("disconnected")));
  EXPECT_EQ(transport.CallCount(), 0u);
}

TEST_F(ChannelModuleTest, AbortStartAndProbeUseTheTransportInline) {
  h.Register(&transport);
  EXPECT_EQ(h.Call("abortStart"), MethodResult::success(Value(true)));
  EXPECT_EQ(h.CountLines("abortStart:已把 stop 插队交给托盘那条独立连接(连接总时限到点,叫停这次启动)"), 1u);
  // The answer follows what the transport says about queuing. The stop is still handed over the
  // second time, which is why two calls are recorded.
  transport.stopQueued = false;
  EXPECT_EQ(h.Call("abortStart"), MethodResult::success(Value(false)));
  const auto calls = transport.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].verb, "submitStop");
}

TEST_F(ChannelModuleTest, TheTrayChannelIsLoggedOnlyWhenThereIsOne) {
  // Built without a tray, so the module must leave out that channel, and its log line, while the
  // other two are registered as usual.
  h.Build(false);
  h.module->RegisterBridgeChannels(&h.messenger.host(), &transport);
  EXPECT_EQ(h.CountLines("bridge/tray 已注册"), 0u);
  EXPECT_EQ(h.CountLines("bridge/vpn 已注册(17 个方法)"), 1u);
  EXPECT_EQ(h.CountLines("bridge/events 已注册"), 1u);
  EXPECT_EQ(h.Call("launchInfo", {}, "bridge/tray"), MethodResult::notImplemented());
}

TEST_F(ChannelModuleTest, RegistrationWithoutMessengerOrWakeTargetMakesNoChannel) {
  h.Build();
  // A registration that fails for want of a messenger does not count as done. The next one is
  // tried in full and gets as far as the wake target.
  h.module->RegisterBridgeChannels(nullptr, &transport);
  EXPECT_EQ(h.CountLines("★没有 messenger,频道没注册成(界面上所有功能都会点了没反应)"), 1u);
  h.loop->openError = 1407;
  h.module->RegisterBridgeChannels(&h.messenger.host(), &transport);
  // The whole list is compared, so nothing may be logged between or after these lines, such as a
  // channel reported as registered.
  EXPECT_EQ(h.VpnLines(), (std::vector<std::string>{"★没有 messenger,频道没注册成(界面上所有功能都会点了没反应)",
                                                    "★建不出隐藏窗口(错误码 1407),异步结果没法回到平台线程",
                                                    "★频道没注册:结果搬不回平台线程"}));
  // Without a way back to the platform thread no lane result could be delivered, so no channel may
  // exist at all.
  EXPECT_EQ(h.Call("status"), MethodResult::notImplemented());
  EXPECT_EQ(h.Call("launchInfo", {}, vantor::bridge::tray::kChannel), MethodResult::notImplemented());
}

// The names of this process's threads.
std::multiset<std::string> laneThreadNames() {
  // A multiset keeps duplicates, so a lane started twice shows up as two equal names.
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread can end between the listing and the read. Its file then yields no line and it is
    // left out.
    if (std::getline(comm, name)) names.insert(name);
  }
  return names;
}

TEST_F(ChannelModuleTest, EachWorkLaneStartsWithItsFirstCall) {
  const auto lanes = [] {
    std::multiset<std::string> found;
    for (const std::string& name : laneThreadNames()) {
      if (name.rfind("lane ", 0) == 0) found.insert(name);
    }
    return found;
  };
  // Lane threads of an earlier test in this process would spoil the comparison, so their absence
  // is checked first.
  ASSERT_TRUE(lanes().empty());
  h.Register(&transport);
  // Registering alone starts no thread.
  EXPECT_TRUE(lanes().empty());
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("connected")));
  EXPECT_EQ(lanes(), std::multiset<std::string>{"lane short"});
  // The second status must reuse the running lane. Only stop, which belongs to the other lane,
  // adds a thread.
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("connected")));
  h.Call("stop");
  EXPECT_EQ(lanes(), (std::multiset<std::string>{"lane long", "lane short"}));
}

TEST_F(ChannelModuleTest, ConcurrentStatusCallsShareOneRoundTrip) {
  h.Register(&transport);
  transport.Hold("status");
  auto first = watch(h.Start("status"));
  drainPostedWork();
  // Makes sure the first call is already inside the transport, so the second one meets a round
  // trip in progress.
  transport.WaitCalls(1);
  auto second = watch(h.Start("status"));
  drainPostedWork();
  EXPECT_FALSE(first.isDone() || second.isDone());
  transport.Release("status");
  ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); }));
  EXPECT_EQ(first.value(), MethodResult::success(Value("connected")));
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(transport.CallCount(), 1u);

  // Sharing ends with the round trip. A later call asks the helper again instead of getting a
  // remembered answer.
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("connected")));
  EXPECT_EQ(transport.CallCount(), 2u);
}

TEST_F(ChannelModuleTest, SwitchNodeCallsRunOneAfterTheOther) {
  h.Register(&transport);
  transport.Hold("switchNode");
  std::vector<std::string> order;
  noteAnswer(h.Start("switchNode", args({{"tag", Value("A")}})), &order, "A");
  noteAnswer(h.Start("switchNode", args({{"tag", Value("B")}})), &order, "B");
  drainPostedWork();
  transport.WaitCalls(1);
  // Gives the second call every chance to slip through while the first is held. The count must
  // still be 1, so B is sent only after A has come back.
  drainPostedWork();
  EXPECT_EQ(transport.CallCount(), 1u);
  transport.Release("switchNode");
  ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"A=" + MethodResult::success(Value("A")).debugText(),
                                             "B=" + MethodResult::success(Value("B")).debugText()}));
}

TEST_F(ChannelModuleTest, ASlowStartDoesNotDelayStatus) {
  h.Register(&transport);
  transport.Hold("start");
  auto start = watch(h.Start("start", args({{"config", Value("{}")}})));
  drainPostedWork();
  transport.WaitCalls(1);
  // The held start blocks only its own lane. If status or stats shared it, these calls could not
  // be answered before the release.
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("connected")));
  EXPECT_EQ(h.Call("stats", {}), MethodResult::success(Value("0,0")));
  EXPECT_FALSE(start.isDone());
  transport.Release("start");
  ASSERT_TRUE(spinUntil([&] { return start.isDone(); }));
  EXPECT_EQ(start.value(), MethodResult::success(Value(true)));
}

TEST_F(ChannelModuleTest, ASlowKernelLogDelaysAPreflightOnTheSameLane) {
  h.fakes.loopbackNet->unusable = true;
  auto files = std::make_shared<GatedFiles>(h.fakes.fileSystem);
  // Set before Register so that the module is built on the gated files.
  h.adjustServices = [files](vantor::os::HostServices& services) { services.fileSystem = files; };
  h.Register(&transport);
  // Opens the gate however the test ends. After a failed ASSERT the lane thread would otherwise
  // stay blocked in a read, where the fixture's release of the transport does not reach it.
  struct OpenAtEnd {
    GatedFiles& files;
    ~OpenAtEnd() { files.Open(); }
  } openAtEnd{*files};

  std::vector<std::string> order;
  noteAnswer(h.Start("neLog"), &order, "neLog");
  drainPostedWork();
  // Only when the log reader is known to be blocked does the preflight queue behind it.
  files->WaitForReader();
  // The preflight queries the registry as part of its work, so an unchanged count shows that it
  // has not begun.
  const int queriesBefore = h.fakes.registry->plan().calls("query");
  noteAnswer(h.Start("quickPreflight"), &order, "quickPreflight");
  drainPostedWork();
  // Another lane answers meanwhile; the preflight has not even read the policy.
  EXPECT_EQ(h.Call("status"), MethodResult::success(Value("connected")));
  EXPECT_EQ(h.fakes.registry->plan().calls("query"), queriesBefore);
  EXPECT_TRUE(order.empty());

  files->Open();
  ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
  EXPECT_TRUE(order[0].starts_with("neLog=")) << order[0];
  EXPECT_TRUE(order[1].starts_with("quickPreflight=")) << order[1];
  EXPECT_GT(h.fakes.registry->plan().calls("query"), queriesBefore);
}

TEST_F(ChannelModuleTest, ARefusedWakeIsRetriedUntilTheAnswersArriveInOrder) {
  h.Register(&transport);
  // Enough refusals to cover both answers. Each result stays in the queue, so the log speaks of
  // one waiting call and then of two.
  h.loop->Refuse(100);
  std::vector<std::string> order;
  noteAnswer(h.Start("switchNode", args({{"tag", Value("A")}})), &order, "A");
  noteAnswer(h.Start("switchNode", args({{"tag", Value("B")}})), &order, "B");
  drainPostedWork();
  // Waits for the later of the two lines, so the one for a single call has been written by the
  // time it is counted.
  h.log->WaitFor("★这次没能叫醒平台线程(错误码 1816),2 个待答复的调用先留在队里,等下一次成功时一起答复");
  drainPostedWork();
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(h.CountLines("★这次没能叫醒平台线程(错误码 1816),1 个待答复的调用先留在队里,等下一次成功时一起答复"), 1u);
  // Two refused wakes share one retry timer, and one successful wake delivers everything in the
  // queue in its order.
  ASSERT_EQ(h.loop->PendingTimers(), 1u);

  h.loop->Refuse(1);  // the first retry fails too and sets another
  EXPECT_EQ(h.loop->RunTimers(), 1u);
  drainPostedWork();
  EXPECT_TRUE(order.empty());
  ASSERT_EQ(h.loop->PendingTimers(), 1u);
  EXPECT_EQ(h.loop->RunTimers(), 1u);
  ASSERT_TRUE(spinUntil([&] { return order.size() == 2; }));
  EXPECT_EQ(order[0], "A=" + MethodResult::success(Value("A")).debugText());
  EXPECT_EQ(order[1], "B=" + MethodResult::success(Value("B")).debugText());
}

TEST_F(ChannelModuleTest, OnceTheWakeTargetIsGoneLaneResultsAreDropped) {
  h.Register(&transport);
  // Shows that the way back works before the wake target is taken away.
  EXPECT_EQ(h.Call("stats"), MethodResult::success(Value("0,0")));
  h.loop->SetGone(true);
  auto a = watch(h.Start("switchNode", args({{"tag", Value("A")}})));
  auto b = watch(h.Start("switchNode", args({{"tag", Value("B")}})));
  const std::string dropped = "★回不到平台线程(窗口已经没了,多半正在退出),丢弃 1 个待答复的调用";
  drainPostedWork();
  // The results come back one by one, so the line for one dropped call is expected twice.
  h.log->WaitFor(dropped, 2);
  drainPostedWork();
  // A dropped call is never answered. Unlike a refused wake, a lost target is final, so no retry
  // timer is set either.
  EXPECT_FALSE(a.isDone() || b.isDone());
  EXPECT_EQ(h.loop->PendingTimers(), 0u);
  // Inline methods still answer at once.
  EXPECT_TRUE(h.Call("appVersion").isSuccess());
}

TEST_F(ChannelModuleTest, InterfaceChangesBecomeNetworkEvents) {
  vantor::os::NetAdapter eth;
  eth.name = "Ethernet";
  eth.ifType = 6;
  eth.up = true;
  eth.gateways = {"192.168.1.1"};
  eth.unicast = {"192.168.1.20"};
  h.fakes.networkInfo->adapters = {eth};
  h.Register(&transport);
  vantor::netprobe::NetworkKindProbe::InterfaceWatch held;
  auto post = [this](std::function<void()> task) { h.module->PostToPlatformThread(std::move(task)); };
  auto emitNetwork = [this](std::string json) { h.module->EmitEvent("network", json); };
  vantor::netprobe::NetworkKindProbe::WatchInterfaceChanges(held, h.fakes.networkInfo, post, emitNetwork);
  // Watching again with the same held object must not subscribe twice, or each change below would
  // send two events.
  vantor::netprobe::NetworkKindProbe::WatchInterfaceChanges(held, h.fakes.networkInfo, post, emitNetwork);
  ASSERT_TRUE(held.held);

  // The change is fired from another thread, so the event must cross to the platform thread
  // through post. The join ends the callback before the adapters are changed.
  std::thread([&] { h.fakes.networkInfo->fireChange(); }).join();
  ASSERT_TRUE(spinUntil([&] { return h.events.size() == 1; }));
  eth.ifType = 71;
  eth.name = "WLAN";
  h.fakes.networkInfo->adapters = {eth};
  std::thread([&] { h.fakes.networkInfo->fireChange(); }).join();
  ASSERT_TRUE(spinUntil([&] { return h.events.size() == 2; }));
  // Leaves time for a surplus event to arrive before the exact list is compared.
  drainPostedWork();
  EXPECT_EQ(h.events, (std::vector<std::string>{R"(network {"kind":"ethernet","iface":"Ethernet"})",
                                                R"(network {"kind":"wifi","iface":"WLAN"})"}));

  vantor::netprobe::NetworkKindProbe::InterfaceWatch refused;
  h.fakes.networkInfo->watchError = 50;
  vantor::netprobe::NetworkKindProbe::WatchInterfaceChanges(refused, h.fakes.networkInfo, post, emitNetwork);
  // A watch that the system refuses must not be marked as held.
  EXPECT_FALSE(refused.held);
}

TEST_F(ChannelModuleTest, QuitFromTheModuleRunsAfterTheAnswer) {
  int quits = 0;
  h.trayHooks.quit = [&] { ++quits; };
  h.Register(&transport);
  auto quit = watch(h.Start("quitApp", {}, vantor::bridge::tray::kChannel));
  ASSERT_TRUE(spinUntil([&] { return quit.isDone(); }));
  EXPECT_EQ(quit.value(), MethodResult::success(Value(true)));
  // The answer may be there before the quit hook has run, so the posted work is drained before
  // counting, and the hook must have run exactly once.
  drainPostedWork();
  EXPECT_EQ(quits, 1);
}

TEST_F(ChannelModuleTest, QuickModeMethodsAnswerTheirJson) {
  std::string enabledWith;
  h.quickMode.enable = [&](std::string_view config) {
    enabledWith = std::string(config);
    return vantor::host::QuickModeHooks::Result{true, "ok", "port=36500", 36500};
  };
  // A port of 0 is left out of this answer, while the status JSON below writes its port even when
  // it is 0.
  h.quickMode.disable = [] { return vantor::host::QuickModeHooks::Result{false, "restore_failed", "op=x err=5", 0}; };
  h.quickMode.status = [] { return vantor::host::QuickModeHooks::Status{false, 0, false, "crashed"}; };
  h.Register(&transport);
  EXPECT_EQ(h.Call("fastModeEnable", args({{"config", Value("{\"a\":1}")}})),
            MethodResult::success(Value(R"({"ok":true,"code":"ok","detail":"port=36500","port":36500})")));
  EXPECT_EQ(enabledWith, "{\"a\":1}");
  EXPECT_EQ(h.Call("fastModeDisable"),
            MethodResult::success(Value(R"({"ok":false,"code":"restore_failed","detail":"op=x err=5"})")));
  EXPECT_EQ(h.Call("fastModeStatus"),
            MethodResult::success(Value(R"({"running":false,"port":0,"proxyIsOurs":false,"exitKind":"crashed"})")));
}

TEST_F(ChannelModuleTest, AnyArgumentValueOnAnyMethodGetsOneAnswer) {
  h.fakes.loopbackNet->unusable = true;
  h.Register(&transport);
  // Missing arguments, values that are not maps, wrong types in known keys, invalid UTF-8 and an
  // overlong mode.
  const Value shapes[] = {
      Value(),
      Value("text"),
      Value(Value::List{Value(1), Value("x")}),
      args({{"config", Value(7)}, {"tag", Value(Value::List{})}, {"mode", Value(true)}, {"path", Value(3)}}),
      args({{"config", Value("\xFF\xFE")}, {"tag", Value("\xFF")}, {"mode", Value(std::string(5000, 'G'))}}),
      args({{"on", Value("yes")}, {"keepRunning", Value(1)}, {"canConnect", Value("no")}, {"node", Value(2)}}),
  };
  std::vector<std::string> methods;
  // The names come from the method table itself, so a method added there is covered without a
  // change here.
  for (const auto& row : vantor::host::VpnMethodTable()) methods.emplace_back(row.method);
  for (const std::string& method : methods) {
    for (const Value& shape : shapes) {
      const MethodResult result = h.Call(method, shape);
      // A refusal with a code of its own is fine, but "channel_error" is not accepted for any of
      // these shapes.
      EXPECT_TRUE(result.isSuccess() || (result.isError() && result.code != "channel_error"))
          << method << " " << result.debugText();
    }
  }
  // These tray methods are held to a stricter rule: whatever the arguments, they must answer with
  // success.
  for (const char* method : {"labels", "closeBehavior", "autoStartSet", "revealFile", "model", "takeLaunchUrl"}) {
    for (const Value& shape : shapes) {
      const MethodResult result = h.Call(method, shape, vantor::bridge::tray::kChannel);
      EXPECT_TRUE(result.isSuccess()) << method << " " << result.debugText();
    }
  }
}

}  // namespace
