#include <gtest/gtest.h>
#include <cstring>
#include <sys/un.h>
#include <sys/socket.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>

#include "host/bridge/helper_transport.h"
#include "host/bridge/pipe_client.h"
#include "host/common/quit_gate.h"
#include "host/bridge/reply_reader.h"
#include "host/netprobe/adapter_rules.h"
#include "host/os/fake/fake_host_services.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "support/test_paths.h"

using namespace vantor;

namespace {

constexpr char16_t kPipe[] = u"\\\\.\\pipe\\Vantor-helper";
constexpr char16_t kService[] = u"VantorHelper";

// Runs the stand-in helper in a temporary socket folder.
class StandInHelper : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
  // Runs even when a fatal assertion cut the test short, so the helper is asked to end before its
  // folder is removed.
  void TearDown() override {
    if (m_helper.state() != QProcess::NotRunning) {
      m_helper.terminate();
      m_helper.waitForFinished(10000);
    }
  }
  std::string dir() const { return m_dir.path().toStdString(); }
  void startHelper(const std::string& script = {}, QStringList extra = {}) {
    QStringList args = {"--socket-dir", m_dir.path(), "--log", m_dir.path() + "/helper.log"};
    if (!script.empty()) {
      // The stream is a temporary, so the script is flushed and closed before the helper starts
      // and reads it.
      std::ofstream(dir() + "/script.json") << script;
      args << "--script" << m_dir.path() + "/script.json";
    }
    args << extra;
    m_helper.start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")), args);
    // The greeting line is the sign that the helper serves; connecting before it would race with
    // its start.
    ASSERT_TRUE(m_helper.waitForReadyRead(30000));
    ASSERT_TRUE(m_helper.readLine().startsWith("vantorhelper: serving"));
  }
  void stopHelper() {
    m_helper.terminate();
    ASSERT_TRUE(m_helper.waitForFinished(10000));
  }
  os::HostServices services() {
    // Starts from the fakes and replaces what must be real here; timing values not copied below
    // stay those of the fakes.
    os::HostServices s = fakes.services();
    s.pipeTransport = std::make_shared<os::UnixPipeTransport>(dir());
    s.serviceManager = std::make_shared<os::FileServiceManager>(dir(), ::getuid());
    s.clock = std::make_shared<os::SteadyClock>();
    // A real process on the real clock: the call budgets only bound a failure,
    // so they keep the product's values (a loaded machine moves 8 MB slowly).
    const os::TimingPolicy product;
    s.timing.pipeFirstWriteMs = product.pipeFirstWriteMs;
    s.timing.pipeCallMs = product.pipeCallMs;
    s.timing.pipeStartCallMs = product.pipeStartCallMs;
    return s;
  }
  // Sends the line as given, without the encoder, so a test can send text the host would never
  // produce. The verb travels beside the line and need not match it.
  helper::Response roundTrip(const std::string& verb, const std::string& line) {
    helper::PipeClient client(kPipe, kService, services());
    return client.RoundTrip({verb, line});
  }
  // Encodes a request of protocol 2 and drops the last character, so the line carries no ending;
  // the plain socket test adds the newline itself. pop_back() needs a non-empty line, so the
  // arguments must be ones the encoder accepts.
  static std::string requestLine(const std::string& verb, const std::string& config = {}, const std::string& arg = {}) {
    std::string line;
    helper::EncodeRequest({verb, config, arg, 2}, &line, nullptr);
    line.pop_back();
    return line;
  }

  // Declared before m_helper and so destroyed after it: the folder outlives the process object
  // that works in it.
  QTemporaryDir m_dir;
  QProcess m_helper;
  os::FakeHostServices fakes;
  host::QuitGate gate;
};

