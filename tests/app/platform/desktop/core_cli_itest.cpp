#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "core/contracts/kernel_call_exception.h"
#include "kernel_fixture.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"
#include "support/failure_of.h"
#include "support/held_workers.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/run_task.h"

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Parsing and starting a URL test must both give this exact sentence when no kernel is found.
const QString kMissingCore = QStringLiteral("找不到内核程序，请重新运行一次岫珀安装程序。");

class CoreCliTest : public ::testing::Test {
 protected:
  // Passing std::nullopt plays an installation without a kernel. The cache folder is only named
  // here, not made.
  std::unique_ptr<CoreCli> cli(std::optional<QString> kernel = standInKernel(), CoreCliLimits limits = {}) {
    return std::make_unique<CoreCli>(fixedLocator(std::move(kernel)), m_dir.filePath(QStringLiteral("cache")), m_clock,
                                     limits);
  }

  // Runs a parse call that must fail and returns its failure.
  static KernelCallException parseFailure(CoreCli& cli, const QString& input = QStringLiteral("socks5://h:1\n")) {
    // value() counts on the call having failed with this exception, so the helper fits only calls
    // that cannot succeed.
    return failureOf<KernelCallException>(cli.parseSubscription(input), 15000).value();
  }

  QTemporaryDir m_dir;
  QtClock m_clock;
};

// The same lack is reported in three ways: parsing and importing throw KernelCallException,
// starting a URL test throws CoreCliException with its flag set, and the time probe throws nothing
// but answers with JSON.
TEST_F(CoreCliTest, WithoutAKernelEveryJobSaysSo) {
  auto c = cli(std::nullopt);
  const KernelCallException parse = parseFailure(*c);
  EXPECT_EQ(parse.message(), kMissingCore);
  // No start was attempted, so there is no system error to attach; AKernelThatCannotStartIsNamed
  // shows the case that has one.
  EXPECT_FALSE(parse.detail().has_value());
  EXPECT_FALSE(parse.panic());
  EXPECT_THROW(runTask(c->importConfigWithWarnings(QStringLiteral("proxies: []"))), KernelCallException);

  const auto start = failureOf<CoreCliException>(c->startUrlTest("{}", std::nullopt));
  ASSERT_TRUE(start);
  EXPECT_TRUE(start->missingCore());
  EXPECT_EQ(start->toString(),
            QStringLiteral("CoreCliException(") + kMissingCore + QStringLiteral(", missingCore: true)"));
  EXPECT_EQ(runTask(c->ntpProbe(QString(), 3s)), QStringLiteral(R"({"ok":false,"err":"core missing"})"));
}

TEST_F(CoreCliTest, ParseAndImportReturnTheKernelsOutputAsPrinted) {
  auto c = cli();
  const QString out = runTask(c->parseSubscription(
      QStringLiteral("socks5://user:pw@10.0.0.1:1080#香港 01\ntrojan://secret@t.example.com:443#东京\n")));
  EXPECT_TRUE(out.endsWith(u'\n'));  // not trimmed
  const Json nodes = Json::parse(out.toStdString());
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["name"], "香港 01");
  EXPECT_EQ(nodes[1]["type"], "trojan");

  const Json imported = Json::parse(runTask(c->importConfigWithWarnings(QStringLiteral(
                                                "proxies:\n  - {name: a, type: socks5, server: 10.0.0.2, port: 1080}\n")))
                                        .toStdString());
  // The import's answer wraps the configuration under "config" and puts the warnings beside it, so
  // a caller has to unwrap it.
  EXPECT_EQ(imported["config"]["outbounds"][0]["name"], "a");
  EXPECT_TRUE(imported["warnings"].is_array());
}

