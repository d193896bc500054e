#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <QTemporaryDir>

#include "host/bridge/quit_gate.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/proxy_settings.h"
#include "support/net/threaded_loopback_server.h"

namespace vantor::fastmode {
void PrintTo(const FastModeResult& r, std::ostream* os) {
  *os << "{" << r.ok << ", \"" << r.code << "\", \"" << r.detail << "\", " << r.port << "}";
}
}  // namespace vantor::fastmode

using namespace vantor;
using fastmode::FastModeController;
using fastmode::FastModeResult;

namespace {

// Answers every SOCKS5 greeting with 05 00, as a ready kernel would.
class ReadySocksListener : public test::ThreadedLoopbackServer {
 public:
  ReadySocksListener()
      : ThreadedLoopbackServer(
            [](int fd) {
              readExactly(fd, 3);
              writeAll(fd, std::string("\x05\x00", 2));
            },
            Connections::UntilDestroyed) {}
};

// Real sockets, but the listener standing in for the kernel passes the bind
// test: the fake kernel does not listen itself.
class KernelPortFreeNet final : public os::LoopbackNet {
 public:
  explicit KernelPortFreeNet(int kernelPort) : m_port(kernelPort) {}
  bool SocketsUsable() override { return m_real.SocketsUsable(); }
  std::uint32_t BindTest(std::uint16_t port) override { return port == m_port ? 0 : m_real.BindTest(port); }
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<os::LoopbackSocket>* out) override {
    return m_real.Connect(port, timeoutMs, out);
  }

 private:
  int m_port;
  os::LinuxLoopbackNet m_real;
};

// Every port is free to bind, and nothing answers: each connect fails
// after costing `probeMs` of the fake clock, as a kernel that accepts and
// never replies costs a probe its time-outs. Connects are recorded.
class SilentNet final : public os::LoopbackNet {
 public:
  SilentNet(os::FakeMonotonicClock& clock, std::int64_t probeMs) : m_clock(clock), m_probeMs(probeMs) {}
  bool SocketsUsable() override { return true; }
  std::uint32_t BindTest(std::uint16_t) override { return 0; }
  std::uint32_t Connect(std::uint16_t port, int, std::unique_ptr<os::LoopbackSocket>*) override {
    connects.emplace_back(port, m_clock.NowMs());
    m_clock.Advance(m_probeMs);
    return 10060;  // WSAETIMEDOUT
  }
  std::vector<std::pair<int, std::int64_t>> connects;

 private:
  os::FakeMonotonicClock& m_clock;
  std::int64_t m_probeMs;
};

// Runs `onStart` before every kernel start.
class LaunchHook final : public os::ProcessLauncher {
 public:
  LaunchHook(std::shared_ptr<os::ProcessLauncher> inner, std::function<void()> onStart)
      : m_inner(std::move(inner)), m_onStart(std::move(onStart)) {}
  std::uint32_t CreateJob(std::unique_ptr<os::Job>* out) override { return m_inner->CreateJob(out); }
  std::uint32_t Start(const os::LaunchRequest& request, os::Job& job, std::unique_ptr<os::ChildProcess>* out) override {
    m_onStart();
    return m_inner->Start(request, job, out);
  }
  std::vector<std::string> HostEnvironment() override { return m_inner->HostEnvironment(); }

 private:
  std::shared_ptr<os::ProcessLauncher> m_inner;
  std::function<void()> m_onStart;
};

std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QuickModeOverFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    fresh();
  }
  // New fakes and a new controller over the same folders.
  void fresh() {
    controller.reset();
    fakesPtr = std::make_unique<os::FakeHostServices>();
    fakes().environment->vars["LOCALAPPDATA"] = root() + "/lad";
    fakes().selfInfo->executablePath = root() + "/bin/vantor";
    // The ready listener answers at once, but the machine may be loaded.
    fakes().timing.probeConnectMs = 5000;
    fakes().timing.probeIoMs = 5000;
    std::filesystem::create_directories(root() + "/bin");
    std::ofstream(root() + "/bin/vantor-core") << "stand-in";
    controller = std::make_unique<FastModeController>(fakes().services(), gate);
  }

  // The controller again, with `kernel` standing where the kernel would listen.
  void kernelAt(const ReadySocksListener& kernel) {
    controller.reset();
    os::HostServices s = fakes().services();
    s.loopbackNet = std::make_shared<KernelPortFreeNet>(kernel.port());
    controller = std::make_unique<FastModeController>(s, gate);
  }
  std::string root() const { return m_dir.path().toStdString(); }
  std::string config() const { return root() + "/lad/Vantor/fastmode/config.json"; }

  QTemporaryDir m_dir;
  std::unique_ptr<os::FakeHostServices> fakesPtr;
  os::FakeHostServices& fakes() { return *fakesPtr; }
  host::QuitGate gate;
  std::unique_ptr<FastModeController> controller;
};

