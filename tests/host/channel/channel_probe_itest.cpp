/*
 * Drives the channel module against a vantorhelper process started in a temporary directory and,
 * for the port check, with no helper transport at all. A test scripts and starts the process,
 * registers the module over an adapter that reaches it through a Unix pipe transport, then calls
 * channel methods and compares the answers. The directory ties both sides together: it holds the
 * script, the service record and the log from which requests are counted, and both sides are given
 * it for their sockets. One registered module can outlast several helper processes.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <sstream>

#include "channel_test_support.h"
#include "host/common/quit_gate.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "support/test_paths.h"

using vantor::MethodResult;
using vantor::Value;
using vantor::test::ChannelHarness;
using vantor::test::watch;

namespace {

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\Vantor-helper";
constexpr char16_t kService[] = u"VantorHelper";

// The channel module over the real helper client and the stand-in helper.
class StandInHelperChannel : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  // The module was given a raw pointer to the adapter, so it goes first, and the adapter goes
  // before the process it talks to.
  void TearDown() override {
    h.module.reset();
    m_adapter.reset();
    stopHelper();
  }
  std::string dir() const { return m_dir.path().toStdString(); }
  void startHelper(const std::string& script = "{}") {
    std::ofstream(dir() + "/script.json") << script;
    m_helper.start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")),
                   {"--socket-dir", m_dir.path(), "--log", m_dir.path() + "/helper.log", "--script",
                    m_dir.path() + "/script.json"});
    // The serving line is the helper's first output; waiting for it keeps a test from calling
    // before the helper is up.
    ASSERT_TRUE(m_helper.waitForReadyRead(30000));
    ASSERT_TRUE(m_helper.readLine().startsWith("vantorhelper: serving"));
  }
  void stopHelper() {
    // Returning early lets a case stop the helper itself while the loop and TearDown still call
    // this.
    if (m_helper.state() == QProcess::NotRunning) return;
    m_helper.terminate();
    ASSERT_TRUE(m_helper.waitForFinished(10000));
  }
  void writeRecord(int state, long pid) {
    std::ofstream(dir() + "/VantorHelper.service") << "state=" << state << "\npid=" << pid << "\naccount=LocalSystem\n";
  }
  void registerModule() {
    // These changes reach the adapter alone: Build asks the fakes for a set of its own, so the
    // module keeps the fakes' pipe, clock and service manager.
    vantor::os::HostServices s = h.fakes.services();
    s.pipeTransport = std::make_shared<vantor::os::UnixPipeTransport>(dir());
    s.serviceManager = std::make_shared<vantor::os::FileServiceManager>(dir(), ::getuid());
    s.clock = std::make_shared<vantor::os::SteadyClock>();
    const vantor::os::TimingPolicy product;
    s.timing.pipeFirstWriteMs = product.pipeFirstWriteMs;
    s.timing.pipeCallMs = product.pipeCallMs;
    s.timing.inspectBudgetMs = product.inspectBudgetMs;
    // The probe method hands the module's own inspection budget to the adapter.
    h.fakes.timing.inspectBudgetMs = product.inspectBudgetMs;
    m_adapter = std::make_unique<vantor::HelperTransportAdapter>(kPipe, kService, s, m_gate);
    h.Register(m_adapter.get());
  }
  // Counts log lines, not occurrences. The closing quote in the pattern keeps a verb from matching
  // a longer one that begins with it; with no log file the count is 0.
  int received(const std::string& verb) {
    std::ifstream in(dir() + "/helper.log");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find("\"cmd\":\"" + verb + "\"") != std::string::npos;
    return n;
  }

  // Members are destroyed from the bottom up: the harness goes before the adapter, and the
  // directory goes last, after the process that was writing into it.
  QTemporaryDir m_dir;
  QProcess m_helper;
  vantor::host::QuitGate m_gate;
  std::unique_ptr<vantor::HelperTransportAdapter> m_adapter;
  ChannelHarness h;
};

TEST_F(StandInHelperChannel, HelperProbeVerdicts) {
  struct Case {
    const char* name;
    std::string script;
    // Runs between the helper's start and the probe, for cases that the script alone can't set up;
    // null means nothing to do.
    std::function<void(StandInHelperChannel&)> afterStart;
    std::string answerStart;
  };
  const Case cases[] = {
      {"ready", "{}", nullptr,
       R"({"verdict":"ready","code":"","detail":"体检了一次后台小助手(只读,不动它):探了一次后台小助手:)"},
      {"too old", R"({"inject":{"helper":"3"}})", nullptr, R"({"verdict":"helperTooOld","code":"helper_too_old",)"},
      {"app too old", R"({"verbs":{"version":{"action":"proto3"}}})", nullptr,
       R"({"verdict":"appTooOld","code":"app_too_old",)"},
      {"impostor", "{}", [](StandInHelperChannel& t) { t.writeRecord(4, 1); },
       R"({"verdict":"unverified","code":"identity_pid_mismatch","detail":"体检了一次后台小助手:通信入口在,但身份核对没过(identity_pid_mismatch,确认不是我们的服务);)"},
      {"stopped", "{}",
       [](StandInHelperChannel& t) {
         t.stopHelper();
         t.writeRecord(1, 0);
       },
       R"({"verdict":"stopped","code":"helper_service_stopped",)"},
  };
  registerModule();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startHelper(c.script);
    if (c.afterStart) c.afterStart(*this);
    const MethodResult result = h.Call("helperProbe");
    const std::string* text = result.result.asString();
    ASSERT_NE(text, nullptr) << result.debugText();
    EXPECT_TRUE(text->starts_with(c.answerStart)) << *text;
    stopHelper();
  }
}

TEST_F(StandInHelperChannel, ConcurrentStatusCallsMakeOneRoundTrip) {
  // The one-second delay keeps the first request open while the second call is made, so the second
  // can join it instead of sending its own.
  startHelper(R"({"verbs":{"status":{"delayMs":1000}}})");
  registerModule();
  auto first = watch(h.Start("status"));
  auto second = watch(h.Start("status"));
  ASSERT_TRUE(vantor::test::spinUntil([&] { return first.isDone() && second.isDone(); }, 30000));
  EXPECT_EQ(first.value(), MethodResult::success(Value(R"({"state":"disconnected","asked":true})")));
  EXPECT_EQ(second.value(), first.value());
  EXPECT_EQ(received("status"), 1);
  // Sharing lasts only while a request is under way: a call made after both finished asks the
  // helper again, which brings the count to 2.
  EXPECT_EQ(h.Call("status"), first.value());
  EXPECT_EQ(received("status"), 2);
}

TEST_F(StandInHelperChannel, QuickPreflightWithEveryCandidatePortTaken) {
  std::vector<int> held;
  for (const std::int32_t port : vantor::sysproxy::FastModePorts::Candidates()) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connections of earlier tests still closing on a port must not keep this
    // one from listening there; a port someone else listens on is just as taken.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) ::listen(fd, 1);
    // The descriptor is kept even when bind failed, so that it too gets closed below.
    held.push_back(fd);
  }
  h.Register(nullptr);
  const MethodResult result = h.Call("quickPreflight");
  // Closed before the assertions, because a failing ASSERT returns at once and would leave the
  // ports held for later tests.
  for (const int fd : held) ::close(fd);
  const std::string* text = result.result.asString();
  ASSERT_NE(text, nullptr) << result.debugText();
  EXPECT_NE(text->find(R"("portsExhausted":true)"), std::string::npos) << *text;
  // The closing quote after the tenth port shows that the list ends there.
  EXPECT_NE(text->find(R"("ports=36500:busy,36501:busy,36502:busy,36503:busy,36504:busy,41500:busy,41501:busy,)"
                       R"(41502:busy,41503:busy,41504:busy")"),
            std::string::npos)
      << *text;
}

}  // namespace