TEST_F(StandInHelper, EveryVerbThroughTheTransport) {
  startHelper();
  HelperTransportAdapter adapter(kPipe, kService, services(), gate);
  struct Case {
    const char* verb;
    const char* config;
    const char* arg;
    const char* status;
    const char* data;
  };
  // The order of the rows matters, since the helper keeps its state between calls: version finds
  // it stopped, start makes it running, and the next four rows need that tunnel. After stop,
  // switchNode would answer not_running, as checked further down.
  const std::vector<Case> cases = {
      {"version", "", "", "stopped", "5"},       {"start", "{\"outbounds\":[]}", "", "running", ""},
      {"status", "", "", "running", ""},         {"switchNode", "", "香港 01", "running", "ok"},
      {"setMode", "", "Global", "running", "ok"}, {"stats", "", "", "running", "1024,2048"},
      {"stop", "", "", "stopped", ""},
  };
  for (const Case& c : cases) {
    const HelperCallResult r = adapter.Call(c.verb, c.config, c.arg, 8000);
    // Fatal, because without an answer there is no reply to compare; the failure code goes into
    // the message.
    ASSERT_EQ(r.kind, CallOutcomeKind::Answered) << c.verb << " " << r.failureCode;
    EXPECT_TRUE(r.reply.ok) << c.verb;
    EXPECT_EQ(r.reply.status, c.status) << c.verb;
    EXPECT_EQ(r.reply.data, c.data) << c.verb;
    EXPECT_EQ(r.reply.helper, "5");
  }
  // A mode the kernel does not know is refused (the host's encoder never sends one).
  ASSERT_EQ(adapter.Call("start", "{}", "", 8000).reply.status, "running");
  const helper::Response sideways = roundTrip("setMode", R"({"cmd":"setMode","arg":"sideways","proto":2})");
  helper::HelperReply refused;
  ASSERT_EQ(helper::DecodeResponse(sideways.line, &refused, nullptr), helper::DecodeStatus::Ok);
  // The refusal sits in data, not in ok: the request was understood, but the mode was not taken.
  // Without a tunnel it is the other way round, with ok false and a code.
  EXPECT_TRUE(refused.ok);
  EXPECT_EQ(refused.data, "fail");
  ASSERT_TRUE(adapter.Call("stop", "", "", 8000).reply.ok);
  // Without a tunnel there is nobody to take a node or a mode.
  for (const auto& [verb, arg] : {std::pair{"stop", ""}, {"switchNode", "香港 01"}, {"setMode", "rule"}}) {
    const HelperCallResult again = adapter.Call(verb, "", arg, 8000);
    EXPECT_FALSE(again.reply.ok) << verb;
    EXPECT_EQ(again.reply.code, "not_running") << verb;
    EXPECT_EQ(again.reply.data, "") << verb;
  }
  stopHelper();
  // The helper removes its service record when it ends; while it serves, the file is there to be
  // read.
  EXPECT_FALSE(QFile::exists(m_dir.path() + "/VantorHelper.service"));
}

TEST_F(StandInHelper, RecordNamesTheAdapterTheProbesKnowAsOurs) {
  startHelper();
  std::ifstream record(dir() + "/VantorHelper.service");
  std::string line, adapter;
  while (std::getline(record, line)) {
    // "adapter=" is 8 characters long, so the rest of the line is the value. Without such a line
    // adapter stays empty and the comparison fails.
    if (line.starts_with("adapter=")) adapter = line.substr(8);
  }
  EXPECT_EQ(adapter, netprobe::OwnAdapterGuid);
  netprobe::AdapterFacts tun;
  tun.adapterName = adapter;
  tun.name = "tun0";
  EXPECT_TRUE(netprobe::AdapterRules::IsOwnAdapter(tun));
  // The extra line leaves the record readable.
  const os::ServiceRecord service = os::FileServiceManager(dir(), ::getuid()).Query(kService);
  EXPECT_EQ(service.state, 4);
  EXPECT_EQ(service.startAccount, "LocalSystem");
}

TEST_F(StandInHelper, MalformedRequestsAreRefusedAndServingGoesOn) {
  startHelper();
  // In order: text that is no JSON, an array, a verb of the wrong type, a protocol other than 2, a
  // config cut off after its brace, and an unknown verb.
  for (const std::string bad : {"not json", "[1,2]", "{\"cmd\":5}", "{\"cmd\":\"status\",\"proto\":3}",
                                "{\"cmd\":\"start\",\"config\":\"{\",\"proto\":2}", "{\"cmd\":\"reboot\",\"proto\":2}"}) {
    const helper::Response r = roundTrip("status", bad);
    // Kind 0 means the exchange itself worked. A bad request must get a proper reply with a code,
    // not a dropped connection.
    ASSERT_EQ(r.kind, 0) << bad;
    helper::HelperReply reply;
    ASSERT_EQ(helper::DecodeResponse(r.line, &reply, nullptr), helper::DecodeStatus::Ok);
    EXPECT_FALSE(reply.ok) << bad;
    EXPECT_FALSE(reply.code.empty()) << bad;
  }
  // A well-formed request after the six bad ones shows that none of them ended the helper.
  EXPECT_EQ(roundTrip("status", requestLine("status")).kind, 0);
  std::ifstream log(dir() + "/helper.log");
  std::string first;
  std::getline(log, first);
  // Received text is logged even when it does not parse, and the first request sent is the first
  // line.
  EXPECT_EQ(first, "recv: not json");
}