TEST_F(QuickModeOverFakes, RefusalsBeforeTheKernelStarts) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string config;
    FastModeResult expected;
  };
  const std::vector<Case> cases = {
      {"locked policy",
       [&] {
         constexpr char16_t kPanel[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
         fakes().registry->OpenKey(os::RegRoot::CurrentUser, kPanel, os::RegAccess::Set, true);
         fakes().registry->SetDword(os::RegRoot::CurrentUser, kPanel, u"Proxy", 1);
       },
       "{}", {false, "policy_locked", "step=check_policy op=policy err=0", 0}},
      {"not an object", [] {}, "[1]", {false, "config_not_object", "step=write_config op=rewrite err=0", 0}},
      {"comma before the brace", [] {}, R"({"a":1,})", {false, "config_bad_json", "step=write_config op=rewrite err=7", 0}},
      {"folder not made", [&] { fakes().fileSystem->plan().failNext("mkdir", 5); }, "{}",
       {false, "write_config_failed", "step=write_config op=mkdir err=5", 0}},
      {"file not written", [&] { fakes().fileSystem->plan().failNext("open", 5); }, "{}",
       {false, "write_config_failed", "step=write_config op=write err=5", 0}},
      {"kernel missing", [&] { std::filesystem::remove(root() + "/bin/vantor-core"); }, "{}",
       {false, "core_missing", "step=start_core op=exe_missing err=0", 0}},
      {"kernel not started", [&] { fakes().processLauncher->plan().failNext("start", 2); }, "{}",
       {false, "core_spawn_failed", "step=start_core op=create_process err=2", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    c.arrange();
    EXPECT_EQ(controller->Enable(c.config, 0), c.expected);
    EXPECT_FALSE(controller->IsOn());
    EXPECT_FALSE(std::filesystem::exists(config()));
    EXPECT_TRUE(fakes().namedEvents->open().empty());
    EXPECT_EQ(fakes().processLauncher->living(), 0);
    EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, ""}));
  }
}

TEST_F(QuickModeOverFakes, FailedCommitRestoresAndStops) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  fakes().registry->plan().failAlways("set", 5);
  const FastModeResult r = controller->Enable("{}", kernel.port());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.code.empty());
  EXPECT_EQ(r.code, "wininet_failed") << r.detail;  // the commit's own code
  EXPECT_EQ(r.detail.find("probe_listen"), std::string::npos) << r.detail;  // it got as far as the commit
  EXPECT_EQ(fakes().processLauncher->started().size(), 1u);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  EXPECT_EQ(fakes().namedEvents->setCount(), 0);  // the event is gone with the stop
  EXPECT_TRUE(fakes().namedEvents->open().empty());
  EXPECT_FALSE(controller->IsOn());
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, KernelThatCrashedIsReportedWithItsCode) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  fakes().processLauncher->queue({"bye\n", true, 3221225477u, false});
  const FastModeResult on = controller->Enable("{}", kernel.port());
  ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
  const auto requests = fakes().processLauncher->started();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].exePath, root() + "/bin/vantor-core");
  EXPECT_EQ(requests[0].arguments,
            (std::vector<std::string>{"-c", config(), "-stop-event", "Global\\Vantor-fast-core-stop"}));
  EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, "crashed"}));
  const std::string log = wholeFile(root() + "/lad/Vantor/fastmode/core.log");
  EXPECT_TRUE(log.ends_with("[exit] core gone without stop: code=3221225477 (0xC0000005)\r\n")) << log;
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, StopEventEndsTheKernelWithoutTermination) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  fakes().processLauncher->queue({"", false, 0, true});
  const FastModeResult on = controller->Enable("{}", kernel.port());
  ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
  EXPECT_TRUE(controller->Disable(true).ok);
  EXPECT_EQ(fakes().namedEvents->open().size(), 0u);
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  EXPECT_EQ(controller->Status().exitKind, "asked");
}

TEST_F(QuickModeOverFakes, ReadinessWaitIsBoundedByTheClockNotOnlyBySleeps) {
  const os::TimingPolicy product;
  fakes().timing.quickProbeStepMs = product.quickProbeStepMs;
  fakes().timing.quickReadinessLimitMs = product.quickReadinessLimitMs;
  fakes().timing.probeIoMs = product.probeIoMs;
  auto net = std::make_shared<SilentNet>(*fakes().clock, fakes().timing.probeIoMs);
  os::HostServices s = fakes().services();
  s.loopbackNet = net;
  controller = std::make_unique<FastModeController>(s, gate);

  const FastModeResult r = controller->Enable("{}", 0);
  EXPECT_EQ(r.code, "core_probe_timeout");
  EXPECT_NE(r.detail.find("step=probe_listen op=probe_short err=0"), std::string::npos) << r.detail;
  // Two attempts on two ports; each probes for about the limit, not 41 times over.
  std::map<int, std::pair<std::int64_t, std::int64_t>> spanByPort;
  for (const auto& [port, at] : net->connects) {
    auto [it, added] = spanByPort.try_emplace(port, at, at);
    it->second.second = at;
  }
  ASSERT_EQ(spanByPort.size(), 2u);
  for (const auto& [port, span] : spanByPort) {
    const std::int64_t probing = span.second - span.first;
    EXPECT_LE(probing, fakes().timing.quickReadinessLimitMs) << port;
    EXPECT_GE(probing, fakes().timing.quickReadinessLimitMs - fakes().timing.probeIoMs - fakes().timing.quickProbeStepMs)
        << port;
  }
  EXPECT_EQ(fakes().processLauncher->living(), 0);
}