TEST_F(CoreCliTest, LargeInputIsWrittenWhileOutputIsRead) {
  // Megabytes each way: a call that wrote everything before reading would
  // stall on full pipes. The input's conversion is a worker's: with every
  // worker taken, the call waits for one while the loop goes idle.
  QString links;
  for (int i = 0; i < 20000; ++i) links += QStringLiteral("socks5://user:pw@10.0.%1.%2:1080#node-%3\n").arg(i / 250).arg(i % 250).arg(i);
  auto c = cli();
  // The workers have to be taken before the call is made, or a free one could start the conversion
  // at once.
  HeldWorkers held;
  ASSERT_TRUE(held.holding());
  auto parsing = watch(c->parseSubscription(links));
  drainPostedWork();
  EXPECT_FALSE(parsing.isDone());
  EXPECT_TRUE(childKernelPids().isEmpty()) << "converted on the loop";
  held.release();
  ASSERT_TRUE(spinUntil([&parsing] { return parsing.isDone(); }, 60000));
  const Json nodes = Json::parse(parsing.value().toStdString());
  EXPECT_EQ(nodes.size(), 20000u);
}

// One row: the variables the kernel runs with and the exact failure they must lead to.
struct FailureCase {
  const char* what;
  EnvValues knobs;
  QString message;
  bool panic;
};

// Exit code 1 passes the kernel's own trimmed words on without a prefix. Other codes and signals
// get a prefix with their number, followed by the first line of standard error if there is one.
TEST_F(CoreCliTest, FailedParseCallsGiveTheirExactTexts) {
  // The two lengths sit on either side of the cut: 250 characters become 200 and an ellipsis,
  // while exactly 200 stay untouched.
  const QString x250(250, u'x');
  const QString y200(200, u'y');
  const std::vector<FailureCase> cases{
      {"exit 1: trimmed standard error", {{"STANDIN_CORE_EXIT", "1"}, {"STANDIN_CORE_STDERR", "  节点解析失败：第 3 行  \n"}},
       QStringLiteral("节点解析失败：第 3 行"), false},
      {"exit 1 with the panic marker", {{"STANDIN_CORE_PANIC", "1"}},
       QStringLiteral("panic: 内部错误(已兜底)：STANDIN_CORE_PANIC"), true},
      {"exit 3: first of two lines", {{"STANDIN_CORE_EXIT", "3"}, {"STANDIN_CORE_STDERR", "first line\nsecond line"}},
       QStringLiteral("内核调用失败（退出码 3）：first line"), false},
      {"exit 3 without standard error", {{"STANDIN_CORE_EXIT", "3"}}, QStringLiteral("内核调用失败（退出码 3）"), false},
      {"exit 3: a 250-character line is cut", {{"STANDIN_CORE_EXIT", "3"}, {"STANDIN_CORE_STDERR", x250.toUtf8()}},
       QStringLiteral("内核调用失败（退出码 3）：") + x250.left(200) + QStringLiteral("…"), false},
      {"exit 3: a 200-character line stays whole", {{"STANDIN_CORE_EXIT", "3"}, {"STANDIN_CORE_STDERR", y200.toUtf8()}},
       QStringLiteral("内核调用失败（退出码 3）：") + y200, false},
      {"a signal", {{"STANDIN_CORE_SIGNAL", "15"}}, QStringLiteral("内核调用失败：vantor-core 被系统终止（信号 15）"), false},
      {"a signal after a line", {{"STANDIN_CORE_STDERR", "going down"}, {"STANDIN_CORE_SIGNAL", "2"}},
       QStringLiteral("内核调用失败：vantor-core 被系统终止（信号 2）：going down"), false},
      {"a quoted share link loses its password",
       {{"STANDIN_CORE_EXIT", "1"}, {"STANDIN_CORE_STDERR", "bad link trojan://hunter2@t.example.com:443#东京"}},
       QStringLiteral("bad link trojan://〈已隐去〉#东京"), false},
  };
  auto c = cli();
  for (const FailureCase& fc : cases) {
    SCOPED_TRACE(fc.what);
    // Lives for one pass only. The case without standard error follows one that sets it, and would
    // fail if that variable were still there.
    ScopedEnv knobs(fc.knobs);
    const KernelCallException e = parseFailure(*c);
    EXPECT_EQ(e.message(), fc.message);
    EXPECT_EQ(e.panic(), fc.panic);
    EXPECT_FALSE(e.detail().has_value());
  }
}