TEST_F(StandInHelper, ScriptedReplyShapesEachEndInAKindAndCode) {
  startHelper(R"({"verbs":{
      "version":{"action":"close"}, "status":{"action":"half"}, "stats":{"action":"crlf"},
      "delays":{"action":"second_line"}, "urltest":{"action":"huge"}, "exitIP":{"action":"invalid_json"},
      "switchNode":{"action":"wrong_type"}, "setMode":{"action":"deep"}, "stop":{"action":"proto3"},
      "start":{"action":"error","code":"busy","error":"还在收尾"}}})");
  struct Case {
    const char* verb;
    const char* arg;
    const char* code;
  };
  // Each verb has its own scripted fault, so one helper run covers them all. A cut reply ends as
  // helper_io, while CR LF or an extra second line does no harm and still counts as ok.
  const std::vector<Case> cases = {
      {"version", "", "helper_io"},          {"status", "", "helper_io"},        {"stats", "", "ok"},
      {"delays", "", "ok"},                  {"urltest", "", "reply_too_large"}, {"exitIP", "", "reply_unparsable"},
      {"switchNode", "n", "reply_unparsable"}, {"setMode", "rule", "reply_unparsable"}, {"stop", "", "app_too_old"},
      {"start", "", "helper_error"},
  };
  for (const Case& c : cases) {
    const helper::Response r =
        roundTrip(c.verb, requestLine(c.verb, std::string(c.verb) == "start" ? "{}" : "", c.arg));
    // With another kind the client's own outcome stands. Kind 0 only says that a line arrived, so
    // it is decoded and classified here; a line that fails to decode is passed on as decoded =
    // false.
    helper::TransportOutcome outcome = r.outcome;
    if (r.kind == 0) {
      helper::HelperReply reply;
      const bool decoded = helper::DecodeResponse(r.line, &reply, nullptr) == helper::DecodeStatus::Ok;
      outcome = helper::ClassifyOutcome(0, {decoded, reply.ok, reply.code, reply.proto}, 0, 0);
      if (std::string(c.verb) == "stats") {
        // The reply ended in CR LF; a closing brace at the end shows that the carriage return was
        // removed too.
        EXPECT_TRUE(r.line.ends_with("}"));
      }
    }
    EXPECT_EQ(outcome.codeName, c.code) << c.verb;
    if (std::string(c.verb) == "start") {
      // The general name helper_error hides which error it was, so the scripted code "busy" is
      // recognised by its number 3 and by being retryable.
      EXPECT_EQ(outcome.helperErrorNumber, 3);
      EXPECT_TRUE(outcome.retryable);
    }
  }
}

TEST_F(StandInHelper, OlderProtocolAndMissingVersion) {
  startHelper(R"({"verbs":{"version":{"action":"proto1"},"status":{"action":"no_helper"}}})");
  HelperTransportAdapter adapter(kPipe, kService, services(), gate);
  const helper::VersionCallResult v = adapter.QueryVersion(0, nullptr);
  ASSERT_TRUE(v.decoded);
  // A reply of protocol 1 still decodes; the classification is what turns it into helper_too_old.
  const helper::TransportOutcome o = helper::ClassifyOutcome(0, {true, v.reply.ok, v.reply.code, v.reply.proto}, 0, 0);
  EXPECT_EQ(o.codeName, "helper_too_old");
  // The result is not looked at: the call matters for what it leaves in the adapter, which must
  // not claim to know a version afterwards.
  adapter.Call("status", "", "", 8000);
  EXPECT_FALSE(adapter.rememberedVersion().known);
}

TEST_F(StandInHelper, CallersOfAnotherUserAreUnauthorized) {
  // Allows only the next user id, so the test's own user becomes the stranger: run as 1000, it
  // meets a helper that serves 1001.
  startHelper({}, {"--allowed-uid", QString::number(::getuid() + 1)});
  HelperTransportAdapter adapter(kPipe, kService, services(), gate);
  const HelperCallResult r = adapter.Call("status", "", "", 8000);
  // Being turned away is still an answer; the refusal is in the reply's code, not in the kind of
  // the call.
  EXPECT_EQ(r.kind, CallOutcomeKind::Answered);
  EXPECT_EQ(r.reply.code, "unauthorized");
}

