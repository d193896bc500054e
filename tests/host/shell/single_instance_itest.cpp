#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/os/fake/fake_basics.h"
#include "host/os/linux/local_socket_instance.h"
#include "host/shell/second_start.h"
#include "support/test_paths.h"

using vantor::os::LocalSocketInstance;
using vantor::os::SingleInstance;

namespace {

const QString kVantor = (vantor::test::testBinDir() + QStringLiteral("/vantor"));

// A private home for the processes of one test: runtime, config and data.
class InstanceHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantor-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_runtime = m_root + "/run";
    ASSERT_EQ(::mkdir(m_runtime.c_str(), 0700), 0);
  }
  void TearDown() override {
    for (auto& process : m_processes) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
      }
    }
    std::system(("rm -rf '" + m_root + "'").c_str());
  }

  QProcess* start(const QStringList& arguments, const QStringList& extraEnvironment = {}) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : extraEnvironment) env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    env.insert("HOME", QString::fromStdString(m_root));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(m_runtime));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(m_root + "/config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(m_root + "/data"));
    // The hand-over needs no screen: the window runs offscreen.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(kVantor, arguments);
    EXPECT_TRUE(process->waitForStarted(10000));
    m_processes.push_back(std::move(process));
    m_output.emplace_back();
    return m_processes.back().get();
  }
  std::string& outputOf(QProcess* process) {
    for (std::size_t i = 0; i < m_processes.size(); ++i) {
      if (m_processes[i].get() == process) return m_output[i];
    }
    throw std::logic_error("unknown process");
  }
  // Reads the process's output until it holds `text` (count times).
  bool waitFor(QProcess* process, const std::string& text, int count = 1) {
    std::string& out = outputOf(process);
    while (true) {
      out += process->readAll().toStdString();
      int seen = 0;
      for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++seen;
      if (seen >= count) return true;
      if (!process->waitForReadyRead(10000)) return false;
    }
  }
  // Runs a start to its end; its exit code, -1 when it did not end.
  int runToEnd(const QStringList& arguments, std::string* output = nullptr, const QStringList& extraEnvironment = {},
               int watchdogMs = 10000) {
    QProcess* process = start(arguments, extraEnvironment);
    if (!process->waitForFinished(watchdogMs)) return -1;
    if (output) *output = process->readAll().toStdString();
    return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  }
  QProcess* startFirst() {
    QProcess* first = start({});
    EXPECT_TRUE(waitFor(first, "窗口:等待事件"));
    return first;
  }

  std::string m_root;
  std::string m_runtime;
  std::vector<std::unique_ptr<QProcess>> m_processes;
  std::vector<std::string> m_output;
};

TEST_F(InstanceHome, SecondStartHandsItsLinkOverAndEnds) {
  QProcess* first = startFirst();
  EXPECT_EQ(runToEnd({"VANTOR://import?url=x"}), 0);
  EXPECT_TRUE(waitFor(first, "收到启动链接 21 字节"));
  EXPECT_TRUE(waitFor(first, "显示并提到前面"));

  // "--tray" without a link raises nothing: the next link is the second raise.
  EXPECT_EQ(runToEnd({"--tray"}), 0);
  std::string link(8192, 'x');
  link.replace(0, 9, "vantor://");
  EXPECT_EQ(runToEnd({QString::fromStdString(link)}), 0);
  EXPECT_TRUE(waitFor(first, "收到启动链接 8192 字节"));
  EXPECT_TRUE(waitFor(first, "显示并提到前面", 2));
  EXPECT_EQ(outputOf(first).find("显示并提到前面", outputOf(first).find("收到启动链接 8192")) ,
            outputOf(first).rfind("显示并提到前面"));

  // 8193 bytes are no link: the start only asks for the window.
  EXPECT_EQ(runToEnd({QString::fromStdString(link + "x")}), 0);
  EXPECT_TRUE(waitFor(first, "显示并提到前面", 3));
  EXPECT_EQ(outputOf(first).find("8193"), std::string::npos);
}

// A start that only hands its link over loads nothing of the client: neither
// its library nor Qt, by the loader's own account of each file it opens.
TEST_F(InstanceHome, AHandOverLoadsNothingOfTheClient) {
  QProcess* first = startFirst();
  std::string output;
  EXPECT_EQ(runToEnd({"vantor://import?url=y"}, &output, {QStringLiteral("LD_DEBUG=files")}), 0);
  EXPECT_TRUE(waitFor(first, "收到启动链接 21 字节"));
  EXPECT_NE(output.find("[vantor] 本次运行身份:"), std::string::npos) << output;
  EXPECT_NE(output.find("file=libc.so.6"), std::string::npos) << output;
  EXPECT_EQ(output.find("libQt6"), std::string::npos) << output;
  EXPECT_EQ(output.find("program.so"), std::string::npos) << output;
}