// The file is created without execute permission, so the kernel is found but the system refuses to
// run it.
TEST_F(CoreCliTest, AKernelThatCannotStartIsNamed) {
  const QString notExecutable = m_dir.filePath(QStringLiteral("not-a-kernel"));
  QFile file(notExecutable);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  auto c = cli(notExecutable);
  const KernelCallException e = parseFailure(*c);
  EXPECT_EQ(e.message(), QStringLiteral("内核调用失败：起不来 not-a-kernel，请重新安装岫珀"));
  ASSERT_TRUE(e.detail().has_value());
  EXPECT_TRUE(e.detail()->startsWith(QStringLiteral("起不来 not-a-kernel："))) << e.detail()->toStdString();
  // The system's reason has no fixed wording, so the test only asks that something follows the
  // prefix.
  EXPECT_GT(e.detail()->size(), QStringLiteral("起不来 not-a-kernel：").size());
  EXPECT_FALSE(e.panic());
}

TEST_F(CoreCliTest, AHangingParseIsKilledAtItsLimit) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  // The first limit is the one for parsing, cut to a second because this test waits on the real
  // clock.
  auto c = cli(standInKernel(), CoreCliLimits{1s, 120s});
  const KernelCallException e = parseFailure(*c);
  EXPECT_EQ(e.message(), QStringLiteral("内核调用失败：1 秒没有解析完，已停止"));
  EXPECT_FALSE(e.panic());
  // Checked without waiting: by the time the failure is reported, the killed child has gone too.
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(CoreCliTest, TheDefaultLimitIsSixtySeconds) {
  FakeClock fake;
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  CoreCli c(fixedLocator(standInKernel()), m_dir.filePath(QStringLiteral("cache")), fake);
  auto call = watch(c.parseSubscription(QStringLiteral("x")));
  // Advancing before the limit's timer is armed would move the clock without bringing the limit
  // any nearer.
  ASSERT_TRUE(pumpUntil([&] { return fake.activeTimerCount() == 1; }));
  // 59 s and then 1 s pin the limit from both sides; a single jump of 60 s would also pass with a
  // shorter one.
  fake.advance(59s);
  EXPECT_FALSE(call.isDone());
  fake.advance(1s);
  ASSERT_TRUE(pumpUntil([&] { return call.isDone(); }));
  const auto stopped = failureOf<KernelCallException>([&] { call.rethrowIfFailed(); });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->message(), QStringLiteral("内核调用失败：60 秒没有解析完，已停止"));
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(CoreCliTest, DestroyingTheOwnerKillsItsKernels) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  auto c = cli();
  auto parse = watch(c->parseSubscription(QStringLiteral("x")));
  auto ntp = watch(c->ntpProbe(QString(), 1s));
  // Both kernels must be running before the owner goes, or there would be nothing to kill.
  ASSERT_TRUE(pumpUntil([] { return childKernelPids().size() == 2; }));
  c.reset();
  // Calls left behind by their owner still complete: the parse fails, and the probe answers with
  // the kill signal as a negative exit code, -9.
  ASSERT_TRUE(pumpUntil([&] { return parse.isDone() && ntp.isDone(); }));
  EXPECT_TRUE(parse.failed());
  EXPECT_EQ(ntp.value(), QStringLiteral(R"({"ok":false,"err":"exit -9"})"));
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(CoreCliTest, NtpProbeReturnsTheKernelsJsonLine) {
  SntpResponder sntp(2.5);
  auto c = cli();
  QElapsedTimer run;
  run.start();
  // The probe ends on the answer; the kernel's limit only bounds a failure.
  const QString line = runTask(c->ntpProbe(QStringLiteral("127.0.0.1:%1").arg(sntp.port()), 60s), 90000);
  // Taken around the whole run of the kernel, so it is at least the network round trip. A run of
  // 0.4 s allows an answer within 0.202 s of 2.5.
  const double roundTripBound = run.elapsed() / 1000.0;
  // The stand-in prints a progress line first; only the JSON line comes back.
  const Json answer = Json::parse(line.toStdString(), nullptr, false);
  // Parsing was told not to throw, so a line that is no JSON fails here and is printed.
  ASSERT_TRUE(answer.is_object()) << line.toStdString();
  EXPECT_EQ(answer.value("ok", false), true);
  // Stamped inside the round trip: off by at most half of it, however slow the machine.
  EXPECT_NEAR(answer.value("seconds", 0.0), 2.5, roundTripBound / 2 + 0.002);
  EXPECT_GE(sntp.requests(), 1);
}