TEST_F(StandInHelper, WithoutAnAllowedUserOnlyTheSessionUserIsServed) {
  // The socket folder belongs to the session's user; the helper serves that
  // user alone, whoever it runs as.
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  // From here the session's user is 65534, while test and helper both run as root. Root must be
  // refused although it is the helper's own user.
  ASSERT_EQ(::chown(m_dir.path().toUtf8().constData(), 65534, 65534), 0);
  startHelper();
  // A plain connection: the client's own checks of the folder stay out of it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = dir() + "/Vantor-helper";
  // The + 1 copies the closing null as well. The path with it must fit sun_path, which holds 108
  // bytes on Linux.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string line = requestLine("status") + "\n";
  // With MSG_NOSIGNAL a connection already closed by the helper gives an error here instead of a
  // SIGPIPE that would end the test program.
  ASSERT_EQ(::send(fd, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
  std::string reply;
  char chunk[4096];
  // The reply may come in pieces, so reading goes on until the helper closes its end (0) or an
  // error occurs (-1).
  ssize_t n = 0;
  while ((n = ::recv(fd, chunk, sizeof chunk, 0)) > 0) reply.append(chunk, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_NE(reply.find("\"code\":\"unauthorized\""), std::string::npos) << reply;
}

TEST_F(StandInHelper, BusyHelperFillsItsBacklog) {
  startHelper(R"({"busy":true})");
  // Connections the helper never takes fill its backlog.
  os::UnixPipeTransport raw(dir());
  std::vector<std::shared_ptr<os::PipeConnection>> held;
  // The size of the backlog is not assumed: connections are opened until one fails, and the round
  // trip below then finds no room.
  while (true) {
    std::shared_ptr<os::PipeConnection> c;
    if (raw.Open(kPipe, &c) != 0) break;
    held.push_back(c);
  }
  const helper::Response r = roundTrip("status", requestLine("status"));
  EXPECT_EQ(r.outcome.codeName, "helper_busy");
}

TEST_F(StandInHelper, HelperOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
  ::chmod(m_dir.path().toUtf8().constData(), 0777);
  // Runs in the child between fork and exec. The group is changed first, because after setuid()
  // the process no longer has the right to do so. The folder was opened to everyone above so that
  // this user can create its files there.
  m_helper.setChildProcessModifier([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
  });
  startHelper();
  const helper::Response r = roundTrip("start", requestLine("start", "{\"secret\":\"node password\"}"));
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(r.outcome.codeName, "identity_query_failed");
  std::ifstream log(dir() + "/helper.log");
  std::string line;
  // The client must check who serves the socket before it writes, so the request with the password
  // leaves no trace in the log.
  EXPECT_FALSE(std::getline(log, line)) << "the helper must hear nothing";
}

TEST_F(StandInHelper, ItsLogIsUserOnlyAndHoldsNoSecrets) {
  // A log left readable by an earlier run is narrowed too.
  std::ofstream(dir() + "/helper.log") << "";
  ASSERT_EQ(::chmod((dir() + "/helper.log").c_str(), 0644), 0);
  startHelper();
  const std::string config = R"({"outbounds":[{"name":"hk","password":"node-pw-1","uuid":"5f0c-node"}],"secret":"ctl-s3cret"})";
  ASSERT_EQ(roundTrip("start", requestLine("start", config)).kind, 0);
  // Ending the helper first makes sure that the log is complete when it is read.
  stopHelper();

  struct stat st {};
  ASSERT_EQ(::stat((dir() + "/helper.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(dir() + "/helper.log");
  // The extra parentheses around the first argument keep the line from being parsed as a function
  // declaration.
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // These two checks give the search for secrets its meaning: an empty log would pass that search
  // as well.
  EXPECT_NE(log.find("recv: {\"cmd\":\"start\""), std::string::npos) << log;
  EXPECT_NE(log.find("〈已隐去〉"), std::string::npos) << log;
  for (const char* secret : {"node-pw-1", "5f0c-node", "ctl-s3cret"}) EXPECT_EQ(log.find(secret), std::string::npos) << log;
}

TEST_F(StandInHelper, ALinkOrFifoAtItsLogIsRefused) {
  const std::string log = dir() + "/helper.log";
  const std::string elsewhere = dir() + "/elsewhere.log";
  std::ofstream(elsewhere) << "";
  // The second round first removes the link of the first, since mkfifo() fails on a name that
  // exists.
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    ::unlink(log.c_str());
    ASSERT_EQ(fifo ? ::mkfifo(log.c_str(), 0600) : ::symlink(elsewhere.c_str(), log.c_str()), 0);
    // Started by hand, because startHelper() would wait for a greeting that a refusing helper does
    // not print.
    QProcess helper;
    helper.start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")),
                 {"--socket-dir", m_dir.path(), "--log", QString::fromStdString(log)});
    // The helper must end on its own. Opening a FIFO for writing blocks while nobody reads it, so
    // a plain open would hang here.
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitCode(), 1);
    EXPECT_TRUE(helper.readAllStandardError().contains("log refused"));
  }
  struct stat st {};
  // Still empty, so nothing was written through the link to its target.
  ASSERT_EQ(::stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