TEST_F(QuickModeOverFakes, ARetryStartsAgainFromTheConfigurationNotThePolicy) {
  auto net = std::make_shared<SilentNet>(*fakes().clock, 0);
  os::HostServices s = fakes().services();
  s.loopbackNet = net;
  // The policy turns locked once the first kernel starts: a retry that
  // checked it again would end with "policy_locked".
  constexpr char16_t kPanel[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  auto registry = fakes().registry;
  s.processLauncher = std::make_shared<LaunchHook>(fakes().processLauncher, [registry, kPanel] {
    registry->OpenKey(os::RegRoot::CurrentUser, kPanel, os::RegAccess::Set, true);
    registry->SetDword(os::RegRoot::CurrentUser, kPanel, u"Proxy", 1);
  });
  controller = std::make_unique<FastModeController>(s, gate);
  for (int i = 0; i < 5; ++i) fakes().processLauncher->queue({"监听 127.0.0.1: address already in use\n", true, 1, false});

  const FastModeResult r = controller->Enable("{}", 0);
  EXPECT_EQ(r.code, "core_port_in_use") << r.detail;
  EXPECT_EQ(r.detail.find("check_policy"), std::string::npos) << r.detail;
  EXPECT_EQ(fakes().processLauncher->started().size(), 5u);
  std::set<int> ports;
  for (const auto& [port, at] : net->connects) ports.insert(port);
  EXPECT_EQ(ports.size(), 5u);
  // A fresh start checks the policy first.
  EXPECT_EQ(controller->Enable("{}", 0).code, "policy_locked");
}

}  // namespace

namespace {

TEST_F(QuickModeOverFakes, AConfigLeftByACrashedRunNeverOutlivesTheNextRun) {
  const auto plant = [&] {
    std::filesystem::create_directories(root() + "/lad/Vantor/fastmode");
    std::ofstream(config()) << R"({"secret":"left by a crash"})";
    std::ofstream(config() + ".tmp") << R"({"secret":"older temporary"})";
  };
  plant();
  controller->RemoveLeftoverConfig();  // at start
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_FALSE(std::filesystem::exists(config() + ".tmp"));

  plant();
  const FastModeResult off = controller->Disable(false);  // the exit sequence with quick mode off
  EXPECT_EQ(off.code, "not_on");
  EXPECT_FALSE(std::filesystem::exists(config()));

  // A running kernel keeps the file it reads.
  ReadySocksListener kernel;
  kernelAt(kernel);
  ASSERT_TRUE(controller->Enable("{}", kernel.port()).ok);
  controller->RemoveLeftoverConfig();
  EXPECT_TRUE(std::filesystem::exists(config()));
  EXPECT_EQ(controller->Disable(false).code, "ok");
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, TheSecretNeverGoesThroughWhatIsPlantedBesideTheConfig) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  std::filesystem::create_directories(root() + "/lad/Vantor/fastmode");
  const std::string victim = root() + "/victim.txt";
  std::ofstream(victim) << "victim";
  const struct {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"symlink at the old temporary", [&] { std::filesystem::create_symlink(victim, config() + ".tmp"); }},
      {"hard link at the old temporary", [&] { std::filesystem::create_hard_link(victim, config() + ".tmp"); }},
      {"symlink at the target", [&] { std::filesystem::create_symlink(victim, config()); }},
      {"hard link at the target", [&] { std::filesystem::create_hard_link(victim, config()); }},
      {"directory at the old temporary", [&] { std::filesystem::create_directory(config() + ".tmp"); }},
      {"0644 file at the old temporary", [&] {
         std::ofstream(config() + ".tmp") << "old";
         std::filesystem::permissions(config() + ".tmp", std::filesystem::perms(0644));
       }},
  };
  for (const auto& c : cases) {
    c.plant();
    const FastModeResult on = controller->Enable("{}", kernel.port());
    ASSERT_TRUE(on.ok) << c.name << ": " << on.code << " " << on.detail;
    EXPECT_EQ(wholeFile(victim), "victim") << c.name;
    struct stat st{};
    ASSERT_EQ(::lstat(config().c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_EQ(controller->Disable(false).code, "ok") << c.name;
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(config()))) << c.name;
    std::filesystem::remove_all(config() + ".tmp");
  }
}

}  // namespace
