/*
 * Runs single-node retests through CoreCli with a real child process as the kernel, and checks the
 * reply. A measured node gives a delay of zero or more and an empty code; otherwise the delay is
 * -1 and the code or message says why. Environment variables set before a run steer how the kernel
 * behaves. The tests also cover the deadline and cancelling, after which no child process may
 * remain.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kernel_fixture.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/desktop_retest_one.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/run_task.h"

namespace vantor::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The config is optional because an absent one and an empty one are separate inputs; both end in
// NO_CONFIG.
RetestOneRequest request(const QString& tag, std::optional<QByteArray> config) {
  RetestOneRequest r;
  r.tag = tag;
  r.configJson = std::move(config);
  return r;
}

class RetestOneTest : public ::testing::Test {
 protected:
  // Lies inside the temporary folder, so a test's cached data goes away with its fixture.
  QString cache() const { return m_dir.filePath(QStringLiteral("cache")); }
  static QByteArray config(const Json& outbounds) { return QByteArray::fromStdString(Json{{"outbounds", outbounds}}.dump()); }
  static Json socks(const std::string& name, quint16 port) {
    return Json{{"name", name}, {"type", "socks"}, {"server", "127.0.0.1"}, {"server_port", port}};
  }

  QTemporaryDir m_dir;
  QtClock m_clock;
  LoopbackHttpServer m_http;
};

TEST_F(RetestOneTest, AnswersWithTheNodesDelayOrWhyThereIsNone) {
  MicrosocksProcess proxy;
  ASSERT_TRUE(proxy.isReady());
  // The measured address is the loopback HTTP server, so the good node needs no outside network.
  ScopedEnv env(EnvValues{
      {"STANDIN_CORE_URLTEST_URL", QStringLiteral("http://127.0.0.1:%1/").arg(m_http.port()).toUtf8()},
      {"STANDIN_CORE_URLTEST_TIMEOUT_MS", "2000"}});
  const QByteArray nodes = config(Json::array(
      {socks("good", proxy.port()), Json{{"name", "vm"}, {"type", "vmess"}, {"server", "v.example"}, {"server_port", 1}}}));
  CoreCli cli(fixedLocator(standInKernel()), cache(), m_clock);
  DesktopRetestOne retest(cli, m_clock);

  const RetestOneReply good = runTask(retest.run(request(QStringLiteral("good"), nodes)));
  // Zero is a valid delay, since a loopback answer can take less than a millisecond; -1 is kept
  // for failures.
  EXPECT_GE(good.ms, 0);
  EXPECT_EQ(good.code, QString());
  EXPECT_EQ(runTask(retest.run(request(QStringLiteral("vm"), nodes))),
            (RetestOneReply{-1, QStringLiteral("unsupported outbound type: vmess")}));
  EXPECT_EQ(runTask(retest.run(request(QStringLiteral("good"), std::nullopt))),
            (RetestOneReply{-1, QStringLiteral("NO_CONFIG")}));
  EXPECT_EQ(runTask(retest.run(request(QStringLiteral("good"), QByteArray()))),
            (RetestOneReply{-1, QStringLiteral("NO_CONFIG")}));

  // The earlier variables remain in force, so the exit setting is the one change from the run that
  // succeeded above.
  ScopedEnv silent(EnvValues{{"STANDIN_CORE_EXIT", "0"}});
  EXPECT_EQ(runTask(retest.run(request(QStringLiteral("good"), nodes))),
            (RetestOneReply{-1, QStringLiteral("NO_OUTPUT")}));
}

TEST_F(RetestOneTest, AMissingOrBrokenKernelIsNamed) {
  CoreCli none(fixedLocator(std::nullopt), cache(), m_clock);
  DesktopRetestOne withoutKernel(none, m_clock);
  EXPECT_EQ(runTask(withoutKernel.run(request(QStringLiteral("a"), "{}"))),
            (RetestOneReply{-1, QStringLiteral("NO_CORE")}));

  // Here a path is found but no file is there, which gives START_FAILED; finding no path at all
  // gives NO_CORE.
  CoreCli broken(fixedLocator(m_dir.filePath(QStringLiteral("absent"))), cache(), m_clock);
  DesktopRetestOne withBrokenKernel(broken, m_clock);
  EXPECT_EQ(runTask(withBrokenKernel.run(request(QStringLiteral("a"), "{}"))),
            (RetestOneReply{-1, QStringLiteral("START_FAILED")}));
}

TEST_F(RetestOneTest, AKernelSilentForFiftySecondsIsStopped) {
  // The deadline runs on this clock, so fifty seconds pass at once although the kernel is a real
  // process.
  FakeClock fake;
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  CoreCli cli(fixedLocator(standInKernel()), cache(), fake);
  DesktopRetestOne retest(cli, fake);
  auto reply = watch(retest.run(request(QStringLiteral("a"), config(Json::array({socks("a", 1)})))));
  // The run's own two-minute limit and the fifty-second wait.
  ASSERT_TRUE(pumpUntil([&] { return fake.activeTimerCount() == 2; }));
  // Starts once both timers are armed, as a timer set later would count from a later moment. 49 s
  // must leave the run open and one more second must end it.
  fake.advance(49s);
  EXPECT_FALSE(reply.isDone());
  fake.advance(1s);
  // Advancing the clock only makes the timer due; the reply still needs the event loop to turn.
  ASSERT_TRUE(pumpUntil([&] { return reply.isDone(); }));
  EXPECT_EQ(reply.value(), (RetestOneReply{-1, QStringLiteral("APP_TIMEOUT")}));
  // The reply alone does not prove the kernel was stopped, so the child process has to vanish too.
  EXPECT_TRUE(pumpUntil([] { return childKernelPids().isEmpty(); }));
}

TEST_F(RetestOneTest, CancellingWhileTheKernelStartsAnswersCancelled) {
  ScopedEnv hang(EnvValues{{"STANDIN_CORE_HANG", "1"}});
  CoreCli cli(fixedLocator(standInKernel()), cache(), m_clock);
  DesktopRetestOne retest(cli, m_clock);
  auto reply = watch(retest.run(request(QStringLiteral("a"), config(Json::array({socks("a", 1)})))));
  // Called straight after run, with no wait for a child, so the cancel can land while the start is
  // still under way.
  runTask(retest.cancel());
  ASSERT_TRUE(pumpUntil([&] { return reply.isDone(); }));
  EXPECT_EQ(reply.value(), (RetestOneReply{-1, QStringLiteral("CANCELLED")}));
  EXPECT_TRUE(pumpUntil([] { return childKernelPids().isEmpty(); }));

  // Cancelling a run that waits for its kernel ends it too.
  auto waiting = watch(retest.run(request(QStringLiteral("a"), config(Json::array({socks("a", 1)})))));
  // Waiting for the child makes this cancel meet a started kernel. The count of one relies on the
  // first run's child being gone, which was awaited above.
  ASSERT_TRUE(pumpUntil([] { return childKernelPids().size() == 1; }));
  runTask(retest.cancel());
  ASSERT_TRUE(pumpUntil([&] { return waiting.isDone(); }));
  EXPECT_EQ(waiting.value(), (RetestOneReply{-1, QStringLiteral("CANCELLED")}));
  EXPECT_TRUE(pumpUntil([] { return childKernelPids().isEmpty(); }));
}

}  // namespace
}  // namespace vantor::test
