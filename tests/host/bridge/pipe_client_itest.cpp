/*
 * Tests PipeClient over real Unix sockets, from opening the pipe to reading the reply. A round
 * trip opens the connection, checks the process at the other end against the service record,
 * writes one request line and reads one reply line. Failures come back as a kind number, a code
 * name and a Windows error number, and the tests compare these. They also look at what the server
 * heard, because a server that fails the identity check must not receive a single line. Calls can
 * be blocking or submitted to a lane that reports through a callback.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "host/bridge/helper_protocol.h"
#include "host/bridge/pipe_client.h"
#include "host/bridge/reply_reader.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/fake/fake_pipe.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "helper_server_fixture.h"

using namespace vantor::helper;
using vantor::test::drain;
using vantor::test::realClockTiming;
using vantor::test::TestServer;
using vantor::test::writeAll;
using vantor::test::cmdOf;

namespace {

constexpr char16_t kClientPipe[] = u"\\\\.\\pipe\\Vantor-helper";
// Also the name of the record file: the file-based service manager is fed from
// "VantorHelper.service".
constexpr char16_t kClientService[] = u"VantorHelper";

// Sends the verb back as data, so a test can tell that a reply belongs to its request.
void answerOk(int fd, const std::string& line) {
  writeAll(fd, "{\"ok\":true,\"status\":\"running\",\"data\":\"" + cmdOf(line) + "\",\"proto\":2,\"helper\":\"5\"}\n");
}

// A null serviceManager or clock means the default: the record file in the test's directory and
// the steady clock. A test that wants fakes fills these members before it calls client(), which
// gathers the services anew for that client.
class PipeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ::chmod(dir().c_str(), 0700);
    transport = std::make_shared<vantor::os::FakePipeTransport>(std::make_shared<vantor::os::UnixPipeTransport>(dir()));
    writeRecord(4, ::getpid(), "LocalSystem");
  }
  std::string dir() const { return m_dir.path().toStdString(); }
  void writeRecord(int state, long pid, const std::string& account, mode_t mode = 0644) {
    const std::string path = dir() + "/VantorHelper.service";
    // The stream is a temporary, so the file is written and closed at the end of this statement.
    // The mode is set afterwards because the umask would cut bits such as those of 0666 at
    // creation.
    std::ofstream(path, std::ios::trunc) << "state=" << state << "\npid=" << pid << "\naccount=" << account << "\n";
    ::chmod(path.c_str(), mode);
  }
  vantor::os::HostServices services() {
    vantor::os::HostServices s = fakes.services();
    s.pipeTransport = transport;
    s.serviceManager = serviceManager ? serviceManager
                                      : std::make_shared<vantor::os::FileServiceManager>(dir(), ::getuid());
    s.clock = clock ? clock : std::static_pointer_cast<vantor::os::MonotonicClock>(std::make_shared<vantor::os::SteadyClock>());
    s.timing = timing;
    return s;
  }
  std::unique_ptr<PipeClient> client() { return std::make_unique<PipeClient>(kClientPipe, kClientService, services()); }
  static PipeRequest request(const std::string& verb, const std::string& config = {}, const std::string& arg = {}) {
    std::string line;
    EXPECT_EQ(EncodeRequest({verb, config, arg, 2}, &line, nullptr), EncodeStatus::Ok) << verb;
    // The encoder ends the line with LF, but a PipeRequest carries the line without it.
    line.pop_back();
    return {verb, line};
  }

  QTemporaryDir m_dir;
  vantor::os::FakeHostServices fakes;
  std::shared_ptr<vantor::os::FakePipeTransport> transport;
  std::shared_ptr<vantor::os::ServiceManager> serviceManager;
  std::shared_ptr<vantor::os::MonotonicClock> clock;
  vantor::os::TimingPolicy timing = realClockTiming();
};

TEST_F(PipeClientTest, EveryVerbMakesARoundTrip) {
  TestServer server(dir(), answerOk);
  auto c = client();
  const std::vector<PipeRequest> requests = {request("version"),          request("start", "{\"outbounds\":[]}"),
                                             request("status"),           request("switchNode", {}, "香港 01"),
                                             request("setMode", {}, "global"), request("stats"),
                                             request("stop")};
  for (const PipeRequest& r : requests) {
    const Response response = c->RoundTrip(r);
    ASSERT_EQ(response.kind, 0) << r.verb << " " << response.outcome.codeName;
    HelperReply reply;
    ASSERT_EQ(DecodeResponse(response.line, &reply, nullptr), DecodeStatus::Ok);
    EXPECT_EQ(reply.data, r.verb);
  }
  // One line per request, each on a connection of its own. The fourth shows the wire form: an
  // empty config is left out and the UTF-8 argument is sent unescaped.
  EXPECT_EQ(server.lines().size(), requests.size());
  EXPECT_EQ(server.lines()[3], "{\"cmd\":\"switchNode\",\"arg\":\"香港 01\",\"proto\":2}");
}

// A pipe that does not exist ends the call after one open, unlike a busy one, which is tried again
// until the budget is used up.
TEST_F(PipeClientTest, MissingSocketFailsAfterOneAttempt) {
  const Response r = client()->RoundTrip(request("status"));
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.connectSubKind, 1);
  EXPECT_EQ(r.win32Error, 2u);
  EXPECT_EQ(r.outcome.codeName, "helper_not_running");
  EXPECT_TRUE(r.outcome.noTunnel);
  EXPECT_EQ(transport->plan().calls("open"), 1);
}

TEST_F(PipeClientTest, FullBacklogIsBusyForTheWholeConnectBudget) {
  // Waits for a free instance move a fake clock instead of sleeping.
  auto fakeClock = std::make_shared<vantor::os::FakeMonotonicClock>();
  // The sleeper moves the same clock the client reads, so waiting uses up the connect budget
  // without real time passing.
  transport = std::make_shared<vantor::os::FakePipeTransport>(
      std::make_shared<vantor::os::UnixPipeTransport>(dir(), std::make_shared<vantor::os::FakeSleeper>(*fakeClock)));
  clock = fakeClock;
  // Puts back the policy's default connect budget; the test expects at least 3000 ms of it to be
  // spent.
  timing.pipeConnectMs = vantor::os::TimingPolicy().pipeConnectMs;
  // The server does not accept and has a backlog of 0, so the connections made below stay in the
  // queue and keep it full.
  TestServer server(dir(), answerOk, false, 0);
  std::vector<int> fillers;
  while (true) {
    // Non-blocking, because a blocking connect to a full queue would wait forever instead of
    // failing and ending the loop.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir() + "/Vantor-helper";
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  const std::int64_t started = fakeClock->NowMs();
  const Response r = client()->RoundTrip(request("status"));
  EXPECT_GE(fakeClock->NowMs() - started, 3000);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.connectSubKind, 2);
  EXPECT_EQ(r.outcome.codeName, "helper_busy");
  EXPECT_TRUE(r.outcome.retryable);
  EXPECT_GE(transport->plan().calls("open"), 2);
  // The number of opens has an upper bound besides the time budget, so a busy pipe is not
  // hammered.
  EXPECT_LE(transport->plan().calls("open"), kMaxOpenAttempts);
  for (int fd : fillers) ::close(fd);
}

TEST_F(PipeClientTest, DeniedPipe) {
  transport->plan().failAlways("open", 5);
  const Response r = client()->RoundTrip(request("status"));
  EXPECT_EQ(r.outcome.codeName, "pipe_denied");
}

// Each refused row spoils one thing in a record that is otherwise good: the pid, the account, the
// file mode or the state. The last row shows that spaces and letter case in the account do not
// matter. It must stay last, since the others expect that the server has heard nothing so far.
TEST_F(PipeClientTest, UntrustedServersHearNothing) {
  struct Case {
    int state;
    long pid;
    const char* account;
    mode_t mode;
    const char* code;
  };
  const std::vector<Case> cases = {
      {4, static_cast<long>(::getppid()), "LocalSystem", 0644, "identity_pid_mismatch"},
      {4, static_cast<long>(::getpid()), ".\\alice", 0644, "identity_account"},
      {4, static_cast<long>(::getpid()), "LocalSystem", 0666, "identity_query_failed"},
      {1, static_cast<long>(::getpid()), "LocalSystem", 0644, "identity_service_stopped"},
      {4, static_cast<long>(::getpid()), "  nt authority\\system  ", 0644, "ok"},
  };
  TestServer server(dir(), answerOk);
  int connections = 0;
  for (const Case& c : cases) {
    writeRecord(c.state, c.pid, c.account, c.mode);
    const Response r = client()->RoundTrip(request("status"));
    // The connection is opened even for a refused server, because the process at its other end is
    // what gets checked. The server counts a connection after closing it, so the list of lines is
    // final once this returns.
    server.waitConnections(++connections);
    if (std::string(c.code) == "ok") {
      EXPECT_EQ(r.kind, 0);
      EXPECT_EQ(server.lines().size(), 1u);
    } else {
      EXPECT_EQ(r.kind, 3) << c.code;
      EXPECT_EQ(r.outcome.codeName, c.code);
      EXPECT_TRUE(server.lines().empty()) << c.code;
    }
  }
}

TEST_F(PipeClientTest, ServerOfAnotherUserIsRefused) {
  // The record vouches for the serving process, but the system says it runs
  // as another user than the service's.
  serviceManager = [&] {
    auto fake = std::make_shared<vantor::os::FakeServiceManager>();
    fake->record = {true, true, 0, true, 4, static_cast<std::uint32_t>(::getpid()), true, "LocalSystem"};
    fake->systemUid = ::getuid() + 1;
    return fake;
  }();
  TestServer server(dir(), answerOk);
  const Response r = client()->RoundTrip(request("start", "{}"));
  // The pid in the record matches, so only the comparison of user ids can have refused this
  // server.
  EXPECT_EQ(r.outcome.codeName, "identity_account");
  server.waitConnections(1);
  EXPECT_TRUE(server.lines().empty());
}

TEST_F(PipeClientTest, SlowIdentityCheckWritesNothing) {
  auto fakeClock = std::make_shared<vantor::os::FakeMonotonicClock>();
  clock = fakeClock;
  timing.pipeFirstWriteMs = 5000;
  auto fake = std::make_shared<vantor::os::FakeServiceManager>();
  fake->record = {true, true, 0, true, 4, static_cast<std::uint32_t>(::getpid()), true, "LocalSystem"};
  fake->systemUid = ::getuid();
  // The identity check queries the service, and the hook makes that query take 5001 ms against a
  // limit of 5000. The clock does not move otherwise, so the elapsed time is exactly 5001.
  fake->onQuery = [fakeClock] { fakeClock->Advance(5001); };
  serviceManager = fake;
  TestServer server(dir(), answerOk);
  const Response r = client()->RoundTrip(request("status"));
  EXPECT_EQ(r.kind, 8);
  EXPECT_EQ(r.outcome.codeName, "first_write_too_slow");
  EXPECT_EQ(r.elapsedMs, 5001);
  server.waitConnections(1);
  EXPECT_TRUE(server.lines().empty());
}

// A reply ends at its first LF: a CR before it is removed and whatever follows is ignored. A
// connection that closes before the LF gives kind 6, and 8388609 bytes without one, a byte more
// than 8 MiB, give kind 7. Failed calls hand over an empty line, not the partial text.
TEST_F(PipeClientTest, ReplyShapes) {
  struct Case {
    std::string reply;
    int kind;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"{\"ok\":true}\r\n", 0, "{\"ok\":true}"},
      {"{\"ok\":true}\n{\"ok\":false}\n", 0, "{\"ok\":true}"},
      {"{\"", 6, ""},
      {std::string(8388609, 'a'), 7, ""},
  };
  for (const Case& c : cases) {
    TestServer server(dir(), [&](int fd, const std::string&) { writeAll(fd, c.reply); });
    const Response r = client()->RoundTrip(request("status"));
    EXPECT_EQ(r.kind, c.kind) << c.reply.substr(0, 20);
    EXPECT_EQ(r.line, c.line);
    if (c.kind == 6) {
      EXPECT_EQ(r.outcome.codeName, "helper_io");
    }
    if (c.kind == 7) {
      EXPECT_EQ(r.outcome.codeName, "reply_too_large");
    }
    ::unlink((dir() + "/Vantor-helper").c_str());
  }
}

TEST_F(PipeClientTest, NoReplyTimesOut) {
  // This test has to sit through the time-out, so it uses the short budget.
  timing.pipeCallMs = vantor::os::FakeHostServices::ShortTiming().pipeCallMs;
  // Keeps the connection open without answering, so the read sees neither data nor an end and only
  // the deadline can finish it.
  TestServer server(dir(), [](int fd, const std::string&) { drain(fd); });
  const Response r = client()->RoundTrip(request("status"));
  EXPECT_EQ(r.kind, 5);
  EXPECT_EQ(r.win32Error, 995u);
  EXPECT_EQ(r.outcome.codeName, "helper_timeout");
  EXPECT_TRUE(r.outcome.retryable);
}

TEST_F(PipeClientTest, RequestSizeLimit) {
  TestServer server(dir(), answerOk);
  // The client never parses what it carries: any line of the right size does.
  const Response sent = client()->RoundTrip({"start", std::string(4194303, 'c')});
  // 4194303 bytes plus the LF make 4194304, exactly 4 MiB. One byte more is refused before the
  // pipe is opened.
  EXPECT_EQ(sent.kind, 0);
  server.waitLines(1);
  EXPECT_EQ(server.lines()[0].size(), 4194303u);
  const Response tooLarge = client()->RoundTrip({"start", std::string(4194304, 'c')});
  EXPECT_EQ(tooLarge.kind, 1);
  EXPECT_EQ(tooLarge.outcome.codeName, "request_too_large");
  // The server counts a connection only after closing it: wait for the first
  // one; the refused request never opened a second.
  server.waitConnections(1);
  EXPECT_EQ(transport->plan().calls("open"), 1);
}

TEST_F(PipeClientTest, AbortEndsARunningCall) {
  timing.pipeCallMs = 600000;
  TestServer server(dir(), [](int fd, const std::string&) { drain(fd); });
  auto c = client();
  CancelToken token;
  Response result;
  std::thread call([&] { result = c->RoundTrip(request("status"), &token); });
  // The server has the request now, so the abort hits a call that is waiting for its reply and not
  // one that is still connecting.
  server.waitLines(1);
  token.Cancel(CancelToken::Aborted);
  // The other thread writes result, so it must have ended before the values are read.
  call.join();
  EXPECT_EQ(result.kind, 5);
  EXPECT_EQ(result.win32Error, 995u);
  EXPECT_TRUE(token.IsAborted());

  // A token cancelled beforehand gives the same outcome as an abort midway, but the request must
  // not reach the server.
  CancelToken early;
  early.Cancel(CancelToken::Aborted);
  const Response none = c->RoundTrip(request("status"), &early);
  EXPECT_EQ(none.kind, 5);
  EXPECT_EQ(server.lines().size(), 1u);  // nothing written for the early abort
}

// Cancels the call's token as the read that completes the reply returns:
// the deadline firing at that very moment.
class CancelOnReadTransport final : public vantor::os::PipeTransport {
 public:
  // Keeps a reference to the token, so the token has to outlive the calls made through this
  // transport.
  CancelOnReadTransport(std::shared_ptr<vantor::os::PipeTransport> inner, CancelToken& token, int reason)
      : m_inner(std::move(inner)), m_token(token), m_reason(reason) {}
  std::uint32_t Open(std::u16string_view name, std::shared_ptr<vantor::os::PipeConnection>* out) override {
    std::shared_ptr<vantor::os::PipeConnection> real;
    const std::uint32_t e = m_inner->Open(name, &real);
    // Only a successful open is wrapped; an error is passed on and the out parameter stays as it
    // was.
    if (e == 0) *out = std::make_shared<Connection>(real, m_token, m_reason);
    return e;
  }
  void WaitForInstance(std::u16string_view name, std::int64_t ms) override { m_inner->WaitForInstance(name, ms); }

 private:
  struct Connection final : vantor::os::PipeConnection {
    Connection(std::shared_ptr<vantor::os::PipeConnection> real, CancelToken& token, int reason)
        : real(std::move(real)), token(token), reason(reason) {}
    std::uint32_t Write(const void* d, std::size_t n, std::size_t* w) override { return real->Write(d, n, w); }
    std::uint32_t Read(void* b, std::size_t n, std::size_t* got) override {
      std::size_t total = 0;
      std::uint32_t e = 0;
      // Read until the LF is in, so one read hands over the whole line.
      while (e == 0 && (total == 0 || static_cast<char*>(b)[total - 1] != '\n') && total < n) {
        std::size_t part = 0;
        e = real->Read(static_cast<char*>(b) + total, n - total, &part);
        // Zero bytes without an error mean the other end has closed; without this check the loop
        // would spin.
        if (part == 0) break;
        total += part;
      }
      *got = total;
      // Comes after the bytes are in the buffer and before the caller sees them, the narrowest
      // moment for a cancel. It runs the token's hook on the reading thread.
      token.Cancel(reason);
      return e;
    }
    void CancelIo() override { real->CancelIo(); }
    void Close() override { real->Close(); }
    bool ServerProcess(std::uint32_t* pid, std::uint32_t* uid) override { return real->ServerProcess(pid, uid); }
    std::shared_ptr<vantor::os::PipeConnection> real;
    CancelToken& token;
    int reason;
  };
  std::shared_ptr<vantor::os::PipeTransport> m_inner;
  CancelToken& m_token;
  int m_reason;
};

// The full line wins over the cancel, for a passed deadline as well as for an abort. Dropping it
// would report a failed start although the helper has already answered it.
TEST_F(PipeClientTest, AReplyCompleteWhenTheCallIsCancelledCounts) {
  TestServer server(dir(), answerOk);
  for (const int reason : {int(CancelToken::DeadlinePassed), int(CancelToken::Aborted)}) {
    CancelToken token;
    // Made anew in each round, because the transport is tied to one token and one reason.
    transport = std::make_shared<vantor::os::FakePipeTransport>(std::make_shared<CancelOnReadTransport>(
        std::make_shared<vantor::os::UnixPipeTransport>(dir()), token, reason));
    const Response r = client()->RoundTrip(request("start", "{}"), &token);
    EXPECT_TRUE(token.IsCancelled());
    EXPECT_EQ(r.kind, 0) << reason << " " << r.outcome.codeName;
    EXPECT_EQ(r.win32Error, 0u) << reason;
    EXPECT_EQ(r.line, "{\"ok\":true,\"status\":\"running\",\"data\":\"start\",\"proto\":2,\"helper\":\"5\"}");
  }
}

TEST_F(PipeClientTest, ShutdownAbortsAndDropsQueuedCalls) {
  timing.pipeStartCallMs = 600000;
  TestServer server(dir(), [](int fd, const std::string&) { drain(fd); });
  auto c = client();
  std::atomic<int> callbacks{0};
  ASSERT_TRUE(c->Submit(request("start", "{}"), [&](Response) { ++callbacks; }));
  // Makes sure the start is running, so the two stops queue up behind it and Shutdown meets one
  // running call and two waiting ones.
  server.waitLines(1);
  ASSERT_TRUE(c->Submit(request("stop"), [&](Response) { ++callbacks; }));
  ASSERT_TRUE(c->Submit(request("stop"), [&](Response) { ++callbacks; }));
  c->Shutdown();
  // Neither the aborted call nor the dropped ones report back, so a caller can let go of what its
  // callbacks captured once Shutdown has returned.
  EXPECT_EQ(callbacks.load(), 0);
  EXPECT_FALSE(c->Submit(request("status"), [&](Response) { ++callbacks; }));
  EXPECT_EQ(server.lines().size(), 1u);
}

TEST_F(PipeClientTest, SubmittedCallsReportOnTheirLane) {
  TestServer server(dir(), answerOk);
  auto c = client();
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> kinds;
  for (const char* verb : {"status", "stop"}) {
    ASSERT_TRUE(c->Submit(request(verb), [&](Response r) {
      std::lock_guard lock(mutex);
      kinds.push_back(r.kind);
      // Notified while the lock is held, so the test cannot finish waiting and destroy cv before
      // this call is made.
      cv.notify_all();
    }));
  }
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return kinds.size() == 2; });
  // Both kinds are 0, so the check does not depend on which of the two calls finished first.
  EXPECT_EQ(kinds, (std::vector<int>{0, 0}));
}

TEST_F(PipeClientTest, LateCancelNeverReachesAReusedDescriptor) {
  TestServer server(dir(), answerOk);
  vantor::os::UnixPipeTransport raw(dir());
  std::shared_ptr<vantor::os::PipeConnection> old;
  ASSERT_EQ(raw.Open(kClientPipe, &old), 0u);
  old->Close();
  // The next connection gets the descriptor number the old one had.
  std::shared_ptr<vantor::os::PipeConnection> fresh;
  ASSERT_EQ(raw.Open(kClientPipe, &fresh), 0u);
  // A closed connection must have let go of its descriptor number. If it still acted on that
  // number, this would cut off the fresh connection, and the write or read below would fail.
  old->CancelIo();  // an abort's hook that came too late
  std::size_t written = 0;
  // Writing past the client means adding the LF by hand; without it the server would go on waiting
  // for the end of the line.
  const std::string line = request("status").line + "\n";
  ASSERT_EQ(fresh->Write(line.data(), line.size(), &written), 0u);
  char reply[256];
  std::size_t got = 0;
  ASSERT_EQ(fresh->Read(reply, sizeof reply, &got), 0u);
  EXPECT_GT(got, 0u);
  EXPECT_TRUE(std::string(reply, got).starts_with("{\"ok\":true"));
}

}  // namespace