TEST_F(InstanceHome, StrangeMessagesAreDroppedWithALogLine) {
  QProcess* first = startFirst();
  const std::string socketPath = m_runtime + "/vantor.sock";
  for (const std::string& payload : {std::string("http://x"), std::string("vantor://\xFF\xFE")}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string frame(8, '\0');
    const std::uint32_t tag = LocalSocketInstance::kTag;
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::memcpy(frame.data(), &tag, 4);
    std::memcpy(frame.data() + 4, &length, 4);
    frame += payload;
    ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    ::close(fd);
  }
  EXPECT_TRUE(waitFor(first, "单实例:丢弃不是 vantor:// 链接的消息", 2));
  EXPECT_EQ(outputOf(first).find("收到启动链接"), std::string::npos);
}

TEST_F(InstanceHome, StartWhileTheFirstIsNotServingYetEndsWithoutForwarding) {
  const std::string lockPath = m_runtime + "/vantor.lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  struct flock hold{};
  hold.l_type = F_WRLCK;
  hold.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &hold), 0);
  std::string output;
  EXPECT_EQ(runToEnd({"vantor://import?url=x"}, &output), 0);
  EXPECT_EQ(output.find("窗口"), std::string::npos) << output;
  EXPECT_EQ(output.find("系统代理启动自愈"), std::string::npos) << output;
  ::close(fd);
}

// Connects, without waiting, until the listener's queue is full; the
// connections, to close.
std::vector<int> fillQueue(const std::string& folder) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/vantor.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  std::vector<int> queued;
  while (queued.size() < 1000) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      EXPECT_EQ(errno, EAGAIN) << std::strerror(errno);
      ::close(fd);
      return queued;
    }
    queued.push_back(fd);
  }
  ADD_FAILURE() << "the queue never filled";
  return queued;
}

// A first instance that takes no connection (stopped here; a held loop is
// the same to the socket) with its queue full: every start says so and ends,
// and none runs beside it.
TEST_F(InstanceHome, StartsEndWhenTheFirstTakesNoConnection) {
  QProcess* first = startFirst();
  const auto pid = static_cast<pid_t>(first->processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  siginfo_t stopped{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WEXITED | WNOWAIT), 0);
  ASSERT_EQ(stopped.si_code, CLD_STOPPED);
  const std::vector<int> queued = fillQueue(m_runtime);
  ASSERT_FALSE(queued.empty());

  const std::string notAnswering = "[vantor] " + std::string(vantor::host::kFirstNotAnswering) + "\n";
  struct Case {
    QStringList arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"vantor://import?url=x"}, notAnswering},
      {{}, notAnswering},
      {{"--tray", "vantor://import?url=x"}, notAnswering},
      {{"--restore-sysproxy"}, "[vantor] 登录时还原(RunOnce):已有实例在运行,不动系统代理\n"},
  };
  for (const Case& c : cases) {
    std::string output;
    // Each start ends by itself; the watchdog only keeps a hang from stalling the run.
    EXPECT_EQ(runToEnd(c.arguments, &output, {}, 120000), 0) << c.arguments.join(' ').toStdString();
    EXPECT_NE(output.find(c.line), std::string::npos) << output;
    EXPECT_EQ(output.find("系统代理启动自愈"), std::string::npos) << output;
  }

  for (const int fd : queued) ::close(fd);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  // Still the first instance: the next start reaches it.
  EXPECT_EQ(runToEnd({"vantor://import?url=y"}), 0);
  EXPECT_TRUE(waitFor(first, "收到启动链接 21 字节"));
}

