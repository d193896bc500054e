/*
 * Runs the Linux readers and the probes built on them against the real machine: its adapters, TCP
 * tables, address changes and processes. What must be controlled is set up by the tests
 * themselves, such as a listening socket, a loopback address or copies of a small program, and the
 * proxy setting lives in a registry in a temporary folder. Other activity on the machine can show
 * up in the readings, so the checks look for known entries instead of comparing whole lists.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "host/common/text_convert.h"
#include "host/netprobe/network_environment_probe.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/registry_internet_options.h"

#include "host/netprobe/local_proxy_owner_scan.h"
#include "host/netprobe/network_kind_probe.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/linux/linux_network_info.h"
#include "host/os/linux/linux_process_list.h"
#include "host/os/linux/linux_system_info.h"
#include "host/sysproxy/fast_mode_ports.h"

using namespace vantor;

namespace {

TEST(LinuxNetworkInfo, ListsThisMachinesAdapters) {
  os::LinuxNetworkInfo info;
  // The same size with which NetworkAdapters::Query starts.
  std::size_t buffer = 15360;
  std::vector<os::NetAdapter> adapters;
  ASSERT_EQ(info.Adapters(&buffer, &adapters), 0u);
  const auto lo = std::find_if(adapters.begin(), adapters.end(), [](const auto& a) { return a.name == "lo"; });
  ASSERT_NE(lo, adapters.end());
  EXPECT_EQ(lo->ifType, 24u);
  EXPECT_TRUE(lo->up);
  EXPECT_GT(lo->luid, 0u);
  EXPECT_NE(std::find(lo->unicast.begin(), lo->unicast.end(), "127.0.0.1"), lo->unicast.end());

  // Which kind comes out depends on the machine, so only the shape is checked; the empty object of
  // a failed query would not pass.
  const std::string answer = netprobe::NetworkKindProbe::Current(info);
  EXPECT_TRUE(answer.starts_with("{\"kind\":\"")) << answer;
  EXPECT_TRUE(answer.ends_with("}")) << answer;
}

// The number is the link-layer type, and the flags tell apart devices that share type 1. Neither
// flag gives 6, the first 71 and the second 243, which the kind probe reports as ethernet, wifi
// and cellular.
TEST(LinuxNetworkInfo, InterfaceTypesFromTheLinkLayer) {
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, false, false), 6u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, true, false), 71u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(1, false, true), 243u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(512, false, false), 23u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(772, false, false), 24u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(65534, false, false), 53u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(776, false, false), 131u);
  EXPECT_EQ(os::LinuxNetworkInfo::IfTypeOf(768, false, false), 131u);
}

TEST(LinuxNetworkInfo, AListenerOfTheTestIsInTheTable) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0 in the zeroed address, so the system picks a free one and getsockname has to
  // read it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t port = ntohs(a.sin_port);
  os::LinuxNetworkInfo info;
  std::vector<os::TcpListener> listeners;
  ASSERT_EQ(info.TcpListeners(4, &listeners), 0u);
  EXPECT_NE(std::find(listeners.begin(), listeners.end(), os::TcpListener{"127.0.0.1", port}), listeners.end());
  ::close(fd);
  std::vector<os::TcpListener> v6;
  // The test opens no IPv6 listener, so only the success of the read is checked.
  EXPECT_EQ(info.TcpListeners(6, &v6), 0u);
}

TEST(NetworkEnvironmentProbeLive, DeadSystemProxyFollowsAListener) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  auto registry = std::make_shared<os::FileRegistry>(dir.path().toStdString() + "/registry");
  os::RegistryInternetOptions options(registry);
  // A free port: bound, read, released; then the test listens there itself.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  const int port = ntohs(a.sin_port);
  os::PerConnectionOptions proxy;
  proxy.flags = 3;
  proxy.server = host::ToUtf16("127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(options.SetPerConnection(nullptr, proxy), 0u);
  os::LinuxNetworkInfo info;

  // The socket is bound but not listening, so the port is held while nobody answers on it, and the
  // proxy counts as dead. Calling listen on the same socket is the one change the test makes
  // before the second run.
  std::string answer = netprobe::NetworkEnvironmentProbe::Run(info, *registry, options);
  EXPECT_NE(answer.find("\"deadSystemProxy\":true"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"foreignTunnels\":["), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("]}")) << answer;
  ASSERT_EQ(::listen(fd, 1), 0);
  answer = netprobe::NetworkEnvironmentProbe::Run(info, *registry, options);
  EXPECT_NE(answer.find("\"deadSystemProxy\":false"), std::string::npos) << answer;
  EXPECT_NE(answer.find(":listening\""), std::string::npos) << answer;
  ::close(fd);
}

TEST(LinuxNetworkInfo, AnAddressChangeFiresTheWatchUntilItIsStopped) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing an interface needs root";
  // The shared state is declared before the watcher. On an early return the watcher is therefore
  // destroyed first, and its callback cannot touch variables that are gone.
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  os::LinuxNetworkInfo info;
  ASSERT_EQ(info.WatchChanges([&] {
    std::lock_guard lock(mutex);
    ++calls;
    changed.notify_all();
  }),
            0u);
  // Derived from the process id so that parallel runs seldom meet: pid 4321 gives 127.0.0.121.
  const QString address = QString("127.0.0.%1/8").arg(100 + ::getpid() % 100);
  if (QProcess::execute("ip", {"addr", "add", address, "dev", "lo"}) != 0) GTEST_SKIP() << "ip addr add refused";
  {
    std::unique_lock lock(mutex);
    // The predicate also covers a change that arrived before the wait began.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return calls > 0; }));
  }
  // Once stopped, our own removal (or any other change) reaches nothing.
  info.StopWatching();
  // Read without the lock, because after StopWatching the callback no longer runs.
  const int seen = calls;
  QProcess::execute("ip", {"addr", "del", address, "dev", "lo"});
  // A second watch shows that changes did happen meanwhile.
  bool witnessed = false;
  os::LinuxNetworkInfo witness;
  ASSERT_EQ(witness.WatchChanges([&] {
    std::lock_guard lock(mutex);
    witnessed = true;
    changed.notify_all();
  }),
            0u);
  // The two changes cancel out, so the address is gone again at the end.
  QProcess::execute("ip", {"addr", "add", address, "dev", "lo"});
  QProcess::execute("ip", {"addr", "del", address, "dev", "lo"});
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return witnessed; }));
  }
  witness.StopWatching();
  // The witness did see changes, so an equal count means that the first watch was really stopped,
  // not that nothing happened.
  EXPECT_EQ(calls, seen);
}

// The watch's thread holds the callback: its end releases what the callback
// captured, so nothing can run it against a caller that has gone.
TEST(LinuxNetworkInfo, AWatchEndsWithItsOwner) {
  for (const bool explicitStop : {true, false}) {
    auto token = std::make_shared<int>(0);
    // Shows whether a callback still exists: once the test drops its own reference, only the
    // copies captured by the watches keep the token alive.
    const std::weak_ptr<int> alive = token;
    {
      os::LinuxNetworkInfo info;
      ASSERT_EQ(info.WatchChanges([token] { ++*token; }), 0u);
      // Starting again while a watch is running must succeed, and the end must release both
      // callbacks, not just the latest.
      ASSERT_EQ(info.WatchChanges([token] { ++*token; }), 0u);
      token.reset();
      EXPECT_FALSE(alive.expired());
      if (explicitStop) {
        info.StopWatching();
        EXPECT_TRUE(alive.expired()) << "StopWatching";
        // A second stop must do no harm.
        info.StopWatching();
      }
    }
    EXPECT_TRUE(alive.expired()) << (explicitStop ? "StopWatching" : "destructor");
  }
}

TEST(LiveLinuxProcessList, ListsThisProcessWithItsParent) {
  os::LinuxProcessList list;
  std::vector<os::ProcessEntry> entries;
  ASSERT_EQ(list.Snapshot(&entries), 0u);
  const auto self = std::find_if(entries.begin(), entries.end(),
                                 [](const os::ProcessEntry& e) { return e.pid == static_cast<std::uint32_t>(::getpid()); });
  ASSERT_NE(self, entries.end());
  EXPECT_EQ(self->parentPid, static_cast<std::uint32_t>(::getppid()));
  const std::string exe = os::LinuxSelfInfo().ExecutablePath().value_or("");
  // The name is the last part of the executable path. If there is no slash, npos plus one wraps to
  // 0 and the whole text is compared.
  EXPECT_EQ(self->name, exe.substr(exe.rfind('/') + 1));
  std::string path;
  ASSERT_EQ(list.ImagePath(self->pid, &path), 0u);
  EXPECT_EQ(path, exe);
}

// The machine's process table cut down to this process and its children:
// other test runs on the machine start programs of the same names.
class OwnProcesses final : public os::ProcessList {
 public:
  // This process stays in the list because the children's parent name is looked up there.
  // Grandchildren are dropped, and the error code is passed on unchanged.
  std::uint32_t Snapshot(std::vector<os::ProcessEntry>* out) override {
    const std::uint32_t e = m_real.Snapshot(out);
    const auto self = static_cast<std::uint32_t>(::getpid());
    std::erase_if(*out, [self](const os::ProcessEntry& p) { return p.pid != self && p.parentPid != self; });
    return e;
  }
  std::uint32_t ImagePath(std::uint32_t pid, std::string* out) override { return m_real.ImagePath(pid, out); }

 private:
  os::LinuxProcessList m_real;
};

// Two copies of a small program named like our kernel: one in a folder of
// its own, one beside a pretended host executable.
TEST(LocalProxyOwnerScanLive, AKernelOfOurNameOutsideOurFolders) {
  const QString sleepProgram = QStandardPaths::findExecutable("sleep");
  ASSERT_FALSE(sleepProgram.isEmpty());
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_TRUE(QDir(dir.path()).mkpath("elsewhere") && QDir(dir.path()).mkpath("host"));
  QProcess foreign, own;
  // Sleeping for 600 seconds keeps both copies alive during the scan, and waitForStarted makes
  // sure that they are running before it begins.
  for (auto [process, folder] : {std::pair{&foreign, "elsewhere"}, std::pair{&own, "host"}}) {
    const QString copy = dir.path() + "/" + folder + "/vantor-core";
    ASSERT_TRUE(QFile::copy(sleepProgram, copy));
    process->start(copy, {"600"});
    ASSERT_TRUE(process->waitForStarted(30000));
  }
  auto registry = std::make_shared<os::FileRegistry>(dir.path().toStdString() + "/registry");
  os::RegistryInternetOptions options(registry);
  os::PerConnectionOptions proxy;
  proxy.flags = 3;
  proxy.server = u"127.0.0.1:7890";
  ASSERT_EQ(options.SetPerConnection(nullptr, proxy), 0u);
  OwnProcesses processes;
  os::FakeSelfInfo self;
  // No such file is created; its folder is what matters, as it makes the copy under host ours.
  self.executablePath = dir.path().toStdString() + "/host/vantor";
  os::FakeKnownFolders folders;

  const std::vector<std::string> lines = netprobe::LocalProxyOwnerScan::Run(
      sysproxy::FastModePorts::Candidates(), *registry, options, processes, self, folders);
  // Both are ended before the checks, so a failing one does not keep them running.
  foreign.kill();
  own.kill();
  foreign.waitForFinished(30000);
  own.waitForFinished(30000);

  const std::string exe = os::LinuxSelfInfo().ExecutablePath().value_or("");
  const std::string expected = "process:vantor-core (parent=" + exe.substr(exe.rfind('/') + 1) + ") -> ?";
  // Either copy would produce this very line, as both have the same name and parent. A count of
  // one therefore shows that the copy beside the host was taken as ours and left out. The line has
  // no path unknown, so the path was read.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sysproxy:127.0.0.1:7890"), lines.end());
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("verdict:")) << lines.back();
}

}  // namespace