TEST_F(CoreCliTest, NtpProbeArgumentsAndExitCodes) {
  // A kernel that prints its arguments as its answer.
  const QString echo = writeScriptKernel(m_dir.path(), QStringLiteral("echo-core"), "printf 'progress\\n'; printf '%s|' \"$@\"");
  // The shell's printf repeats its format for each argument, so every one ends in a bar and an
  // extra or empty argument would show.
  auto c = cli(echo);
  // The kernel takes whole seconds: 200 ms is rounded up to 1, as rounding down would leave it no
  // time at all.
  EXPECT_EQ(runTask(c->ntpProbe(QString(), 200ms)), QStringLiteral("-ntp|-ntp-timeout-sec|1|"));
  // A server list of blanks counts as none, so the switch for servers is left out.
  EXPECT_EQ(runTask(c->ntpProbe(QStringLiteral("   "), 3s)), QStringLiteral("-ntp|-ntp-timeout-sec|3|"));
  // 90 s is capped at 60.
  EXPECT_EQ(runTask(c->ntpProbe(QStringLiteral("a.example,b.example:123"), 90s)),
            QStringLiteral("-ntp|-ntp-servers|a.example,b.example:123|-ntp-timeout-sec|60|"));

  auto standIn = cli();
  ScopedEnv exit2(EnvValues{{"STANDIN_CORE_EXIT", "2"}, {"STANDIN_CORE_SWITCH_ONLY", "-ntp"}});
  EXPECT_EQ(runTask(standIn->ntpProbe(QString(), 1s)), QStringLiteral(R"({"ok":false,"err":"exit 2"})"));
}

TEST_F(CoreCliTest, NtpProbeGivesUpThreeSecondsAfterItsTimeOut) {
  FakeClock fake;
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}, {"STANDIN_CORE_SWITCH_ONLY", "-ntp"}});
  CoreCli c(fixedLocator(standInKernel()), m_dir.filePath(QStringLiteral("cache")), fake);
  auto probe = watch(c.ntpProbe(QStringLiteral("127.0.0.1:9"), 1500ms));
  ASSERT_TRUE(pumpUntil([&] { return fake.activeTimerCount() == 1; }));
  // Without the rounding the limit would be 4500 ms, and the probe would already have ended here.
  fake.advance(4999ms);  // 2 s (rounded up) + 3 s
  EXPECT_FALSE(probe.isDone());
  fake.advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return probe.isDone(); }));
  // Being stopped by the limit has a text of its own, unlike the exit -9 reported when the owner
  // goes.
  EXPECT_EQ(probe.value(), QStringLiteral(R"({"ok":false,"err":"ntp probe timed out"})"));
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(CoreCliTest, NtpProbeThatCannotStartReportsTheError) {
  // The locator does return a path, so this is a failed start and not the "core missing" answer.
  auto c = cli(m_dir.filePath(QStringLiteral("absent-core")));
  const Json answer = Json::parse(runTask(c->ntpProbe(QString(), 1s)).toStdString());
  // The defaults are the wrong answers, so a missing key fails the check as well.
  EXPECT_EQ(answer.value("ok", true), false);
  EXPECT_FALSE(answer.value("err", "").empty());
}

}  // namespace
}  // namespace vantor::test
