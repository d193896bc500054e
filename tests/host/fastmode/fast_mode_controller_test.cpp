#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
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
  EXPECT_NE(r.code, "ok");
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