TEST_F(InstanceHome, RepairRunLeavesTheRunningInstanceAndItsLockAlone) {
  QProcess* first = startFirst();
  struct stat before{};
  ASSERT_EQ(::stat((m_runtime + "/vantor.lock").c_str(), &before), 0);
  std::string output;
  EXPECT_EQ(runToEnd({"--restore-sysproxy"}, &output), 0);
  EXPECT_NE(output.find("登录时还原(RunOnce):已有实例在运行,不动系统代理"), std::string::npos) << output;
  struct stat after{};
  ASSERT_EQ(::stat((m_runtime + "/vantor.lock").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(runToEnd({"vantor://still-served"}), 0);
  EXPECT_TRUE(waitFor(first, "收到启动链接 21 字节"));
}

TEST_F(InstanceHome, TermRunsTheOrderlyQuitOnceAndEndsWithZero) {
  QProcess* first = startFirst();
  ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
  ASSERT_TRUE(first->waitForFinished(10000));
  EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first->exitCode(), 0);
  std::string& out = outputOf(first);
  out += first->readAll().toStdString();
  const std::size_t restoreAt = out.find("退出收尾·先还原系统代理:");
  ASSERT_NE(restoreAt, std::string::npos) << out;
  EXPECT_EQ(out.find("退出收尾·先还原系统代理:", restoreAt + 1), std::string::npos);
  EXPECT_LT(out.find("窗口:隐藏"), restoreAt);
  EXPECT_NE(out.find("快速模式退出收尾:"), std::string::npos);
  EXPECT_NE(out.find("系统代理退出还原:"), std::string::npos);
}

TEST_F(InstanceHome, PeersOfAnotherUserAreRefusedOnBothEnds) {
  auto log = std::make_shared<vantor::os::RecordingLogSink>();
  const uid_t stranger = ::getuid() + 4242;
  LocalSocketInstance server(log, m_runtime, stranger);
  ASSERT_EQ(server.TryClaim(), SingleInstance::Claim::First);
  ASSERT_TRUE(server.Serve());

  // The server's peer check: our own uid is a stranger to it.
  LocalSocketInstance client(nullptr, m_runtime);
  ASSERT_EQ(client.TryClaim(), SingleInstance::Claim::Running);
  EXPECT_TRUE(client.Forward("vantor://a", 3000));
  bool delivered = false;
  server.AcceptOne([&](std::string) { delivered = true; });
  EXPECT_FALSE(delivered);
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_EQ(log->lines()[0], "[vantor] 单实例:丢弃别的用户发来的消息\n");

  // The client's peer check: a server of our uid is a stranger to it.
  auto clientLog = std::make_shared<vantor::os::RecordingLogSink>();
  LocalSocketInstance wary(clientLog, m_runtime, stranger);
  EXPECT_EQ(wary.TryClaim(), SingleInstance::Claim::Starting);
  EXPECT_FALSE(wary.Forward("vantor://a", 3000));
  ASSERT_EQ(clientLog->lines().size(), 1u);
  EXPECT_EQ(clientLog->lines()[0], "[vantor] 单实例:对端不是本用户,不交接\n");
}

// A connection to the first instance that says nothing.
int silentPeer(const std::string& folder) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/vantor.sock";
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The server closed its end: a read sees the end at once.
bool closedByServer(int fd) {
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
}

// Runs the server as the loop would: AcceptOne whenever its descriptor is
// readable, until `done` or the limit.
bool serveUntil(LocalSocketInstance& server, const std::function<void(std::string)>& deliver,
                const std::function<bool()>& done, int limitMs = 30000) {
  for (int waited = 0; !done(); ) {
    pollfd p{server.ReadyFd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready > 0) server.AcceptOne(deliver);
    if (ready == 0 && (waited += 100) > limitMs) return false;
  }
  return true;
}

TEST_F(InstanceHome, SilentPeersNeitherBlockTheLoopNorOtherHandOvers) {
  auto log = std::make_shared<vantor::os::RecordingLogSink>();
  LocalSocketInstance server(log, m_runtime);
  ASSERT_EQ(server.TryClaim(), SingleInstance::Claim::First);
  ASSERT_TRUE(server.Serve());
  std::vector<std::string> delivered;
  const auto deliver = [&](std::string message) { delivered.push_back(std::move(message)); };

  // A peer that talks is served while silent ones are still waited for.
  std::vector<int> silent = {silentPeer(m_runtime), silentPeer(m_runtime)};
  LocalSocketInstance client(nullptr, m_runtime);
  ASSERT_EQ(client.TryClaim(), SingleInstance::Claim::Running);
  ASSERT_TRUE(client.Forward("vantor://talks", 3000));
  ASSERT_TRUE(serveUntil(server, deliver, [&] { return !delivered.empty(); }));
  EXPECT_EQ(delivered, (std::vector<std::string>{"vantor://talks"}));
  for (const int fd : silent) EXPECT_FALSE(closedByServer(fd));

  // Beyond the bound a newcomer is turned away at once.
  while (silent.size() < LocalSocketInstance::kMaxPendingPeers) silent.push_back(silentPeer(m_runtime));
  const int extra = silentPeer(m_runtime);
  ASSERT_TRUE(serveUntil(server, deliver, [&] { return closedByServer(extra); }));
  EXPECT_EQ(log->lines(), (std::vector<std::string>{"[vantor] 单实例:同时交接的太多,丢弃一个\n"}));
  ::close(extra);

  // Each silent peer is dropped when its own time is up, without a word.
  ASSERT_TRUE(serveUntil(server, deliver, [&] {
    for (const int fd : silent) {
      if (!closedByServer(fd)) return false;
    }
    return true;
  }));
  EXPECT_EQ(log->lines().size(), 1u);
  for (const int fd : silent) ::close(fd);
}

TEST_F(InstanceHome, OnlyAPrivateRuntimeFolderIsUsed) {
  ASSERT_EQ(::chmod(m_runtime.c_str(), 0755), 0);
  ::setenv("XDG_RUNTIME_DIR", m_runtime.c_str(), 1);
  const std::string chosen = LocalSocketInstance::DefaultFolder(::getuid());
  EXPECT_EQ(chosen, "/tmp/vantor-" + std::to_string(::getuid()));
  ASSERT_EQ(::chmod(m_runtime.c_str(), 0700), 0);
  EXPECT_EQ(LocalSocketInstance::DefaultFolder(::getuid()), m_runtime);
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
