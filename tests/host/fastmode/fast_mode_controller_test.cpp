/*
 * Drives FastModeController through Enable, Status and Disable over fake host services and
 * compares the results with what is left behind: processes, named events, the config file, the log
 * and the proxy settings. The fixture owns a temporary folder, the fakes, one quit gate and the
 * controller. To change one service, a test copies the fakes' HostServices, puts its own wrapper
 * in one slot and builds a new controller from the copy, so the other slots still lead to the
 * fakes it inspects. Failures and kernel behaviour have to be planned or queued before the call
 * that should meet them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include <QTemporaryDir>

#include "host/common/app_log.h"
#include "host/common/quit_gate.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/fake/fake_host_services.h"
#include "host/sysproxy/proxy_settings.h"
#include "support/net/threaded_loopback_server.h"

namespace vantor::fastmode {
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of
// FastModeResult. Without it a failed comparison would print the raw bytes of the struct.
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
              // A greeting that offers a single method is three bytes long: version, method count,
              // method.
              readExactly(fd, 3);
              // The explicit length matters: the text contains a zero byte, and a string built
              // from the bare literal would end after the 05.
              writeAll(fd, std::string("\x05\x00", 2));
            },
            Connections::UntilDestroyed) {}
};

// Real sockets, but the listener standing in for the kernel passes the bind
// test: the fake kernel does not listen itself.
// With `othersTaken`, every other port fails the bind test.
class KernelPortFreeNet final : public os::LoopbackNet {
 public:
  // The port comes from a listener that is already bound, so the caller has to create that
  // listener first.
  explicit KernelPortFreeNet(int kernelPort, bool othersTaken = false) : m_port(kernelPort), m_othersTaken(othersTaken) {}
  bool SocketsUsable() override { return m_real.SocketsUsable(); }
  std::uint32_t BindTest(std::uint16_t port) override {
    // The listener holds this port, so a real bind test would fail and the controller could not
    // use it.
    if (port == m_port) return 0;
    // 10048 is WSAEADDRINUSE, the answer for a port that another socket holds.
    return m_othersTaken ? 10048 : m_real.BindTest(port);
  }
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<os::LoopbackSocket>* out) override {
    return m_real.Connect(port, timeoutMs, out);
  }

 private:
  int m_port;
  bool m_othersTaken;
  os::LinuxLoopbackNet m_real;
};

// A registry that runs `onQuery` once, at the next value read.
class QueryHookRegistry final : public os::Registry {
 public:
  explicit QueryHookRegistry(std::shared_ptr<os::Registry> inner) : m_inner(std::move(inner)) {}
  std::uint32_t OpenKey(os::RegRoot root, std::u16string_view path, os::RegAccess access, bool create) override {
    return m_inner->OpenKey(root, path, access, create);
  }
  std::uint32_t QueryValue(os::RegRoot root, std::u16string_view path, std::u16string_view name,
                           os::RegValue* out) override {
    // The exchange empties `onQuery` before the old hook runs. A value read made from inside the
    // hook therefore goes straight to the inner registry instead of starting the hook again.
    if (onQuery) std::exchange(onQuery, nullptr)();
    return m_inner->QueryValue(root, path, name, out);
  }
  std::uint32_t SetValue(os::RegRoot root, std::u16string_view path, std::u16string_view name,
                         const os::RegValue& value) override {
    return m_inner->SetValue(root, path, name, value);
  }
  std::uint32_t DeleteValue(os::RegRoot root, std::u16string_view path, std::u16string_view name) override {
    return m_inner->DeleteValue(root, path, name);
  }
  bool PrepareReplay(os::RegRoot root, std::u16string_view path, std::u16string_view name, const os::RegValue* value,
                     os::ReplayStep* out) override {
    return m_inner->PrepareReplay(root, path, name, value, out);
  }
  bool ReplayRef(os::RegRoot root, std::u16string_view path, std::u16string_view name,
                 os::ReplayValueRef* out) override {
    return m_inner->ReplayRef(root, path, name, out);
  }
  // Nothing guards this member, so set it while no other thread can be reading values.
  std::function<void()> onQuery;

 private:
  std::shared_ptr<os::Registry> m_inner;
};

// Whether a thread waits for `m` (glibc marks a contended lock 2). Seeing it
// means the waiter has passed everything it did before taking the lock.
bool waitForAWaiter(std::mutex& m) {
  // The caller must hold `m` itself, or no one would have to wait for it. The time limit turns a
  // thread that never arrives into a failed test instead of a hang.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // In glibc's lock word 0 is free, 1 is held and 2 is held with possible waiters. Other threads
  // change it, hence the atomic load.
  while (__atomic_load_n(&m.native_handle()->__data.__lock, __ATOMIC_ACQUIRE) != 2) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Every port is free to bind, and nothing answers: each connect fails
// after costing `probeMs` of the fake clock, as a kernel that accepts and
// never replies costs a probe its time-outs. Connects are recorded.
class SilentNet final : public os::LoopbackNet {
 public:
  // The clock is kept by reference, so the fakes that own it must outlive this net.
  SilentNet(os::FakeMonotonicClock& clock, std::int64_t probeMs) : m_clock(clock), m_probeMs(probeMs) {}
  bool SocketsUsable() override { return true; }
  std::uint32_t BindTest(std::uint16_t) override { return 0; }
  std::uint32_t Connect(std::uint16_t port, int, std::unique_ptr<os::LoopbackSocket>*) override {
    // Recorded before the clock moves, so the time is that of the connect's start. With `probeMs`
    // 500, two connects in a row from 0 are noted at 0 and 500, and the clock ends at 1000.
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
    // Runs ahead of the inner start, so its effect is in place even when that start fails. It also
    // runs again at a retry, so the hook has to bear repetition.
    m_onStart();
    return m_inner->Start(request, job, out);
  }
  std::vector<std::string> HostEnvironment() override { return m_inner->HostEnvironment(); }

 private:
  std::shared_ptr<os::ProcessLauncher> m_inner;
  std::function<void()> m_onStart;
};

// Binary mode keeps the "\r\n" line ends that the log checks compare. A file that cannot be opened
// gives an empty string.
std::string wholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Members are destroyed in reverse order, so the controller goes first, while the gate, the fakes
// and the folder it works with still exist. Keep it declared last.
class QuickModeOverFakes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    fresh();
  }
  // New fakes and a new controller over the same folders.
  void fresh() {
    // The old controller has to go before the fakes it was built on are replaced.
    controller.reset();
    fakesPtr = std::make_unique<os::FakeHostServices>();
    fakes().environment->vars["LOCALAPPDATA"] = root() + "/lad";
    fakes().selfInfo->executablePath = root() + "/bin/vantor";
    // The ready listener answers at once, but the machine may be loaded.
    fakes().timing.probeConnectMs = 5000;
    fakes().timing.probeIoMs = 5000;
    std::filesystem::create_directories(root() + "/bin");
    // The controller refuses to start when this file is absent, as the "kernel missing" case
    // shows. Its content does not matter, since the fake launcher runs nothing.
    std::ofstream(root() + "/bin/vantor-core") << "stand-in";
    controller = std::make_unique<FastModeController>(fakes().services(), gate);
  }

  // The controller again, with `kernel` standing where the kernel would listen.
  void kernelAt(const ReadySocksListener& kernel) {
    // Ends the old controller before the new one takes over the same folder, fakes and gate. Plans
    // already set on the fakes stay in force.
    controller.reset();
    os::HostServices s = fakes().services();
    // Only the port number is passed on. The listener itself must stay alive for as long as the
    // controller may probe it.
    s.loopbackNet = std::make_shared<KernelPortFreeNet>(kernel.port());
    controller = std::make_unique<FastModeController>(s, gate);
  }
  std::string root() const { return m_dir.path().toStdString(); }
  std::string config() const { return root() + "/lad/Vantor/fastmode/config.json"; }

  QTemporaryDir m_dir;
  std::unique_ptr<os::FakeHostServices> fakesPtr;
  os::FakeHostServices& fakes() { return *fakesPtr; }
  // Not renewed by fresh() or kernelAt(): a session end reported to it holds for each later
  // controller of the same test.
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
  // The lambdas look up fakes() when they run, not when the table is built. That is why they reach
  // the fakes that fresh() makes for their own case.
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
      {"executable path unknown", [&] { fakes().selfInfo->executablePath = std::nullopt; }, "{}",
       {false, "paths_failed", "", 0}},
      {"no data folder", [&] { fakes().environment->vars.erase("LOCALAPPDATA"); }, "{}",
       {false, "paths_failed", "", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before arrange(): it drops the failures planned by the previous case and writes
    // the kernel file again after "kernel missing" has removed it.
    fresh();
    c.arrange();
    EXPECT_EQ(controller->Enable(c.config, 0), c.expected);
    EXPECT_FALSE(controller->IsOn());
    // The last kernel cases fail at start_core, after the write_config step, so for them this
    // shows that a failed start takes the written config away again.
    EXPECT_FALSE(std::filesystem::exists(config()));
    EXPECT_TRUE(fakes().namedEvents->open().empty());
    EXPECT_EQ(fakes().processLauncher->living(), 0);
    // A refused start is no ending of a kernel, so the exit kind stays empty.
    EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, ""}));
  }
}

TEST_F(QuickModeOverFakes, FailedCommitRestoresAndStops) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  // The listener answers the probe, so the first thing to go wrong is the registry write of the
  // commit. Everything done up to then has to be undone.
  fakes().registry->plan().failAlways("set", 5);
  const FastModeResult r = controller->Enable("{}", kernel.port());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.code.empty());
  EXPECT_EQ(r.code, "wininet_failed") << r.detail;  // the commit's own code
  EXPECT_EQ(r.detail.find("probe_listen"), std::string::npos) << r.detail;  // it got as far as the commit
  // A failed commit is final: no second kernel is started on another port.
  EXPECT_EQ(fakes().processLauncher->started().size(), 1u);
  EXPECT_EQ(r.port, 0);
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  EXPECT_EQ(fakes().namedEvents->setCount(), 0);  // the event is gone with the stop
  EXPECT_TRUE(fakes().namedEvents->open().empty());
  EXPECT_FALSE(controller->IsOn());
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, NoFreePortLeftForTheRetry) {
  // Something else answers on the only free port.
  test::ThreadedLoopbackServer other([](int fd) {
    // This reply does not begin with 05 00, so the probe cannot take the stranger for the kernel
    // and the controller looks for another port.
    test::ThreadedLoopbackServer::readSome(fd);
    test::ThreadedLoopbackServer::writeAll(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
  });
  controller.reset();
  os::HostServices s = fakes().services();
  // With `true`, every port but this one answers 10048, so the retry finds nothing to move to.
  s.loopbackNet = std::make_shared<KernelPortFreeNet>(other.port(), true);
  controller = std::make_unique<FastModeController>(s, gate);
  const auto writes = fakes().internetOptions->writes().size();

  const FastModeResult r = controller->Enable("{}", other.port());
  EXPECT_EQ(r, (FastModeResult{false, "no_free_port", "step=probe_listen op=no_more_ports err=0", 0}));
  EXPECT_EQ(fakes().processLauncher->started().size(), 1u);
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  EXPECT_FALSE(controller->IsOn());
  // The failure comes before the commit, so the system proxy was not written at all.
  EXPECT_EQ(fakes().internetOptions->writes().size(), writes);
}

TEST_F(QuickModeOverFakes, SessionEndAtTheCommitRefusesIt) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  const auto writes = fakes().internetOptions->writes().size();
  // Taken before Enable starts, so Enable is certain to stop at the commit, where it needs this
  // mutex.
  std::unique_lock held(gate.GateMutex());
  FastModeResult r;
  std::thread enabling([&] { r = controller->Enable("{}", kernel.port()); });
  // Enable waits for the gate: it saw no session end on its way there.
  const bool waiting = waitForAWaiter(gate.GateMutex());
  // A thread of its own, so that it may block on the gate the test still holds. The loop below
  // needs IsQuitting() to turn true without that mutex being released.
  std::thread ending([&] { gate.OnSessionEnd(); });
  while (waiting && !gate.IsQuitting()) std::this_thread::yield();
  // Released only once the quit flag is up, so Enable finds it set as soon as it gets the gate.
  held.unlock();
  enabling.join();
  ending.join();
  // Checked after both joins, because leaving the test with a joinable std::thread would end the
  // whole process.
  ASSERT_TRUE(waiting);

  EXPECT_EQ(r.code, "app_quitting");
  EXPECT_TRUE(r.detail.ends_with("session ending: refused system proxy commit")) << r.detail;
  EXPECT_EQ(fakes().internetOptions->writes().size(), writes);
  EXPECT_FALSE(controller->IsOn());
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, EnableAfterTheKernelDiedUnnoticedPutsTheUserProxyBackFirst) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  // Flags 3 is direct (1) plus proxy (2): a user who had a proxy of their own before quick mode.
  os::PerConnectionOptions user;
  user.flags = 3;
  user.server = u"10.1.2.3:8080";
  ASSERT_EQ(fakes().internetOptions->inner().SetPerConnection(nullptr, user), 0u);
  const auto proxy = [&] {
    sysproxy::ProxySnapshot p;
    EXPECT_TRUE(sysproxy::ProxySnapshot::Read(*fakes().registry, *fakes().internetOptions, &p, nullptr));
    return p;
  };
  const sysproxy::ProxySnapshot before = proxy();
  // This kernel prints a line and exits by itself with code 0. Enable still succeeds, because the
  // separate listener answers the probe.
  fakes().processLauncher->queue({"bye\n", true, 0, false});
  ASSERT_TRUE(controller->Enable("{}", kernel.port()).ok);
  ASSERT_EQ(proxy().server, "127.0.0.1:" + std::to_string(kernel.port()));

  // No status call saw the kernel go; the next start is refused by policy.
  constexpr char16_t kPanel[] = u"Software\\Policies\\Microsoft\\Internet Explorer\\Control Panel";
  fakes().registry->OpenKey(os::RegRoot::CurrentUser, kPanel, os::RegAccess::Set, true);
  fakes().registry->SetDword(os::RegRoot::CurrentUser, kPanel, u"Proxy", 1);
  // Two things in one call: the refusal code shows that the start went no further than the policy,
  // and the next line that the user's proxy was restored all the same.
  EXPECT_EQ(controller->Enable("{}", kernel.port()).code, "policy_locked");
  EXPECT_EQ(proxy(), before);
  EXPECT_FALSE(controller->IsOn());
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_TRUE(fakes().namedEvents->open().empty());
  // Enable reports no ending of the old kernel: only a status call does.
  EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, ""}));
  EXPECT_EQ(wholeFile(root() + "/lad/Vantor/fastmode/core.log").find("[exit]"), std::string::npos);
}

TEST_F(QuickModeOverFakes, StatusDuringAnEnableAnswersFromTheCopiesAndTouchesNothing) {
  ReadySocksListener kernel;
  controller.reset();
  // Wraps the fake registry, so its call counters still see whatever passes through the hook.
  auto hook = std::make_shared<QueryHookRegistry>(fakes().registry);
  os::HostServices s = fakes().services();
  s.loopbackNet = std::make_shared<KernelPortFreeNet>(kernel.port());
  s.registry = hook;
  controller = std::make_unique<FastModeController>(s, gate);
  fakes().processLauncher->queue({"", true, 0, false});
  ASSERT_TRUE(controller->Enable("{}", kernel.port()).ok);

  // The next Enable finds the kernel gone and restores the proxy: while it
  // reads the proxy, a status call comes from another thread.
  fastmode::FastModeStatusSnapshot during;
  // Starts at -1, so a hook that never ran fails the check for 0 below.
  int writesDuring = -1;
  hook->onQuery = [&] {
    // Joined inside the hook, so Enable cannot go on until Status has returned. If Status waited
    // for a lock that Enable holds here, the test would hang.
    std::thread([&] {
      const auto lan = fakes().internetOptions->writes().size();
      const int values = fakes().registry->plan().calls("set") + fakes().registry->plan().calls("delete");
      during = controller->Status();
      // Growth of the LAN writes plus growth of the registry sets and deletes. With 4 sets and 1
      // delete before, `values` is 5; one more set during the call would give 1.
      writesDuring = static_cast<int>(fakes().internetOptions->writes().size() - lan) +
                     fakes().registry->plan().calls("set") + fakes().registry->plan().calls("delete") - values;
    }).join();
  };
  const FastModeResult again = controller->Enable("{}", kernel.port());
  ASSERT_TRUE(again.ok) << again.code << " " << again.detail;
  // Still on, with the old port, although the kernel is gone and its proxy is being taken back at
  // that moment.
  EXPECT_EQ(during, (fastmode::FastModeStatusSnapshot{true, kernel.port(), false, ""}));
  EXPECT_EQ(writesDuring, 0);
  EXPECT_EQ(controller->Disable(false).code, "ok");
}

TEST_F(QuickModeOverFakes, FailedReassertsAreLoggedWhileTheyBackOff) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  ASSERT_TRUE(controller->Enable("{}", kernel.port()).ok);
  // Another program's server replaces ours, which gives the guard a reason to act.
  fakes().registry->SetString(os::RegRoot::CurrentUser, sysproxy::kInternetSettingsPath, u"ProxyServer",
                              u"10.9.9.9:3128");
  fakes().internetOptions->plan().failAlways("set", 1460);
  // Re-asserts on ticks 1, 4, 9, 18 and 35: waits of 2, 4, 8, 16 ticks.
  for (int tick = 0; tick < 40; ++tick) {
    // Each Status call is one guard tick. After the failure on tick 1 the wait is 2, so ticks 2
    // and 3 pass and tick 4 tries again. Failed attempts leave the reported state unchanged.
    EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{true, kernel.port(), false, ""}));
  }
  std::vector<std::string> guardLines;
  std::istringstream log(wholeFile(root() + "/lad/Vantor/fastmode/core.log"));
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with("[guard]")) guardLines.push_back(line);
  }
  // Only the first three failures of a streak are told (and every twentieth attempt).
  const std::vector<std::string> expected = {
      "[guard] reassert failed (wininet_failed) attempt=1 fail_streak=1 retry_in_ticks=2 ",
      "[guard] reassert failed (wininet_failed) attempt=2 fail_streak=2 retry_in_ticks=4 ",
      "[guard] reassert failed (wininet_failed) attempt=3 fail_streak=3 retry_in_ticks=8 ",
  };
  // Five attempts fit into the 40 ticks, but the fourth and fifth leave no line.
  ASSERT_EQ(guardLines.size(), expected.size()) << wholeFile(root() + "/lad/Vantor/fastmode/core.log");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(guardLines[i].starts_with(expected[i])) << guardLines[i];
    EXPECT_NE(guardLines[i].find("op=lan_apply err=1460"), std::string::npos) << guardLines[i];
  }
  // The planned failure has to go first, or Disable could not write the proxy back.
  fakes().internetOptions->plan().clear("set");
  EXPECT_EQ(controller->Disable(false).code, "ok");
}

TEST_F(QuickModeOverFakes, KernelThatCrashedIsReportedWithItsCode) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  // 3221225477 is 0xC0000005, the Windows status for an access violation.
  fakes().processLauncher->queue({"bye\n", true, 3221225477u, false});
  const FastModeResult on = controller->Enable("{}", kernel.port());
  ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
  const auto requests = fakes().processLauncher->started();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].exePath, root() + "/bin/vantor-core");
  EXPECT_EQ(requests[0].arguments,
            (std::vector<std::string>{"-c", config(), "-stop-event", "Global\\Vantor-fast-core-stop"}));
  // This call is what discovers the dead kernel. It reports the crash, writes the exit line to the
  // log and removes the config.
  EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, "crashed"}));
  const std::string log = wholeFile(root() + "/lad/Vantor/fastmode/core.log");
  EXPECT_TRUE(log.ends_with("[exit] core gone without stop: code=3221225477 (0xC0000005)\r\n")) << log;
  EXPECT_FALSE(std::filesystem::exists(config()));
}

TEST_F(QuickModeOverFakes, StopEventEndsTheKernelWithoutTermination) {
  ReadySocksListener kernel;
  kernelAt(kernel);
  // Unlike the kernels that exit by themselves, this one runs on until the stop event is set.
  fakes().processLauncher->queue({"", false, 0, true});
  const FastModeResult on = controller->Enable("{}", kernel.port());
  ASSERT_TRUE(on.ok) << on.code << " " << on.detail;
  EXPECT_TRUE(controller->Disable(true).ok);
  EXPECT_EQ(fakes().namedEvents->open().size(), 0u);
  EXPECT_EQ(fakes().processLauncher->living(), 0);
  // Disable(true) leaves "asked" for the next status; after Disable(false) the kind is empty.
  EXPECT_EQ(controller->Status().exitKind, "asked");
}

TEST_F(QuickModeOverFakes, ReadinessWaitIsBoundedByTheClockNotOnlyBySleeps) {
  // A default TimingPolicy holds the product's values, which replace the ones the fakes came with.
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
    // The first connect to a port sets both ends of its span, and later ones move only the second.
    // Connects at 0, 700 and 1400 give a span from 0 to 1400.
    auto [it, added] = spanByPort.try_emplace(port, at, at);
    it->second.second = at;
  }
  ASSERT_EQ(spanByPort.size(), 2u);
  for (const auto& [port, span] : spanByPort) {
    const std::int64_t probing = span.second - span.first;
    EXPECT_LE(probing, fakes().timing.quickReadinessLimitMs) << port;
    // The span ends where the last connect starts, so it may fall short of the limit by one probe
    // and one sleep. With a limit of 8000, a probe of 500 and a step of 200, it would lie between
    // 7300 and 8000.
    EXPECT_GE(probing, fakes().timing.quickReadinessLimitMs - fakes().timing.probeIoMs - fakes().timing.quickProbeStepMs)
        << port;
  }
  EXPECT_EQ(fakes().processLauncher->living(), 0);
}

TEST_F(QuickModeOverFakes, ARetryStartsAgainFromTheConfigurationNotThePolicy) {
  // Connects cost no fake time here, as the kernels' own exits end the attempts.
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
  // One queued kernel for each expected attempt. Each reports that its address is taken and exits
  // with 1, which leads to another try.
  for (int i = 0; i < 5; ++i) fakes().processLauncher->queue({"监听 127.0.0.1: address already in use\n", true, 1, false});

  const FastModeResult r = controller->Enable("{}", 0);
  EXPECT_EQ(r.code, "core_port_in_use") << r.detail;
  EXPECT_EQ(r.detail.find("check_policy"), std::string::npos) << r.detail;
  EXPECT_EQ(fakes().processLauncher->started().size(), 5u);
  std::set<int> ports;
  for (const auto& [port, at] : net->connects) ports.insert(port);
  // Each attempt moved to a port not tried before.
  EXPECT_EQ(ports.size(), 5u);
  // A fresh start checks the policy first.
  EXPECT_EQ(controller->Enable("{}", 0).code, "policy_locked");
}

}  // namespace

namespace {

TEST_F(QuickModeOverFakes, ADamagedBackupThatCannotBeMovedStillLetsQuickModeEnd) {
  const std::string backup = root() + "/lad/Vantor/sysproxy-backup.txt";
  const std::string damaged = "vantor-sysproxy-backup 1\nport=36500\nserver=10.1.2.3:8080\n";  // no "end"
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* item;
  } cases[] = {
      {"no rename without replacing", [&] { fakes().fileSystem->plan().failAlways("rename", 31); },
       "op=backup_set_aside err=31"},
      {"a hundred set aside already",
       [&] {
         // Takes each name from ".damaged-1" to ".damaged-100", so there is no free one left to
         // move the backup to. 183 is ERROR_ALREADY_EXISTS.
         for (int k = 1; k <= 100; ++k) std::ofstream(backup + ".damaged-" + std::to_string(k)) << k;
       },
       "op=backup_set_aside err=183"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the damaged backup and the numbered files of the case before, which would otherwise
    // be there for the next Enable.
    std::filesystem::remove_all(root() + "/lad");
    ReadySocksListener kernel;
    kernelAt(kernel);
    ASSERT_TRUE(controller->Enable("{}", kernel.port()).ok);
    // Damaged only after Enable has succeeded, so Disable is the call that meets it.
    std::ofstream(backup, std::ios::trunc) << damaged;
    c.arrange();
    auto sink = std::make_shared<os::RecordingLogSink>();
    const auto previousSink = host::SetLogSink(sink);

    const FastModeResult off = controller->Disable(false);
    // The sink is global, so the old one returns before the checks, where a failing ASSERT would
    // leave the test early.
    host::SetLogSink(previousSink);
    EXPECT_TRUE(off.ok) << off.detail;
    EXPECT_EQ(off.code, "ok");
    EXPECT_NE(off.detail.find(c.item), std::string::npos) << off.detail;
    EXPECT_FALSE(controller->IsOn());
    EXPECT_EQ(fakes().processLauncher->living(), 0);
    EXPECT_EQ(wholeFile(backup), damaged);
    ASSERT_EQ(sink->lines().size(), 1u);
    EXPECT_TRUE(sink->lines()[0].starts_with("[vantor] sysproxy: cleared, damaged backup left in place: op=backup_set_aside"))
        << sink->lines()[0];

    // The guard has nothing to put back: the proxy stays off.
    const auto writes = fakes().internetOptions->writes().size();
    for (int tick = 0; tick < 3; ++tick) {
      EXPECT_EQ(controller->Status(), (fastmode::FastModeStatusSnapshot{false, 0, false, ""}));
    }
    EXPECT_EQ(fakes().internetOptions->writes().size(), writes);
    sysproxy::ProxySnapshot now;
    ASSERT_TRUE(sysproxy::ProxySnapshot::Read(*fakes().registry, *fakes().internetOptions, &now, nullptr));
    // The proxy ends up off, not set to the server named in the damaged file.
    EXPECT_FALSE(now.Enabled());
    // This loop does not call fresh(), so a failure left planned would reach the next case.
    fakes().fileSystem->plan().clear("rename");
  }
}

TEST_F(QuickModeOverFakes, AConfigLeftByACrashedRunNeverOutlivesTheNextRun) {
  const auto plant = [&] {
    std::filesystem::create_directories(root() + "/lad/Vantor/fastmode");
    std::ofstream(config()) << R"({"secret":"left by a crash"})";
    std::ofstream(config() + ".tmp") << R"({"secret":"older temporary"})";
  };
  plant();
  // Quick mode is off, so neither file can belong to a running kernel and both may go.
  controller->RemoveLeftoverConfig();  // at start
  EXPECT_FALSE(std::filesystem::exists(config()));
  EXPECT_FALSE(std::filesystem::exists(config() + ".tmp"));

  plant();
  const FastModeResult off = controller->Disable(false);  // the exit sequence with quick mode off
  // Disable has nothing to stop and says so, yet it still removes the leftover config.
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
  // The links are planted before the first Enable, so the folder has to exist already.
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
    // A write that followed either kind of link would have changed this file.
    EXPECT_EQ(wholeFile(victim), "victim") << c.name;
    // lstat looks at the entry itself. With stat, a symlink to a regular file would pass the next
    // check.
    struct stat st{};
    ASSERT_EQ(::lstat(config().c_str(), &st), 0) << c.name;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
    // One link means that the config shares its data with no other name, so the planted hard link
    // was replaced, not written into.
    EXPECT_EQ(st.st_nlink, 1u) << c.name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;
    EXPECT_EQ(controller->Disable(false).code, "ok") << c.name;
    // symlink_status does not follow links, so a dangling link left here would still count as
    // present.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(config()))) << c.name;
    // Frees the name for the next case, because creating a link fails where an entry exists.
    // remove_all copes with a file, a link, a directory or nothing, and does not touch a link's
    // target.
    std::filesystem::remove_all(config() + ".tmp");
  }
}

}  // namespace
