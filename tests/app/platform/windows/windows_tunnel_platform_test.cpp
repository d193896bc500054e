/*
 * Drives the Windows tunnel platform against a scripted host and a clock that moves when a test
 * advances it. A test queues the host's answers by channel and method, runs a platform task, then
 * compares the failure text, the recorded calls and the state left behind: active method, quick
 * port and controller endpoint. Answers have to be queued before the call that uses them, and the
 * method last started decides which host methods a later stop, abort or status query reaches. The
 * two methods, quick and tun, are covered for start, stop, drop causes and adoption after a
 * restart, and the static decoders are tested without a host.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "base/async/run_heavy.h"
#include "channels/bridge/vpn.h"
#include "channels/bridge/vpn_replies.h"
#include "channels/messenger.h"
#include "core/model/enum_text.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "platform/windows/windows_tunnel_platform.h"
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
using vantor::test::watch;

namespace {

using Answer = FakeHost::Answer;

// What a failed task threw, as "<code>|<message>|<detail>".
template <typename T>
QString failureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const VantorFailure& f) {
    return enumName(f.code()) + u'|' + f.message() + u'|' + f.detail().value_or(QStringLiteral("<none>"));
  }
  return QStringLiteral("<no failure>");
}

Answer text(const char* t) { return Answer::value(Value(t)); }

// GoogleTest builds a new fixture for each test, so queued answers, clock time and the active
// method do not carry over from one test to the next. Within a test they do, which the case loops
// below have to allow for.
class WindowsTunnelPlatformTest : public ::testing::Test {
 protected:
  // The declaration order matters: host is built from messenger and clock, and platform from
  // messenger, clock, quick and the directory path. Members are destroyed in reverse, so platform
  // goes first, while what it was given still exists.
  QTemporaryDir appDir;
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  WindowsQuickControl quick{clock};
  WindowsTunnelPlatform platform{messenger.module(), clock, quick, appDir.path()};

  // An empty file is enough to get past the check that otherwise fails a quick start with
  // coreMissing. The ASSERT leaves this helper alone, not the calling test, so a failed open is
  // recorded and the test runs on.
  void installKernel() {
    QFile kernel(platform.kernelPath());
    ASSERT_TRUE(kernel.open(QIODevice::WriteOnly));
  }
  TunnelStartRequest request(TunnelMethod method, QString config = QStringLiteral("{}")) {
    return TunnelStartRequest{config.toUtf8(), StartReason::user, method, std::nullopt};
  }
  // Queues one reply and asks for the status at once. The method has to be the one the platform
  // asks for its active method, "fastModeStatus" for quick and "status" for tun; otherwise the
  // reply is not the one being read.
  std::optional<TunnelStatusReport> status(const char* method, const char* reply) {
    host.push(bridge::vpn::kChannel, method, text(reply));
    return runTask(platform.queryStatus());
  }
};

TEST_F(WindowsTunnelPlatformTest, AForeignTunnelRefusesTheTunStart) {
  // The first entry has no app name, so it shows in the detail as "wg0 (?)" while the message
  // names the second. The empty string among the notes is dropped, which turns "a", "", "b" into
  // "a | b".
  host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment,
            text(bridge::vpn::EncodeNetworkEnvironment(
                     {std::vector<bridge::vpn::ForeignTunnelEntry>{{"", "wg0"}, {"LetsVPN", "LetsTAP"}}, std::nullopt,
                      std::nullopt, false, {"a", "", "b"}})
                     .c_str()));
  EXPECT_EQ(failureOf(platform.start(request(TunnelMethod::tun))),
            QStringLiteral("otherVpnActive|检测到「快连」的虚拟网卡正在使用，岫珀没法同时连接。请先在 快连 里断开，再连接岫珀。|"
                           "networkEnvironment: foreign tunnel(s) wg0 (?), LetsTAP (LetsVPN); a | b"));
  // The refusal comes from the probe alone, before the host is asked to start. The active method
  // is tun all the same, so it is set ahead of the probe's verdict and outlives the refusal.
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStart), 0u);
  EXPECT_EQ(platform.activeMethod(), TunnelMethod::tun);
}

TEST_F(WindowsTunnelPlatformTest, ASilentEnvironmentProbeLetsTheStartGoOn) {
  // The held answer leaves the probe unanswered, so only the clock can end the wait.
  const FakeHost::Hold probe = host.pushHeld(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, text("{}"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStart, Answer::value(true));
  auto started = watch(platform.start(request(TunnelMethod::tun, QStringLiteral(R"({"x":1})"))));
  // Lets the start run up to its wait on the probe before the clock moves, so that the advances
  // below count against the probe's limit.
  drainPostedWork();
  clock.advance(2999ms);
  EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStart), 0u);
  // The limit is 3000 ms: at 2999 the start has not been sent, and this last millisecond releases
  // it.
  clock.advance(1ms);
  ASSERT_TRUE(vantor::test::spinUntil([&] { return started.isDone(); }));
  started.rethrowIfFailed();
  EXPECT_EQ(host.argumentsOf(bridge::vpn::kChannel, bridge::vpn::kStart).at(0), Value(Value::Map{{"config", Value(R"({"x":1})")}}));
  // The late answer is let go after the start has finished and its arguments have been checked.
  probe.release();
}

// Each refusal code maps to a failure code, a message and a detail that begins with the host's own
// words. For tun_address_conflict the status reply changes the outcome: the foreign tunnel it
// names becomes the cause, and the helper's list is added to the detail. An error without a
// message appears as "null" there.
TEST_F(WindowsTunnelPlatformTest, HelperRefusalsMapThroughTheFailureTables) {
  struct Case {
    Answer start;
    std::optional<const char*> status;  // the "status" reply asked after the refusal
    QString expected;
  };
  const char* foreign = R"({"state":"disconnected","foreignTunnels":[{"app":"Quillet","iface":"qtun"}]})";
  const Case cases[] = {
      {Answer::error("helper_timeout", "slow"), std::nullopt,
       QStringLiteral("helperNoAnswer|后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。|start helper_timeout: slow")},
      {Answer::error("tun_address_conflict"), foreign,
       QStringLiteral("otherVpnActive|检测到「霁棠加速」的虚拟网卡正在使用，岫珀没法同时连接。请先在 霁棠加速 里断开，再连接岫珀。|"
                      "start tun_address_conflict: null; helper foreignTunnels: qtun (Quillet)")},
      {Answer::error("helper_not_installed"), foreign,
       QStringLiteral("helperNotInstalled|虚拟网卡模式需要的后台服务还没装。请重新运行一次岫珀安装程序，或改用快速模式。|"
                      "start helper_not_installed: null")},
      {Answer::error("helper_untrusted"), foreign, QStringLiteral("helperUnverified|")},
      {Answer::notImplemented(), std::nullopt, QStringLiteral("platformCallFailed||平台调用失败：start: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, text("{}"));
    host.push(bridge::vpn::kChannel, bridge::vpn::kStart, c.start);
    if (c.status) host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, text(*c.status));
    // The host counts calls over the whole test, so the exempt cases compare against a count taken
    // just before the start rather than against zero.
    const std::size_t statusBefore = host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus);
    // A prefix is compared because some expectations stop early: "helperUnverified|" checks the
    // code alone, and the not-implemented case stops after "start: ".
    EXPECT_TRUE(failureOf(platform.start(request(TunnelMethod::tun))).startsWith(c.expected));
    // The exempt codes never ask.
    if (c.expected.startsWith(u"helperNotInstalled") || c.expected.startsWith(u"helperUnverified")) {
      EXPECT_EQ(host.callCount(bridge::vpn::kChannel, bridge::vpn::kStatus), statusBefore);
    }
  }
}

// After a refusal the platform asks for the status to find a better cause, and that question has a
// limit of its own, so a silent helper cannot hold the failure back for longer than 3000 ms.
TEST_F(WindowsTunnelPlatformTest, ARefusedStartAsksTheStatusForThreeSecondsAtMost) {
  host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, text("{}"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStart, Answer::error("core_crashed", "gone"));
  const char* foreign = R"({"state":"disconnected","foreignTunnels":[{"app":"Quillet","iface":"qtun"}]})";
  const FakeHost::Hold silent = host.pushHeld(bridge::vpn::kChannel, bridge::vpn::kStatus, text(foreign));
  auto started = watch(platform.start(request(TunnelMethod::tun)));
  drainPostedWork();
  // The question has to be with the host before the clock moves; otherwise the 2999 ms would not
  // be measured from the start of this wait.
  ASSERT_TRUE(silent.arrived());
  clock.advance(2999ms);
  drainPostedWork();
  EXPECT_FALSE(started.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(vantor::test::spinUntil([&] { return started.isDone(); }));
  // The helper's own refusal, not the foreign tunnel of the late answer.
  try {
    // The failure is rethrown here so its code and detail can be checked separately. Without the
    // ADD_FAILURE line, a start that succeeded would skip both checks and pass unnoticed.
    started.rethrowIfFailed();
    ADD_FAILURE() << "the start succeeded";
  } catch (const VantorFailure& f) {
    EXPECT_EQ(f.code(), FailureCode::coreCrashed);
    EXPECT_EQ(f.detail(), QStringLiteral("start core_crashed: gone"));
  }
  silent.release();
}

TEST_F(WindowsTunnelPlatformTest, QuickStartReplies) {
  // With no kernel file the start fails before the host is asked. Unlike the refused tun start
  // above, it leaves no active method.
  EXPECT_EQ(failureOf(platform.start(request(TunnelMethod::quick))),
            QStringLiteral("coreMissing|找不到内核程序，多半是装漏了。请重新运行一次岫珀安装程序。|missing ") + platform.kernelPath());
  EXPECT_EQ(platform.activeMethod(), std::nullopt);
  installKernel();

  struct Case {
    Answer reply;
    QString expected;
  };
  // Four ways to fail after the host was asked. A well-formed refusal gives its own code and
  // detail; "[1]" parses but is not an object, so it becomes bad_reply; "{oops" does not parse and
  // becomes channel_error, as does an error from the channel itself. Codes without a message of
  // their own are shown in brackets in the general one.
  const Case cases[] = {
      {text(R"({"ok":false,"code":"core_port_in_use","detail":"7890 taken"})"),
       QStringLiteral("localPortInUse|本机端口被别的代理软件占了。关掉它，或者稍等几秒再点一次。|fastModeEnable core_port_in_use 7890 taken")},
      {text("[1]"), QStringLiteral("platformCallFailed|连接没能建立（bad_reply）。|fastModeEnable bad_reply ")},
      {text("{oops"), QStringLiteral("platformCallFailed|连接没能建立（channel_error）。|fastModeEnable channel_error FormatException")},
      {Answer::error("internal", "boom"),
       QStringLiteral("platformCallFailed|连接没能建立（channel_error）。|fastModeEnable channel_error PlatformException(internal, boom")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, c.reply);
    EXPECT_TRUE(failureOf(platform.start(request(TunnelMethod::quick))).startsWith(c.expected));
    // A refused start must not leave a controller endpoint in use.
    EXPECT_EQ(quick.active(), std::nullopt);
  }

  // Issues a controller port and secret and writes both into the configuration. The chained arg
  // calls fill the lowest marker first, so %1 takes the port and %2 the secret.
  const ControlEndpoint endpoint = quick.issue();
  const QString config = QStringLiteral(R"({"external_controller":"127.0.0.1:%1","secret":"%2"})").arg(endpoint.port).arg(endpoint.secret);
  // A refusal that echoes the document does not carry the controller's secret on.
  QJsonObject echo{{QStringLiteral("ok"), false}, {QStringLiteral("code"), QStringLiteral("config_bad_json")},
                   {QStringLiteral("detail"), config}};
  // Serialising through QJsonDocument escapes the quotes inside config, so the whole configuration
  // travels as one string in "detail".
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable,
            Answer::value(Value(QJsonDocument(echo).toJson(QJsonDocument::Compact).toStdString())));
  const QString refused = failureOf(platform.start(request(TunnelMethod::quick, config)));
  EXPECT_TRUE(refused.startsWith(QStringLiteral("tunnelStartFailed|配置格式不对，详情见诊断日志。|fastModeEnable config_bad_json ")));
  EXPECT_FALSE(refused.contains(endpoint.secret));

  // The port the host reports: out-of-range or odd values are no port at all.
  const std::vector<std::pair<const char*, int>> ports = {
      {R"({"ok":true,"port":1e20})", 0},   {R"({"ok":true,"port":70000})", 0}, {R"({"ok":true,"port":-5})", 0},
      {R"({"ok":true,"port":0.5})", 0},    {R"({"ok":true,"port":"7890"})", 0}, {R"({"ok":true,"port":65535})", 65535},
      {R"({"ok":true,"port":7890.9})", 7890}};
  // The number is cut to a whole one and then has to lie in 1 to 65535: 7890.9 gives 7890, 0.5
  // gives 0 and so no port, 70000 and 1e20 are too large, and the text "7890" is not a number. The
  // start succeeds in each case; without a port there is no local proxy and findProxy answers
  // DIRECT.
  for (const auto& [reply, port] : ports) {
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, text(reply));
    runTask(platform.start(request(TunnelMethod::quick, config)));
    EXPECT_EQ(platform.quickPort(), port) << reply;
    EXPECT_EQ(platform.localProxyPort(), port ? std::optional<int>(port) : std::nullopt) << reply;
    EXPECT_EQ(platform.findProxy(QUrl(QStringLiteral("https://example.com/"))),
              port ? QStringLiteral("PROXY 127.0.0.1:%1").arg(port) : QStringLiteral("DIRECT"))
        << reply;
  }
  // The configuration carried the issued port and secret, so the successful starts put that
  // endpoint into use.
  EXPECT_EQ(quick.active(), std::optional<ControlEndpoint>(endpoint));
  // The host gets the configuration unchanged, secret included; the secret is kept out of failure
  // text, not out of the start call.
  EXPECT_EQ(host.argumentsOf(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable).back(), Value(Value::Map{{"config", Value(config.toStdString())}}));
}

TEST_F(WindowsTunnelPlatformTest, StopAndAbort) {
  // Quick: stopped for "ok" or "not_on", which also ends the controller's use.
  installKernel();
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(request(TunnelMethod::quick)));
  for (const char* reply : {R"({"ok":true})", R"({"ok":false,"code":"not_on"})"}) {
    // The second round stops a mode that is already off. The host's "not_on" still counts as
    // stopped, so repeating a stop does no harm.
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text(reply));
    EXPECT_TRUE(runTask(platform.stop(StopReason::user))) << reply;
    EXPECT_EQ(platform.quickPort(), 0);
    EXPECT_EQ(quick.active(), std::nullopt);
  }
  // Aborting in quick mode goes through the same disable call as a stop. Here a refusal gives
  // false instead of a failure.
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text(R"({"ok":false,"code":"busy"})"));
  EXPECT_FALSE(runTask(platform.abortStart()));

  // TUN: a null reply confirms, an error does not.
  host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, text("{}"));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStart, Answer::value(true));
  // This start moves the platform from quick to tun, so the stops and aborts below go to the stop
  // and abortStart methods.
  runTask(platform.start(request(TunnelMethod::tun)));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStop, Answer::null());
  EXPECT_TRUE(runTask(platform.stop(StopReason::user)));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStop, Answer::error("helper_busy"));
  EXPECT_FALSE(runTask(platform.stop(StopReason::quitting)));
  // An abort is read more strictly than a stop: null confirms a stop but not an abort, which needs
  // an explicit true.
  host.push(bridge::vpn::kChannel, bridge::vpn::kAbortStart, Answer::null());
  EXPECT_FALSE(runTask(platform.abortStart()));
  host.push(bridge::vpn::kChannel, bridge::vpn::kAbortStart, Answer::value(true));
  EXPECT_TRUE(runTask(platform.abortStart()));
}

// A refusal the host words itself is thrown, with its code and detail kept for the log, whereas an
// unreadable answer just returns from stop without a failure. In both cases quick mode counts as
// still running.
TEST_F(WindowsTunnelPlatformTest, AQuickModeThatCannotBeTurnedOffSaysWhy) {
  installKernel();
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(request(TunnelMethod::quick)));
  // Taken once after the start, so that each failed stop can be shown to leave the endpoint as it
  // was.
  const std::optional<ControlEndpoint> endpoint = quick.active();
  const struct {
    const char* reply;
    QString failure;
  } cases[] = {
      {R"({"ok":false,"code":"restore_failed","detail":"op=lan_apply err=5","port":7890})",
       QStringLiteral("tunnelStartFailed|系统代理没能还原干净。下次打开岫珀会自动接着还；现在上不了网的话，请到「设置 → 网络和 Internet → 代理」里手动关掉代理。|"
                      "fastModeDisable restore_failed op=lan_apply err=5")},
      {R"({"ok":false,"code":"internal","detail":"op=reg_read err=2","port":7890})",
       QStringLiteral("platformCallFailed|后台服务出了个没预料到的问题，详情见诊断日志。|fastModeDisable internal op=reg_read err=2")},
      // No answer the host gave: nothing to tell beyond "not stopped".
      {"not an answer", QStringLiteral("<no failure>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text(c.reply));
    EXPECT_EQ(failureOf(platform.stop(StopReason::user)), c.failure);
    // Quick mode is still on: its port and controller stay in use.
    EXPECT_EQ(platform.quickPort(), 7890);
    EXPECT_EQ(quick.active(), endpoint);
  }
}

TEST_F(WindowsTunnelPlatformTest, ALargeConfigurationCrossesWholeAndKeepsItsPlaceBeforeTheAbort) {
  installKernel();
  // The filler alone is kHeavyThreshold characters and the JSON around it adds 16, which puts the
  // text over the threshold.
  const QString config = QStringLiteral(R"({"outbounds":"%1"})").arg(QString(kHeavyThreshold, u'n'));
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable,
            Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text(R"({"ok":true})"));
  // Neither task is awaited before the other is created, so the abort is requested while the start
  // may still be pending. The host must see enable before disable; the other way round, the abort
  // would find nothing to turn off and the late enable would leave quick mode on.
  auto started = watch(platform.start(request(TunnelMethod::quick, config)));
  auto aborted = watch(platform.abortStart());
  ASSERT_TRUE(vantor::test::spinUntil([&] { return started.isDone() && aborted.isDone(); }));
  started.rethrowIfFailed();
  EXPECT_TRUE(aborted.value());
  // Fatal on purpose, since the lines below index into the list. Exactly two calls also shows that
  // the large text was sent once and whole.
  ASSERT_EQ(host.calls().size(), 2u);
  EXPECT_EQ(host.calls()[0], (FakeHost::Call{bridge::vpn::kChannel, bridge::vpn::kFastModeEnable,
                                             Value(Value::Map{{"config", Value(config.toStdString())}})}));
  EXPECT_EQ(host.calls()[1].method, bridge::vpn::kFastModeDisable);
}

// With no start behind it the platform cannot tell which method is running, so it asks quick and
// then tun, and reports success only if both confirm.
TEST(WindowsTunnelPlatformUnknown, StopOfAnUnknownMethodAsksBoth) {
  struct Case {
    const char* quick;
    Answer tun;
    bool expected;
  };
  const Case cases[] = {
      {R"({"ok":true})", Answer::null(), true},
      {R"({"ok":false,"code":"not_on"})", Answer::value(true), true},
      {"not an answer", Answer::null(), false},
      {R"({"ok":true})", Answer::error("helper_busy"), false},
  };
  for (const Case& c : cases) {
    // Everything is built anew for each case, because a start or adoption would fix the method and
    // the call list must begin empty.
    QTemporaryDir dir;
    FakeClock clock;
    Messenger messenger;
    FakeHost host{messenger, &clock};
    WindowsQuickControl quick{clock};
    WindowsTunnelPlatform platform{messenger.module(), clock, quick, dir.path()};
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text(c.quick));
    host.push(bridge::vpn::kChannel, bridge::vpn::kStop, c.tun);
    EXPECT_EQ(runTask(platform.stop(StopReason::user)), c.expected) << c.quick;
    // Two calls are expected even when quick does not confirm: an unreadable first answer must not
    // keep the tun stop from being sent.
    ASSERT_EQ(host.calls().size(), 2u);
    EXPECT_EQ(host.calls()[0].method, "fastModeDisable");
    EXPECT_EQ(host.calls()[1].method, "stop");
  }
}

// Without a quick start, node and mode changes go to the host. The reply "ok" succeeds and "fail"
// means the kernel refused, while null and "stopped" both mean that no tunnel is running. A
// channel error has an empty message and puts the exception text in the detail.
TEST_F(WindowsTunnelPlatformTest, NodeModeAndReload) {
  struct Case {
    // Kept as a function so that the platform is called after the case's reply has been queued,
    // not while the table is being built.
    std::function<QCoro::Task<void>()> call;
    const char* method;
    Answer reply;
    QString expected;
  };
  const Case cases[] = {
      {[&] { return platform.switchNode(QStringLiteral("HK 01")); }, "switchNode", text("ok"), QStringLiteral("<no failure>")},
      {[&] { return platform.switchNode(QStringLiteral("HK 01")); }, "switchNode", text("fail"),
       QStringLiteral("switchNodeFailed|内核拒绝切到线路: HK 01|<none>")},
      {[&] { return platform.switchNode(QStringLiteral("HK 01")); }, "switchNode", Answer::null(),
       QStringLiteral("platformCallFailed|隧道没在运行，switchNode 没有执行|switchNode → null")},
      {[&] { return platform.setMode(RoutingMode::global); }, "setMode", text("ok"), QStringLiteral("<no failure>")},
      {[&] { return platform.setMode(RoutingMode::global); }, "setMode", text("fail"),
       QStringLiteral("setModeFailed|内核拒绝切到模式: global|<none>")},
      {[&] { return platform.setMode(RoutingMode::rule); }, "setMode", text("stopped"),
       QStringLiteral("platformCallFailed|隧道没在运行，setMode 没有执行|setMode → stopped")},
      {[&] { return platform.setMode(RoutingMode::rule); }, "setMode", Answer::error("internal"),
       QStringLiteral("platformCallFailed||平台调用失败：setMode: PlatformException(internal, null, null)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    host.push(bridge::vpn::kChannel, c.method, c.reply);
    EXPECT_EQ(failureOf(c.call()), c.expected);
  }
  EXPECT_EQ(host.argumentsOf(bridge::vpn::kChannel, bridge::vpn::kSwitchNode).at(0), Value(Value::Map{{"tag", Value("HK 01")}}));
  EXPECT_EQ(host.argumentsOf(bridge::vpn::kChannel, bridge::vpn::kSetMode).at(0), Value(Value::Map{{"mode", Value("global")}}));
  // Checked by exception type, since failureOf turns only VantorFailure into text.
  EXPECT_THROW(runTask(platform.reload("{}")), UnsupportedOperationException);
}

// In quick mode these calls go to the controller instead of the host, so no reply is queued for
// them. The default configuration "{}" names no controller, which makes both fail.
TEST_F(WindowsTunnelPlatformTest, QuickNodeAndModeSayWhatTheControllerSaid) {
  installKernel();
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(request(TunnelMethod::quick)));
  // Started without a controller entry: nothing to talk to.
  EXPECT_EQ(failureOf(platform.switchNode(QStringLiteral("x"))),
            QStringLiteral("switchNodeFailed|快速模式没在运行|quick switchNode"));
  EXPECT_EQ(failureOf(platform.setMode(RoutingMode::rule)), QStringLiteral("setModeFailed|快速模式没在运行|quick setMode"));
}

TEST(WindowsTunnelPlatformDecoding, StatsDetailsAndEnvironment) {
  using P = WindowsTunnelPlatform;
  // Spaces around the numbers are ignored and a negative count becomes 0, so "12, -3" reads as 12
  // and 0.
  EXPECT_EQ(P::decodeStats(Value("12, -3")), (TrafficSample{12, 0}));
  EXPECT_EQ(P::decodeStats(Value(" 7 ,8\n")), (TrafficSample{7, 8}));
  // Exactly two whole numbers in a text value are accepted. One field, three fields, letters, a
  // decimal, null and a bare number give no sample rather than a zero one.
  for (const Value& bad : {Value("12"), Value("a,b"), Value("1,2,3"), Value(), Value(12), Value("1.5,2")}) {
    EXPECT_EQ(P::decodeStats(bad), std::nullopt) << bad.debugText();
  }

  // The state may come as a bare word or inside a JSON object. Unknown words are refused and case
  // counts, so neither "up" nor "Connected" passes.
  EXPECT_EQ(P::decodeTunnelDetail(Value("connecting")), (TunnelStatusDetail{TunnelState::connecting}));
  EXPECT_EQ(P::decodeTunnelDetail(Value(R"({"state":"up"})")), std::nullopt);
  EXPECT_EQ(P::decodeTunnelDetail(Value("Connected")), std::nullopt);
  EXPECT_EQ(P::decodeTunnelDetail(Value(Value::Map{})), std::nullopt);
  // 100000 unclosed brackets have to come back as no detail, not exhaust the stack.
  EXPECT_EQ(P::decodeTunnelDetail(Value(std::string(100000, '['))), std::nullopt);
  // Fields of the wrong type are dropped one by one and do not spoil the rest: "yes" is not a
  // boolean and reads as false, an empty phase counts as none, the entry 1 is skipped, and the app
  // 3 becomes an empty name while its interface stays. With no name to show, the message falls
  // back to the general wording.
  const auto detail = P::decodeTunnelDetail(Value(
      R"({"state":"disconnected","asked":"yes","phase":"","lastExit":"core_crashed","foreignTunnels":[1,{"app":3,"iface":"t0"}]})"));
  ASSERT_TRUE(detail.has_value());
  EXPECT_FALSE(detail->asked);
  EXPECT_EQ(detail->phase, std::nullopt);
  EXPECT_EQ(detail->foreignTunnels, (QList<ForeignTunnel>{{QString(), QStringLiteral("t0")}}));
  ASSERT_TRUE(detail->exitFailure().has_value());
  EXPECT_EQ(detail->exitFailure()->code(), FailureCode::coreCrashed);
  EXPECT_EQ(detail->exitFailure()->detail(), QStringLiteral("helper lastExit core_crashed: "));
  EXPECT_EQ(detail->otherVpnFailure()->message(),
            QStringLiteral("检测到另一个 VPN 的虚拟网卡正在使用，岫珀没法同时连接。请先断开那个 VPN，再连接岫珀。"));

  // Here a missing or mistyped fact stays unknown instead of turning false: the absent tunnel list
  // and the "no" both give nullopt, and only the real boolean is kept. A reply that is not an
  // object gives no facts at all.
  const auto facts = P::decodeNetworkEnvironment(Value(R"({"forwarding":true,"deadSystemProxy":"no","detail":"x"})"));
  ASSERT_TRUE(facts.has_value());
  EXPECT_EQ(facts->foreignTunnels, std::nullopt);
  EXPECT_EQ(facts->forwarding, true);
  EXPECT_EQ(facts->deadSystemProxy, std::nullopt);
  EXPECT_TRUE(facts->detail.isEmpty());
  EXPECT_EQ(P::decodeNetworkEnvironment(Value("[]")), std::nullopt);
}

TEST_F(WindowsTunnelPlatformTest, TrafficOfTheTunMethod) {
  // The two answers are used in the order they were queued. A failed query gives no sample and
  // does not throw.
  host.push(bridge::vpn::kChannel, bridge::vpn::kStats, text(bridge::vpn::EncodeStats({100, 200}).c_str()));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStats, Answer::error("helper_busy"));
  EXPECT_EQ(runTask(platform.trafficRate()), (TrafficSample{100, 200}));
  EXPECT_EQ(runTask(platform.trafficRate()), std::nullopt);
}

// The cause a report carries, as "<code>|<detail>", or "-" for none.
QString causeOf(const std::optional<TunnelStatusReport>& report) {
  // Keeps "no report", where the answer could not be read, apart from "-", where there is a report
  // without a cause. An absent detail reads as empty here, unlike in failureOf.
  if (!report) return QStringLiteral("<no report>");
  if (!report->dropFailure) return QStringLiteral("-");
  return enumName(report->dropFailure->code()) + u'|' + report->dropFailure->detail().value_or(QString());
}

TEST_F(WindowsTunnelPlatformTest, QuickDropsKeepTheirCauseUntilTheNextStart) {
  installKernel();
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(request(TunnelMethod::quick)));
  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":true,"port":7891})")), QStringLiteral("-"));
  EXPECT_EQ(platform.quickPort(), 7891);
  // A port out of range leaves the last good one, 7891, in place, whereas in a start reply it
  // means no port.
  for (const char* reply : {R"({"running":true,"port":70000})", R"({"running":true,"port":1e20})"}) {
    EXPECT_EQ(causeOf(status("fastModeStatus", reply)), QStringLiteral("-")) << reply;
    EXPECT_EQ(platform.quickPort(), 7891) << reply;
  }
  const QString killed = QStringLiteral(
      "coreKilled|quick mode: vantor-core was ended by another program (fastModeStatus exitKind=killed)");
  // The exit kind comes with this reply and not with the next, so the platform has to remember the
  // cause to repeat it.
  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":false,"exitKind":"killed"})")), killed);
  EXPECT_EQ(platform.quickPort(), 0);
  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":false})")), killed);
  // Unreadable answers give no report at all.
  EXPECT_EQ(causeOf(status("fastModeStatus", "[]")), QStringLiteral("<no report>"));
  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"port":1})")), QStringLiteral("<no report>"));

  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform.start(request(TunnelMethod::quick)));
  // The new start has cleared the earlier cause, and the app has not yet seen this run connected,
  // so an unexplained end has nothing to report.
  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":false})")), QStringLiteral("-"));

  EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":true})")), QStringLiteral("-"));
  EXPECT_TRUE(causeOf(status("fastModeStatus", R"({"running":false,"exitKind":"crashed"})")).startsWith(u"coreCrashed|"));
}

// The cause depends on the exit kind, on whether a status had shown the mode running, and on
// whether the app asked for a stop. A requested stop silences even "killed", and an unexplained
// end counts as a failure only after the mode was seen running.
TEST_F(WindowsTunnelPlatformTest, QuickDropAttribution) {
  installKernel();
  struct Case {
    const char* name;
    bool connectedFirst;
    bool stopFirst;
    const char* down;
    QString cause;
  };
  const Case cases[] = {
      {"asked after connected", true, false, R"({"running":false,"exitKind":"asked"})", QStringLiteral("-")},
      {"asked before connected", false, false, R"({"running":false,"exitKind":"asked"})",
       QStringLiteral("cancelled|quick mode: stopped from outside before the app saw it connected "
                      "(fastModeStatus exitKind=asked)")},
      {"unexplained after connected", true, false, R"({"running":false})",
       QStringLiteral("helperExitedUnexpectedly|quick mode: vantor-core exited while connected "
                      "(fastModeStatus running=false, no stop requested)")},
      {"unknown exit kind after connected", true, false, R"({"running":false,"exitKind":"other"})",
       QStringLiteral("helperExitedUnexpectedly|quick mode: vantor-core exited while connected "
                      "(fastModeStatus running=false, no stop requested)")},
      {"unexplained before connected", false, false, R"({"running":false})", QStringLiteral("-")},
      {"after stop", true, true, R"({"running":false,"exitKind":"killed"})", QStringLiteral("-")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable,
              Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
    // Starting again on the same platform clears the previous case's cause and its record of
    // having been connected or stopped.
    runTask(platform.start(request(TunnelMethod::quick)));
    if (c.connectedFirst) {
      EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":true,"port":7890})")), QStringLiteral("-"));
    }
    if (c.stopFirst) {
      // The unreadable answer leaves quick mode active, so the next query still asks
      // fastModeStatus, yet the request to stop is remembered.
      host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeDisable, text("not an answer"));
      runTask(platform.stop(StopReason::user));
    }
    EXPECT_EQ(causeOf(status("fastModeStatus", c.down)), c.cause);
    // A later down report keeps the cause.
    EXPECT_EQ(causeOf(status("fastModeStatus", R"({"running":false})")), c.cause);
  }
}

// As with quick mode, but the helper's lastExit supplies the cause and is believed even if the
// tunnel was never seen connected. Without it, an end after connecting is reported as unexpected.
TEST_F(WindowsTunnelPlatformTest, TunDropAttribution) {
  struct Case {
    const char* name;
    bool connectedFirst;
    bool stopFirst;
    const char* down;
    QString cause;
  };
  const Case cases[] = {
      {"asked after connected", true, false, R"({"state":"disconnected","asked":true})", QStringLiteral("-")},
      {"asked before connected", false, false, R"({"state":"disconnected","asked":true})", QStringLiteral("cancelled|")},
      {"after stop", true, true, R"({"state":"disconnected","lastExit":"core_crashed"})", QStringLiteral("-")},
      {"unexplained after connected", true, false, "disconnected",
       QStringLiteral("helperExitedUnexpectedly|tun: VantorHelper reports the tunnel stopped while connected (no stop requested)")},
      {"last exit after connected", true, false, R"({"state":"disconnected","lastExit":"tun_create_stuck","lastExitMsg":"m"})",
       QStringLiteral("tunCreateStuck|helper lastExit tun_create_stuck: m")},
      {"last exit before connected", false, false, R"({"state":"disconnected","lastExit":"core_killed"})",
       QStringLiteral("coreKilled|helper lastExit core_killed: ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.push(bridge::vpn::kChannel, bridge::vpn::kNetworkEnvironment, text("{}"));
    host.push(bridge::vpn::kChannel, bridge::vpn::kStart, Answer::value(true));
    runTask(platform.start(request(TunnelMethod::tun)));
    // Connecting must not count as connected; otherwise the "asked before connected" case would
    // lose its cancelled cause.
    EXPECT_EQ(causeOf(status("status", R"({"state":"connecting","phase":"create-adapter"})")), QStringLiteral("-"));
    if (c.connectedFirst) {
      EXPECT_EQ(causeOf(status("status", "connected")), QStringLiteral("-"));
    }
    if (c.stopFirst) {
      host.push(bridge::vpn::kChannel, bridge::vpn::kStop, Answer::null());
      runTask(platform.stop(StopReason::user));
    }
    const QString cause = causeOf(status("status", c.down));
    EXPECT_TRUE(cause.startsWith(c.cause)) << cause.toStdString();
  }
  // A foreign tunnel is reported while still connecting, in otherVpnFailure, without waiting for
  // the start to fail.
  const auto connecting = status("status", R"({"state":"connecting","phase":"create-adapter","foreignTunnels":[{"app":"OPPO","iface":"o"}]})");
  ASSERT_TRUE(connecting.has_value());
  EXPECT_EQ(connecting->phase, QStringLiteral("create-adapter"));
  ASSERT_TRUE(connecting->otherVpnFailure);
  EXPECT_EQ(connecting->otherVpnFailure->code(), FailureCode::otherVpnActive);
}

// A platform that has started nothing asks the host what is running and takes over that method, so
// later calls go to the right place. A default QuickStatusReply reads as not running, which leaves
// the tun status to decide.
TEST_F(WindowsTunnelPlatformTest, AfterARestartTheStatusAdoptsTheRunningMethod) {
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeStatus, Answer::of(bridge::vpn::QuickStatusReply{}));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, text("connected"));
  const auto report = runTask(platform.queryStatus());
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->state, TunnelState::connected);
  EXPECT_EQ(platform.activeMethod(), TunnelMethod::tun);

  // A second platform on the same host stands for the restarted app. Only the quick answer is
  // queued, because a running quick mode settles the question, and its port is adopted as well.
  WindowsTunnelPlatform restarted{messenger.module(), clock, quick, appDir.path()};
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeStatus, Answer::of(bridge::vpn::QuickStatusReply{true, 7890, true, ""}));
  EXPECT_EQ(runTask(restarted.queryStatus())->state, TunnelState::connected);
  EXPECT_EQ(restarted.activeMethod(), TunnelMethod::quick);
  EXPECT_EQ(restarted.quickPort(), 7890);

  // Neither answers running: nothing is adopted.
  WindowsTunnelPlatform idle{messenger.module(), clock, quick, appDir.path()};
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeStatus, Answer::of(bridge::vpn::QuickStatusReply{}));
  host.push(bridge::vpn::kChannel, bridge::vpn::kStatus, text("disconnected"));
  EXPECT_EQ(runTask(idle.queryStatus())->state, TunnelState::disconnected);
  EXPECT_EQ(idle.activeMethod(), std::nullopt);
}

}  // namespace
