/*
 * Drives a HelperTransportAdapter through real Unix sockets while the service manager, tray, log
 * and clock around it are fakes. Calls pass through a fake pipe layer, which counts opens and can
 * make them fail, to a TestServer running in the same process. Tests steer the adapter from
 * outside by changing the service record, the server's replies, the pipe's fault plan or the quit
 * gate. They then judge the returned outcome together with the side effects: verbs the server
 * heard, log lines written and texts shown in the tray.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QTemporaryDir>

#include <atomic>
#include <future>
#include <thread>

#include "helper_server_fixture.h"
#include "host/bridge/helper_transport.h"
#include "host/common/quit_gate.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/fake/fake_pipe.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/unix_pipe_transport.h"

using vantor::CallOutcomeKind;
using vantor::HelperTransportAdapter;
using vantor::test::cmdOf;
using vantor::test::drain;
using vantor::test::TestServer;
using vantor::test::writeAll;

namespace {

// The last part of this name equals the file name of the socket TestServer accepts on,
// "Vantor-helper"; if they differed, opens would find no server.
constexpr char16_t kPipe[] = u"\\\\.\\pipe\\Vantor-helper";
constexpr char16_t kService[] = u"VantorHelper";

// Answers every verb with ok, the verb as data and the given extra members.
TestServer::Handler replyWith(std::string extra = ",\"proto\":2,\"helper\":\"5\"") {
  // Captures a copy of the text, because the handler runs on after replyWith has returned.
  return [extra](int fd, const std::string& line) {
    // The extra text follows the data member directly, so it has to bring its own leading comma:
    // for a status request and ",\"proto\":2" the reply ends in "data":"status","proto":2}.
    writeAll(fd, "{\"ok\":true,\"status\":\"running\",\"data\":\"" + cmdOf(line) + "\"" + extra + "}\n");
  };
}

// Holds what the adapter and the test share. Adapters and servers are locals of the test body, so
// they are gone before these members are destroyed, and a hook that captures the fixture stays
// valid while they run.
class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // directory for its socket.
    ASSERT_TRUE(m_dir.isValid());
    // The fake wraps the real socket transport: opens go through to the socket unless the plan
    // makes them fail, and the plan counts them either way.
    transport = std::make_shared<vantor::os::FakePipeTransport>(
        std::make_shared<vantor::os::UnixPipeTransport>(m_dir.path().toStdString()));
    // TestServer lives in this process, so the record must name our own pid, and the system uid
    // below must be our own. Otherwise the identity check would refuse the server before a request
    // is written.
    serviceManager->record = {true, true, 0, true, 4, static_cast<std::uint32_t>(::getpid()), true, "LocalSystem"};
    serviceManager->systemUid = ::getuid();
    // The identity check after a successful open queries the service as well, so this counter
    // equals the number of probes only where no pipe opens.
    serviceManager->onQuery = [this] { ++serviceQueries; };
    transport->setClock(fakes.clock.get());
  }
  std::string dir() const { return m_dir.path().toStdString(); }
  // Takes the transport, timing and tray as they are at this moment, so a test that replaces one
  // of them must do so before calling this. The service record, the fault plan and the gate are
  // shared objects, and changes to them still reach an existing adapter.
  std::unique_ptr<HelperTransportAdapter> adapter() {
    vantor::os::HostServices s = fakes.services();
    s.pipeTransport = transport;
    s.serviceManager = serviceManager;
    s.timing = timing;
    return std::make_unique<HelperTransportAdapter>(kPipe, kService, s, gate);
  }
  // Matches only the beginning of a line, after the fixed "[vantor] " tag. The lines come back
  // whole, with tag and line end, which is why the exact comparisons include both.
  std::vector<std::string> logLines(const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& line : fakes.logSink->lines()) {
      if (line.starts_with("[vantor] " + start)) out.push_back(line);
    }
    return out;
  }
  // Takes a snapshot of what the server has read so far without waiting, so use it after a
  // blocking Call has returned.
  std::vector<std::string> verbsSeen(TestServer& server) {
    std::vector<std::string> verbs;
    for (const std::string& line : server.lines()) verbs.push_back(cmdOf(line));
    return verbs;
  }

  QTemporaryDir m_dir;
  vantor::os::FakeHostServices fakes;
  std::shared_ptr<vantor::os::FakePipeTransport> transport;
  std::shared_ptr<vantor::os::FakeServiceManager> serviceManager = std::make_shared<vantor::os::FakeServiceManager>();
  std::atomic<int> serviceQueries{0};
  vantor::os::TimingPolicy timing = vantor::test::realClockTiming();
  // Kept here so that a test can announce the end of the session after the adapter exists.
  vantor::host::QuitGate gate;
};

// A failed version question must not block a start. The start's own reply carries proto and
// helper, and that is enough to fill the remembered version, so the second start adds one line
// instead of two: version, start, start.
TEST_F(AdapterTest, StartAsksTheVersionFirstAndIsSentEvenWhenThatFails) {
  TestServer server(dir(), [](int fd, const std::string& line) {
    // For version nothing is written, so that connection ends without a reply line and the
    // question counts as failed.
    if (cmdOf(line) != "version") writeAll(fd, "{\"ok\":true,\"status\":\"starting\",\"proto\":2,\"helper\":\"5\"}\n");
  });
  auto a = adapter();
  const vantor::HelperCallResult r = a->Call("start", "{\"outbounds\":[]}", "", 160000);
  EXPECT_EQ(r.kind, CallOutcomeKind::Answered);
  EXPECT_EQ(verbsSeen(server), (std::vector<std::string>{"version", "start"}));
  EXPECT_TRUE(a->rememberedVersion().known);
  // The version is known now: the next start goes straight out.
  a->Call("start", "{}", "", 160000);
  EXPECT_EQ(verbsSeen(server).size(), 3u);
}

// A version counts as known only if the reply names the helper; a proto alone does not do. The
// version reply here lacks the name too, and the start is still sent, since an unknown version is
// no ground for refusal.
TEST_F(AdapterTest, AReplyWithoutHelperMakesTheNextStartAskAgain) {
  TestServer server(dir(), replyWith(",\"proto\":2"));
  auto a = adapter();
  a->Call("status", "", "", 8000);
  EXPECT_FALSE(a->rememberedVersion().known);
  a->Call("start", "{}", "", 160000);
  EXPECT_EQ(verbsSeen(server), (std::vector<std::string>{"status", "version", "start"}));
}

// Helper 3 is below the oldest usable one. The refusal rests on the version reply, so the start
// itself does not reach the server, and the log states both numbers.
TEST_F(AdapterTest, TooOldHelperIsRefusedBeforeStart) {
  TestServer server(dir(), replyWith(",\"proto\":2,\"helper\":\"3\""));
  auto a = adapter();
  const vantor::HelperCallResult r = a->Call("start", "{}", "", 160000);
  EXPECT_EQ(r.failureCode, "helper_too_old");
  EXPECT_EQ(verbsSeen(server), std::vector<std::string>{"version"});
  EXPECT_EQ(logLines("★没发 start:后台小助手是旧版(它报版本 3、协议 2").size(), 1u);
}

// The gate stops starts but lets a status through. The in-flight count must be back at zero after
// the refusal, or the adapter would go on reporting a start that does not exist.
TEST_F(AdapterTest, StartWhileQuittingIsRefused) {
  TestServer server(dir(), replyWith());
  auto a = adapter();
  gate.OnSessionEnd();
  const vantor::HelperCallResult r = a->Call("start", "{}", "", 160000);
  EXPECT_EQ(r.kind, CallOutcomeKind::NoAnswer);
  EXPECT_EQ(r.failureCode, "app_quitting");
  EXPECT_EQ(r.failureMessage, "App 正在退出,这次指令没有发出去。");
  EXPECT_EQ(a->startsInFlight(), 0);
  EXPECT_EQ(a->Call("status", "", "", 8000).kind, CallOutcomeKind::Answered);  // other verbs still go
}

TEST_F(AdapterTest, AfterShutdownNothingTouchesThePipe) {
  TestServer server(dir(), replyWith());
  auto a = adapter();
  a->Shutdown();
  for (const char* verb : {"status", "stop", "start"}) {
    const vantor::HelperCallResult r = a->Call(verb, verb == std::string("start") ? "{}" : "", "", 8000);
    EXPECT_EQ(r.failureCode, "app_quitting") << verb;
  }
  // No open at all shows that the refusal comes before the transport, not from a connection that
  // failed.
  EXPECT_EQ(transport->plan().calls("open"), 0);
  EXPECT_FALSE(a->SubmitStop());
}

// No server listens here, so the open fails with error 2. The second call would produce the same
// line and is therefore not logged; an adapter polled for status would otherwise fill the log.
TEST_F(AdapterTest, FailureLinesOnlyWhenTheyChange) {
  auto a = adapter();
  a->Call("status", "", "", 8000);
  a->Call("status", "", "", 8000);
  ASSERT_EQ(logLines("往返没成:").size(), 1u);
  // The probe explains the missing pipe: the service runs but has no pipe yet.
  EXPECT_EQ(logLines("往返没成:")[0],
            "[vantor] 往返没成:动词=status 判定=helper_busy_wait 原因=helper_not_running 系统错误码=2 —— "
            "小助手服务在跑,等它把通道建好\n");
  // A different error code changes the text of the line, so it is logged again.
  transport->plan().failAlways("open", 5);
  a->Call("status", "", "", 8000);
  EXPECT_EQ(logLines("往返没成:").size(), 2u);
}

TEST_F(AdapterTest, ProbesAfterAFailedConnection) {
  // The manager opens but the service does not, with error 1060. The probe reads that as "not
  // installed", which replaces the plain connection failure in the result.
  serviceManager->record = {true, false, 1060, false, 0, 0, false, ""};
  auto a = adapter();
  const vantor::HelperCallResult status = a->Call("status", "", "", 8000);
  EXPECT_EQ(status.failureCode, "helper_not_installed");
  EXPECT_EQ(status.kind, CallOutcomeKind::Unreachable);
  EXPECT_EQ(serviceQueries.load(), 1);
  EXPECT_EQ(logLines("探了一次后台小助手:服务没装").size(), 1u);
  a->Call("status", "", "", 8000);
  EXPECT_EQ(serviceQueries.load(), 1);  // the verdict is younger than the probe age
  const vantor::HelperCallResult start = a->Call("start", "{}", "", 160000);
  EXPECT_EQ(serviceQueries.load(), 2);  // a start forces a fresh probe
  EXPECT_EQ(start.kind, CallOutcomeKind::Unreachable);
  EXPECT_TRUE(start.failureMessage.ends_with("请用管理员身份重新运行一次安装程序;如果还是这样,请把诊断信息回传给我们。"));

  transport->plan().failAlways("open", 231);  // busy: no probe
  a->Call("start", "{}", "", 160000);
  EXPECT_EQ(serviceQueries.load(), 2);
}

// The hook runs in the middle of the first probe's service query and starts a second probe on
// another thread. Because the hook joins that thread, a second probe that waited for the first
// would hang the test.
TEST_F(AdapterTest, ASecondProbeNeverWaits) {
  auto a = adapter();
  // Starts out holding a value, so that an empty result afterwards proves the second probe
  // returned one.
  std::optional<vantor::helper::ProbeVerdict> second = vantor::helper::ProbeVerdict{};
  serviceManager->onQuery = [&] {
    std::thread other([&] { second = a->Probe(true); });
    other.join();
  };
  const auto first = a->Probe(true);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(second.has_value());  // nothing cached yet
  // The forced probe runs the hook again. This time the verdict of the first round is cached, and
  // the inner probe gets that one at once.
  const auto again = a->Probe(true);
  ASSERT_TRUE(second.has_value());  // now the cached verdict
  EXPECT_EQ(*second, *first);
}

TEST_F(AdapterTest, ProtocolNotesOncePerRun) {
  // Read on the server's thread while the test changes it, hence atomic.
  std::atomic<int> proto{2};
  TestServer server(dir(), [&](int fd, const std::string& line) {
    writeAll(fd, "{\"ok\":true,\"proto\":" + std::to_string(proto.load()) + ",\"helper\":\"5\"}\n");
  });
  auto a = adapter();
  a->Call("status", "", "", 8000);
  a->Call("stats", "", "", 8000);
  EXPECT_EQ(logLines("小助手协议版本对得上(proto=2)").size(), 1u);
  // The note follows changes of the protocol: 2, 2, 3, 2 gives one match line, one mismatch line,
  // then a second match line.
  proto = 3;
  a->Call("status", "", "", 8000);
  ASSERT_EQ(logLines("★小助手与 App 的协议版本对不上").size(), 1u);
  EXPECT_EQ(logLines("★小助手与 App 的协议版本对不上")[0],
            "[vantor] ★小助手与 App 的协议版本对不上:它报 proto=3,我们是 2(该升级谁由探测那一步判,★不是重装)\n");
  proto = 2;
  a->Call("status", "", "", 8000);
  EXPECT_EQ(logLines("小助手协议版本对得上(proto=2)").size(), 2u);
}

// The three records stand for a service that is stopped, one that cannot be opened and a manager
// that cannot be opened. None of them may cause a stop request or a log line; state 4 then sends
// exactly one stop.
TEST_F(AdapterTest, StopForExitOnlyForARunningService) {
  TestServer server(dir(), replyWith());
  auto a = adapter();
  for (const vantor::os::ServiceRecord& record :
       {vantor::os::ServiceRecord{true, true, 0, true, 1, 0, true, "LocalSystem"},
        vantor::os::ServiceRecord{true, false, 1060, false, 0, 0, false, ""},
        vantor::os::ServiceRecord{false, false, 5, false, 0, 0, false, ""}}) {
    serviceManager->record = record;
    a->StopForExit();
  }
  EXPECT_TRUE(server.lines().empty());
  EXPECT_TRUE(logLines("退出收尾").empty());
  serviceManager->record = {true, true, 0, true, 4, static_cast<std::uint32_t>(::getpid()), true, "LocalSystem"};
  a->StopForExit();
  EXPECT_EQ(verbsSeen(server), std::vector<std::string>{"stop"});
  EXPECT_EQ(logLines("退出收尾·断开虚拟网卡:已受理").size(), 1u);
}

TEST_F(AdapterTest, InspectGivesUpAtItsOwnBudget) {
  // Far longer than the test may take, so only the 20 ms handed to Inspect can end the call. It
  // must be set before adapter() copies the timing.
  timing.pipeCallMs = 600000;
  TestServer server(dir(), [](int fd, const std::string&) { drain(fd); });
  auto a = adapter();
  // The service half of the result is filled in even though the pipe half timed out. Kind 5 is the
  // outcome of a call cut off by its budget.
  const vantor::HelperInspection inspection = a->Inspect(20);
  EXPECT_TRUE(inspection.inspected);
  EXPECT_TRUE(inspection.serviceQuery.stateKnown);
  EXPECT_EQ(inspection.serviceQuery.state, 4);
  EXPECT_FALSE(inspection.versionReplied);
  EXPECT_EQ(inspection.roundTripKind, 5);
}

TEST_F(AdapterTest, TrayGetsTheStatusWordAfterEveryCall) {
  TestServer server(dir(), replyWith());
  auto a = adapter();
  a->Call("status", "", "", 8000);
  // Fails just the next open. Without a reply there is no status word, so the tray is given an
  // empty one instead of keeping "running".
  transport->plan().failNext("open", 2);
  a->Call("status", "", "", 8000);
  const auto texts = fakes.tray->statusTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0].text, u"running");
  EXPECT_EQ(texts.back().text, u"");
  EXPECT_FALSE(texts.back().startInFlight);

  // A queued status refreshes the tray from its lane.
  std::promise<int> kind;
  ASSERT_TRUE(a->SubmitStatus([&](const vantor::helper::Response& r) { kind.set_value(r.kind); }));
  EXPECT_EQ(kind.get_future().get(), 0);
  ASSERT_TRUE(a->SubmitStatus());
  // Ends the second queued status, which the test did not wait for, before the server and the tray
  // go away.
  a->Shutdown();
}

TEST_F(AdapterTest, TheStatusWordReachesTheTrayAsUtf8) {
  const std::vector<std::pair<std::string, std::u16string>> cases = {
      {"运行中", u"运行中"}, {"caf\\u00e9", u"café"}, {"ok\\ud83d\\ude00", u"ok\U0001F600"}};
  for (const auto& [word, shown] : cases) {
    TestServer server(dir(), [word = word](int fd, const std::string&) {
      writeAll(fd, "{\"ok\":true,\"status\":\"" + word + "\",\"proto\":2,\"helper\":\"5\"}\n");
    });
    auto a = adapter();
    a->Call("status", "", "", 8000);
    const auto texts = fakes.tray->statusTexts();
    ASSERT_FALSE(texts.empty());
    // The rounds share one tray and its texts pile up, so the last one belongs to this round.
    EXPECT_EQ(texts.back().text, shown) << word;
    a->Shutdown();
  }
}

// Without a callback the adapter itself tells the tray about a failed stop, whether the helper
// refused it or could not be reached. A refusal still carries a status word, and that word is
// shown.
TEST_F(AdapterTest, AQueuedStopWithoutItsOwnCompletionReportsAFailureToTheTray) {
  struct Case {
    const char* name;
    std::string reply;  // empty: no helper at all
    int failures;
    std::u16string status;
  };
  const std::vector<Case> cases = {
      {"refused", "{\"ok\":false,\"code\":\"busy\",\"status\":\"running\",\"proto\":2}\n", 1, u"running"},
      {"accepted", "{\"ok\":true,\"status\":\"stopped\",\"proto\":2}\n", 0, u"stopped"},
      {"no helper", "", 1, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::os::FakeHostServices local;
    // A fresh tray starts the counts at zero for this case. It must be in place before adapter()
    // gathers the services.
    fakes.tray = local.tray;
    std::unique_ptr<TestServer> server;
    if (!c.reply.empty()) {
      server = std::make_unique<TestServer>(dir(), [reply = c.reply](int fd, const std::string&) { writeAll(fd, reply); });
    }
    auto a = adapter();
    ASSERT_TRUE(a->SubmitStop());
    // The stop lane is serial: a second stop ends after the first one's completion.
    std::promise<void> after;
    // This stop has its own callback and meets the same reply, yet adds nothing to the failure
    // count: reporting is then up to the caller. That is why "refused" expects 1 and not 2.
    ASSERT_TRUE(a->SubmitStop([&](const vantor::helper::Response&) { after.set_value(); }));
    after.get_future().get();
    EXPECT_EQ(fakes.tray->stopFailures(), c.failures);
    ASSERT_FALSE(fakes.tray->statusTexts().empty());
    EXPECT_EQ(fakes.tray->statusTexts().front().text, c.status);
    a->Shutdown();
  }
}

// Whatever becomes of the call, the tray gets one text: the reply's word even when the helper
// refused, and an empty word when the reply is unreadable or there is none.
TEST_F(AdapterTest, AQueuedStatusRefreshesTheTrayWhenItsAnswerComes) {
  struct Case {
    const char* name;
    std::string reply;  // empty: no helper at all
    std::u16string status;
  };
  const std::vector<Case> cases = {
      {"answered", "{\"ok\":true,\"status\":\"stopped\",\"proto\":2}\n", u"stopped"},
      {"refused", "{\"ok\":false,\"code\":\"busy\",\"status\":\"starting\",\"proto\":2}\n", u"starting"},
      {"unreadable", "not json\n", u""},
      {"no helper", "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vantor::os::FakeHostServices local;
    fakes.tray = local.tray;
    std::unique_ptr<TestServer> server;
    if (!c.reply.empty()) {
      server = std::make_unique<TestServer>(dir(), [reply = c.reply](int fd, const std::string&) { writeAll(fd, reply); });
    }
    auto a = adapter();
    ASSERT_TRUE(a->SubmitStatus());
    // The lane is serial: a second status ends after the first one's completion.
    std::promise<void> after;
    ASSERT_TRUE(a->SubmitStatus([&](const vantor::helper::Response&) { after.set_value(); }));
    after.get_future().get();
    const auto texts = fakes.tray->statusTexts();
    // Exactly one text from two calls: the status that has its own callback leaves the tray alone.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, c.status);
    EXPECT_FALSE(texts[0].startInFlight);
    EXPECT_EQ(fakes.tray->stopFailures(), 0);
    a->Shutdown();
  }
}

// Fields behind the first step that failed are cleared, whatever the record holds. In the first
// case the manager did not open, so error 5 becomes 0 and state 4 is dropped; in the third the
// state is not known, so 4 becomes 0.
TEST_F(AdapterTest, ServiceQueryFieldsFollowWhatCouldBeOpened) {
  struct Case {
    vantor::os::ServiceRecord record;
    vantor::helper::ServiceQuery expected;
  };
  const std::vector<Case> cases = {
      {{false, false, 5, true, 4, 0, false, ""}, {false, false, 0, false, 0}},
      {{true, false, 1060, false, 0, 0, false, ""}, {true, false, 1060, false, 0}},
      {{true, true, 0, false, 4, 0, false, ""}, {true, true, 0, false, 0}},
      {{true, true, 0, true, 4, 77, true, "LocalSystem"}, {true, true, 0, true, 4}},
  };
  auto a = adapter();
  for (const Case& c : cases) {
    serviceManager->record = c.record;
    const vantor::helper::ServiceQuery q = a->QueryServiceState();
    EXPECT_EQ(q.managerOpened, c.expected.managerOpened);
    EXPECT_EQ(q.serviceOpened, c.expected.serviceOpened);
    EXPECT_EQ(q.openError, c.expected.openError) << c.record.openError;
    EXPECT_EQ(q.stateKnown, c.expected.stateKnown);
    EXPECT_EQ(q.state, c.expected.state);
  }
}

TEST_F(AdapterTest, StartupProbeLine) {
  auto a = adapter();
  a->LogStartupProbe();
  EXPECT_EQ(logLines("启动时查了一次后台小助手:服务装着、运行中(★把停着的服务起起来").size(), 1u);
  // The startup probe asks the service manager alone and leaves the pipe untouched.
  EXPECT_EQ(transport->plan().calls("open"), 0);
}

}  // namespace
