/*
 * Runs FastModeController against real child processes, loopback sockets and files, to check how
 * quick mode goes on, stays on and goes off. The QuickMode fixture supplies a file-backed registry
 * behind a layer that can inject failures, a launcher that adds environment knobs to each start,
 * and a network whose bind test can be steered. A test sets timings and candidates first and then
 * calls make(), which hands them to the controller. Results are read back from the launcher's
 * records, the core log, the registry and /proc. Other tests kill a whole host process and run the
 * logon repair, or probe live listeners.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "host/common/quit_gate.h"
#include "host/common/text_convert.h"
#include "host/fastmode/core_launch_spec.h"
#include "host/fastmode/core_outcome.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/fastmode/fast_mode_files.h"
#include "host/os/fake/fake_basics.h"
#include "host/os/fake/fake_process.h"
#include "host/os/fake/faulty_registry.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/linux_file_system.h"
#include "host/os/linux/linux_named_events.h"
#include "host/os/linux/linux_process_launcher.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/proxy_settings.h"
#include "support/net/threaded_loopback_server.h"
#include "support/test_paths.h"

using namespace vantor;
using fastmode::FastModeController;
using fastmode::FastModeResult;
using fastmode::FastModeStatusSnapshot;

namespace vantor::fastmode {
// GoogleTest finds PrintTo through the argument's namespace, so both printers must live beside
// their types. They make a failed comparison of whole results readable.
void PrintTo(const FastModeResult& r, std::ostream* os) {
  *os << "{" << r.ok << ", \"" << r.code << "\", \"" << r.detail << "\", " << r.port << "}";
}
void PrintTo(const FastModeStatusSnapshot& s, std::ostream* os) {
  *os << "{" << s.running << ", " << s.port << ", " << s.proxyIsOurs << ", \"" << s.exitKind << "\"}";
}
}  // namespace vantor::fastmode

namespace {

// The least document the kernel serves: one direct node in the "proxy" group.
constexpr char kQuickDoc[] =
    R"({"mode":"rule","outbounds":[{"type":"direct","name":"direct"}],)"
    R"("groups":[{"name":"proxy","type":"selector","outbounds":["direct"]}]})";

std::string quickDoc(const std::string& extra) {
  std::string doc = kQuickDoc;
  // Position 1 is just behind the opening brace: "a":1 gives {"a":1,"mode":"rule",... The caller
  // passes one or more members without a trailing comma.
  doc.insert(1, extra + ",");
  return doc;
}

std::string readWhole(const std::string& path) {
  // A file that does not exist gives an empty string, just like an empty file; procGoneOrZombie
  // relies on that.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Loopback ports bound (not listening) while the object lives: nobody else
// can take them, and a connection to one is refused at once.
class HeldPorts {
 public:
  explicit HeldPorts(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      // Close-on-exec keeps these sockets out of the kernels started while the ports are held.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      // The port stays zero, which lets the system pick a free one; getsockname below reads it
      // back. Because earlier sockets stay open meanwhile, the ports are all different.
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
      m_fds.push_back(fd);
      m_ports.push_back(ntohs(a.sin_port));
    }
  }
  ~HeldPorts() {
    for (const int fd : m_fds) ::close(fd);
  }
  // A copy would close the same descriptors a second time.
  HeldPorts(const HeldPorts&) = delete;
  HeldPorts& operator=(const HeldPorts&) = delete;
  const std::vector<std::int32_t>& ports() const { return m_ports; }
  std::int32_t operator[](std::size_t i) const { return m_ports.at(i); }

 private:
  std::vector<int> m_fds;
  std::vector<std::int32_t> m_ports;
};

// Distinct ports nobody listens on right now, from the system's ephemeral range.
std::vector<std::int32_t> freePorts(std::size_t n) { return HeldPorts(n).ports(); }
std::int32_t ephemeralPort() { return freePorts(1).front(); }

// A line of `log` begins with `text`.
bool hasLineStarting(const std::string& log, const std::string& text) {
  // The first line has no newline before it, so it needs its own check.
  return log.starts_with(text) || log.find("\n" + text) != std::string::npos;
}

// Waits for a process that is not our child (or must not be reaped by us)
// to end: a pidfd becomes readable then.
bool waitGone(int pid, int ms) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  // No descriptor for the pid is taken to mean that the process has already been reaped.
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  // With a limit of 0 this only looks and does not wait, which lets tests assert that a process
  // was already dead when a call returned. A zombie counts as ended too.
  const bool gone = ::poll(&p, 1, ms) == 1;
  ::close(fd);
  return gone;
}

// Waits for `text` to appear in the file, woken by each change of it.
bool waitForText(const std::string& path, const std::string& text, int ms) {
  // The watch is set before the first read, so a write that falls between reading and polling is
  // still queued and wakes the poll. The file has to exist by then, or the result is false.
  const int fd = ::inotify_init1(IN_CLOEXEC);
  if (fd < 0 || ::inotify_add_watch(fd, path.c_str(), IN_MODIFY) < 0) return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  bool found = false;
  while (!(found = readWhole(path).find(text) != std::string::npos)) {
    // The time left is worked out anew in each round, so a stream of unrelated writes cannot
    // stretch the limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) == 1) {
      // The events have to be taken out, or the next poll would return at once without a new
      // change.
      char events[4096];
      (void)::read(fd, events, sizeof events);
    }
  }
  ::close(fd);
  return found;
}

// Gone or a zombie: /proc tells.
bool procGoneOrZombie(int pid) {
  const std::string stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  // The program name stands in parentheses and may itself contain blanks or a closing one, so the
  // last parenthesis is the reliable mark. In "12 (a) b) Z 1" the state letter follows it after
  // one blank.
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// The real launcher, with test knobs for each start and a record of the
// port each kernel was given (read from its configuration at start).
class KnobLauncher final : public os::ProcessLauncher {
 public:
  std::uint32_t CreateJob(std::unique_ptr<os::Job>* out) override { return m_real.CreateJob(out); }
  // Picks the knobs for this start, runs the real launcher with them, then records what happened.
  // The mutex is free during the real start, so the getters can be called from the test's thread
  // meanwhile.
  std::uint32_t Start(const os::LaunchRequest& request, os::Job& job, std::unique_ptr<os::ChildProcess>* out) override {
    os::LaunchRequest r = request;
    std::vector<std::string> knobs;
    {
      std::lock_guard lock(m_mutex);
      // A queued set replaces the permanent knobs for one start and is not added to them; once the
      // queue is empty, the permanent ones apply again.
      if (!m_perStart.empty()) {
        knobs = m_perStart.front();
        m_perStart.pop_front();
      } else {
        knobs = m_always;
      }
    }
    r.environment.insert(r.environment.end(), knobs.begin(), knobs.end());
    const std::string config = readWhole(request.arguments.size() > 1 ? request.arguments[1] : "");
    // The search runs from the end because the rewriter puts the listen member last; an address
    // earlier in the document cannot be mistaken for it.
    const std::size_t at = config.rfind("127.0.0.1:");
    const std::uint32_t e = m_real.Start(r, job, out);
    {
      std::lock_guard lock(m_mutex);
      m_ports.push_back(at == std::string::npos ? 0 : std::atoi(config.c_str() + at + 10));
      // The request is stored as it came, without the knobs, so tests see exactly what the
      // controller asked for.
      m_requests.push_back(request);
      // Only successful starts have a pid, so this list can be shorter than those of ports and
      // requests.
      if (e == 0) m_pids.push_back((*out)->Pid());
    }
    m_changed.notify_all();
    return e;
  }
  std::vector<std::string> HostEnvironment() override { return m_real.HostEnvironment(); }

  void always(std::vector<std::string> knobs) {
    std::lock_guard lock(m_mutex);
    m_always = std::move(knobs);
  }
  void next(std::vector<std::string> knobs) {
    std::lock_guard lock(m_mutex);
    m_perStart.push_back(std::move(knobs));
  }
  std::vector<std::int32_t> ports() {
    std::lock_guard lock(m_mutex);
    // A copy made under the lock, since Enable may be starting a kernel on another thread.
    return m_ports;
  }
  std::vector<os::LaunchRequest> requests() {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::vector<int> pids() {
    std::lock_guard lock(m_mutex);
    return m_pids;
  }
  bool waitStarts(std::size_t n) {
    std::unique_lock lock(m_mutex);
    // Counts successful starts. The predicate also covers starts that happened before the wait
    // began.
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return m_pids.size() >= n; });
  }

 private:
  os::LinuxProcessLauncher m_real;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_always;
  std::deque<std::vector<std::string>> m_perStart;
  std::vector<std::int32_t> m_ports;
  std::vector<os::LaunchRequest> m_requests;
  std::vector<int> m_pids;
};

// Real loopback sockets; ports listed as busy fail the bind test. With
// `othersFree`, every other port passes it without a real bind, so ports the
// test itself holds count as free.
class BusyPortsNet final : public os::LoopbackNet {
 public:
  std::vector<std::int32_t> busy;
  bool allBusy = false;
  bool othersFree = false;
  bool SocketsUsable() override { return m_real.SocketsUsable(); }
  std::uint32_t BindTest(std::uint16_t port) override {
    // A nonzero result means the port cannot be used. The busy settings are looked at first and so
    // win over othersFree.
    if (allBusy || std::find(busy.begin(), busy.end(), port) != busy.end()) return 10048;
    return othersFree ? 0 : m_real.BindTest(port);
  }
  std::uint32_t Connect(std::uint16_t port, int timeoutMs, std::unique_ptr<os::LoopbackSocket>* out) override {
    return m_real.Connect(port, timeoutMs, out);
  }

 private:
  os::LinuxLoopbackNet m_real;
};

class QuickMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    // The three registry objects share one store. The controller works through the fault layer,
    // while a test can write to the file registry directly and get past injected failures.
    fileRegistry = std::make_shared<os::FileRegistry>(base() + "/cfg/vantor/registry");
    registry = std::make_shared<os::FaultyRegistry>(fileRegistry);
    options = std::make_shared<os::RegistryInternetOptions>(registry);
    env = std::make_shared<os::FakeEnvironment>();
    env->vars["LOCALAPPDATA"] = base() + "/lad";
    self = std::make_shared<os::FakeSelfInfo>();
    self->executablePath = vantor::test::testBinDir().toStdString() + "/vantor";
    launcher = std::make_shared<KnobLauncher>();
    net = std::make_shared<BusyPortsNet>();
    fakeEvents = std::make_shared<os::FakeNamedEvents>();
    timing.quickProbeStepMs = 10;
    // Long limits keep a slow machine from failing tests in which the awaited event does come;
    // tests about timeouts shorten them before make().
    timing.quickReadinessLimitMs = 20000;
    timing.stopWithEventMs = 20000;
    // The stand-in kernel without a stop channel ends only when terminated.
    timing.stopWithoutEventMs = 50;
    timing.stopAfterTerminateMs = 20000;
    timing.probeConnectMs = 1000;
    timing.probeIoMs = 1000;
    // Never the product's fixed ports: other test runs on this machine may hold them.
    candidates = freePorts(10);
    // The armed state belongs to the process, not to the fixture, so whatever an earlier test left
    // has to be cleared here.
    sysproxy::ExitProxyRestore::Disarm();
  }
  void TearDown() override {
    // The controller goes first, while the temporary folder and the services are still there.
    controller.reset();
    sysproxy::ExitProxyRestore::Disarm();
  }

  std::string base() const { return m_dir.path().toStdString(); }
  std::string folder() const { return base() + "/lad/Vantor/fastmode"; }
  std::string coreLog() const { return readWhole(folder() + "/core.log"); }
  bool configThere() const { return std::filesystem::exists(folder() + "/config.json"); }
  // Unique per test program and case: tests run side by side.
  std::string stopWord() const {
    return "VantorT" + std::to_string(::getpid()) + "x" +
           std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000);
  }

  // Builds the controller from the fixture's present state. The timing is copied into the services
  // here, so a later change to the fixture's timing has no effect. With realEvents false the stop
  // event lives only in this process and no kernel can open it.
  FastModeController& make(bool realEvents = true) {
    os::HostServices s;
    s.registry = registry;
    s.internetOptions = options;
    s.rasPhonebook = std::make_shared<os::AbsentRasPhonebook>();
    s.fileSystem = std::make_shared<os::LinuxFileSystem>();
    s.environment = env;
    s.selfInfo = self;
    s.loopbackNet = net;
    s.clock = std::make_shared<os::SteadyClock>();
    s.sleeper = std::make_shared<os::ThreadSleeper>();
    s.logSink = std::make_shared<os::RecordingLogSink>();
    s.processLauncher = launcher;
    if (realEvents) {
      s.namedEvents = std::make_shared<os::LinuxNamedEvents>();
    } else {
      s.namedEvents = fakeEvents;
    }
    s.timing = timing;
    controller = std::make_unique<FastModeController>(s, gate, stopWord(), candidates);
    return *controller;
  }

  sysproxy::ProxySnapshot proxy() {
    sysproxy::ProxySnapshot s;
    EXPECT_TRUE(sysproxy::ProxySnapshot::Read(*registry, *options, &s, nullptr));
    return s;
  }
  void setServer(const std::u16string& server) {
    // Writes to the file registry directly, like another program would, past the controller and
    // the fault layer.
    ASSERT_EQ(fileRegistry->SetString(os::RegRoot::CurrentUser, sysproxy::kInternetSettingsPath, u"ProxyServer",
                                      server),
              0u);
  }
  bool alive(int pid) { return !procGoneOrZombie(pid); }

  QTemporaryDir m_dir;
  std::shared_ptr<os::FileRegistry> fileRegistry;
  std::shared_ptr<os::FaultyRegistry> registry;
  std::shared_ptr<os::RegistryInternetOptions> options;
  std::shared_ptr<os::FakeEnvironment> env;
  std::shared_ptr<os::FakeSelfInfo> self;
  std::shared_ptr<KnobLauncher> launcher;
  std::shared_ptr<BusyPortsNet> net;
  std::shared_ptr<os::FakeNamedEvents> fakeEvents;
  os::TimingPolicy timing;
  std::vector<std::int32_t> candidates;
  // Declared before the controller and therefore destroyed after it, even if TearDown did not run.
  host::QuitGate gate;
  std::unique_ptr<FastModeController> controller;
};

// A one-shot HTTP server.
class HelloServer : public test::ThreadedLoopbackServer {
 public:
  HelloServer()
      : ThreadedLoopbackServer([](int fd) {
          readSome(fd);
          // Content-Length 12 is the length of "hello vantor" and must change with the text.
          writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nhello vantor");
        }) {}
};

TEST_F(QuickMode, EnableServesTrafficAndDisableRestoresTheProxy) {
  FastModeController& c = make();
  const std::int32_t port = ephemeralPort();
  // The two extra members test both outcomes at once: log has to be kept in its place, and tun has
  // to be dropped.
  const FastModeResult r = c.Enable(quickDoc(R"("log":{"level":"info"},"tun":{"x":1})"), port);
  ASSERT_TRUE(r.ok) << r.code << " " << r.detail;
  EXPECT_EQ(r.code, "ok");
  EXPECT_EQ(r.port, port);
  EXPECT_TRUE(c.IsOn());
  EXPECT_EQ(proxy().server, "127.0.0.1:" + std::to_string(port));

  const std::string written = readWhole(folder() + "/config.json");
  EXPECT_TRUE(written.starts_with(R"({"log":{"level":"info"},"mode":"rule",)")) << written;
  EXPECT_TRUE(written.ends_with(",\"listen\":\"127.0.0.1:" + std::to_string(port) + "\"}")) << written;
  EXPECT_EQ(written.find("tun"), std::string::npos);
  // The folder is open to its owner alone and the configuration below can be read and written only
  // by the owner. The mask leaves other mode bits out of the comparison.
  EXPECT_EQ(std::filesystem::status(folder()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(folder() + "/config.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  HelloServer server;
  QProcess curl;
  // A page fetched through the SOCKS port shows that the kernel really carries traffic, which the
  // readiness probe alone does not. curl gives up after 20 seconds, well inside the wait below.
  curl.start("curl", {"-s", "-m", "20", "--socks5", QString("127.0.0.1:%1").arg(port),
                      QString("http://127.0.0.1:%1/").arg(server.port())});
  ASSERT_TRUE(curl.waitForFinished(60000));
  EXPECT_EQ(curl.exitCode(), 0);
  EXPECT_EQ(curl.readAllStandardOutput().toStdString(), "hello vantor");

  EXPECT_EQ(c.Status(), (FastModeStatusSnapshot{true, port, true, ""}));
  // Taken while the kernel runs, to check after Disable that this very process has ended.
  const int pid = launcher->pids().at(0);
  const FastModeResult off = c.Disable(true);
  // The port is 0 because nothing runs any longer; the detail still names the port that was
  // restored from.
  EXPECT_EQ(off, (FastModeResult{true, "ok", "port=" + std::to_string(port) + " port_src=backup own=ours", 0}));
  EXPECT_FALSE(c.IsOn());
  // No waiting is allowed: Disable must return only after the kernel has ended.
  EXPECT_TRUE(waitGone(pid, 0));
  // A reader thread carries the kernel's output to the log: it is whole once
  // the kernel is stopped. The kernel got exactly "-c <path> -stop-event <name>"
  // and the variable, and ended without termination.
  const std::string name = "Global\\" + stopWord() + "-fast-core-stop";
  const std::string log = coreLog();
  EXPECT_NE(log.find("args: -c " + folder() + "/config.json -stop-event " + name + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("KESH_STOP_EVENT=" + name + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("quick mode: stop event, stopping"), std::string::npos) << log;
  EXPECT_FALSE(proxy().Enabled());
  EXPECT_FALSE(configThere());
  EXPECT_EQ(c.Status(), (FastModeStatusSnapshot{false, 0, false, "asked"}));
  // Turning off what is already off succeeds with its own code. After it, the exit kind "asked"
  // seen above is gone.
  EXPECT_EQ(c.Disable(false), (FastModeResult{true, "not_on", "", 0}));
  EXPECT_EQ(c.Status().exitKind, "");
}

TEST_F(QuickMode, AlreadyOnKeepsTheSameConfigurationAndRefusesAnother) {
  FastModeController& c = make();
  const std::int32_t port = ephemeralPort();
  ASSERT_TRUE(c.Enable(quickDoc(R"("a":1)"), port).ok);
  // The extra tun member is dropped by the rewrite, so both texts lead to the same configuration.
  // The comparison therefore has to use the rewritten text, not the caller's.
  EXPECT_EQ(c.Enable(quickDoc(R"("a":1,"tun":{})"), 0), (FastModeResult{true, "already_on", "", port}));
  // The code is the same as above and only ok differs, so a caller has to look at both. The port
  // returned is that of the running kernel.
  EXPECT_EQ(c.Enable(quickDoc(R"("a":2)"), 0), (FastModeResult{false, "already_on", "", port}));
  EXPECT_EQ(launcher->pids().size(), 1u);
  EXPECT_TRUE(c.Disable(false).ok);
}

TEST_F(QuickMode, EnvironmentReachesTheKernelWithoutItsOwnVariables) {
  ::setenv("kesh_fastmode_probe", "1", 1);
  ::setenv("Orvo_Fastmode_Probe", "1", 1);
  // Makes the kernel print the names it received, one "env:" line for each. The two variables set
  // above are in mixed case to check that the filter ignores case.
  launcher->always({"STANDIN_CORE_PRINT_ENV=1"});
  FastModeController& c = make();
  ASSERT_TRUE(c.Enable(kQuickDoc, ephemeralPort()).ok);
  ::unsetenv("kesh_fastmode_probe");
  ::unsetenv("Orvo_Fastmode_Probe");
  ASSERT_TRUE(c.Disable(false).ok);  // the log is whole once the kernel is stopped
  const std::string log = coreLog();
  EXPECT_NE(log.find("env: PATH\n"), std::string::npos);
  EXPECT_NE(log.find("env: KESH_STOP_EVENT\n"), std::string::npos);
  EXPECT_EQ(log.find("env: kesh_fastmode_probe"), std::string::npos);
  EXPECT_EQ(log.find("env: Orvo_Fastmode_Probe"), std::string::npos);
}

TEST_F(QuickMode, PreferredPortFirstThenTheCandidatesInOrder) {
  // Held ports pass the bind test only through `othersFree`, and refuse every
  // probe: each attempt ends the same way whatever else runs on the machine.
  const HeldPorts held(7);
  // Six of the seven held ports become candidates; the seventh serves below as a preferred port
  // outside the list.
  candidates.assign(held.ports().begin(), held.ports().begin() + 6);
  launcher->always({"STANDIN_CORE_STDERR=bye", "STANDIN_CORE_EXIT=3"});
  net->othersFree = true;
  FastModeController& c = make();
  FastModeResult r = c.Enable(kQuickDoc, held[2]);
  EXPECT_EQ(r.code, "core_exited_early");
  // The preferred port is itself a candidate and must not be tried twice: 2 first, then 0, 1, 3,
  // 4. The five attempts are used up before candidate 5.
  EXPECT_EQ(launcher->ports(), (std::vector<std::int32_t>{held[2], held[0], held[1], held[3], held[4]}));
  EXPECT_FALSE(c.IsOn());
  EXPECT_FALSE(configThere());

  r = c.Enable(kQuickDoc, held[6]);
  EXPECT_EQ(r.code, "core_exited_early");
  const auto ports = launcher->ports();
  // The record runs on across both calls, so the first five entries belong to the earlier Enable.
  EXPECT_EQ(std::vector<std::int32_t>(ports.begin() + 5, ports.end()),
            (std::vector<std::int32_t>{held[6], held[0], held[1], held[2], held[3]}));
  EXPECT_NE(r.detail.find("step=probe_listen op=probe_short err=0"), std::string::npos) << r.detail;
}

TEST_F(QuickMode, NoFreePortStartsNothing) {
  net->allBusy = true;
  FastModeController& c = make();
  EXPECT_EQ(c.Enable(kQuickDoc, 0), (FastModeResult{false, "no_free_port", "", 0}));
  EXPECT_TRUE(launcher->requests().empty());
  // Not even the folder exists, so the port has to be chosen before anything is written.
  EXPECT_FALSE(std::filesystem::exists(folder()));
}

TEST_F(QuickMode, TakenFirstCandidateGivesTheNext) {
  // The kernel ends at once, before it binds: the first attempt's port shows the choice.
  const HeldPorts held(6);
  candidates = held.ports();
  launcher->always({"STANDIN_CORE_EXIT=3"});
  net->busy = {held[0]};
  net->othersFree = true;
  FastModeController& c = make();
  // Port 0 states no preference, so the search begins with the first candidate.
  EXPECT_EQ(c.Enable(kQuickDoc, 0).code, "core_exited_early");
  EXPECT_EQ(launcher->ports().at(0), held[1]);
}

TEST_F(QuickMode, KernelThatCannotListenEndsAfterFiveAttempts) {
  // The text holds both the general start failure and the word for listening, which is classified
  // as a port in use and so allows another port each time.
  launcher->always({"STANDIN_CORE_STDERR=启动失败: 监听 127.0.0.1 失败: address already in use", "STANDIN_CORE_EXIT=1"});
  FastModeController& c = make();
  const FastModeResult r = c.Enable(kQuickDoc, ephemeralPort());
  EXPECT_EQ(r.code, "core_port_in_use");
  EXPECT_EQ(launcher->pids().size(), 5u);
  EXPECT_FALSE(c.IsOn());
}

TEST_F(QuickMode, NeedsAuthIsNotRetried) {
  launcher->always({"STANDIN_CORE_GREETING=needs-auth"});
  FastModeController& c = make();
  const FastModeResult r = c.Enable(kQuickDoc, ephemeralPort());
  EXPECT_EQ(r.code, "core_needs_auth");
  EXPECT_NE(r.detail.find("step=probe_listen op=probe_needs_auth err=0"), std::string::npos) << r.detail;
  // Another port would bring the same answer, so one start has to be enough.
  EXPECT_EQ(launcher->pids().size(), 1u);
  EXPECT_FALSE(c.IsOn());
  EXPECT_TRUE(waitGone(launcher->pids().at(0), 0));
}

TEST_F(QuickMode, OtherServerOnThePortMovesOnToTheNextPort) {
  // Applies to the first start only; the second kernel runs without knobs and answers properly.
  launcher->next({"STANDIN_CORE_GREETING=http"});
  FastModeController& c = make();
  const FastModeResult r = c.Enable(kQuickDoc, ephemeralPort());
  ASSERT_TRUE(r.ok) << r.code << " " << r.detail;
  const auto ports = launcher->ports();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(r.port, ports[1]);
  EXPECT_TRUE(c.Disable(false).ok);
}

TEST_F(QuickMode, SilentKernelIsRetriedOnceThenTimesOut) {
  // These must be set before make(), which copies them. Each probe then waits at most 20 ms for a
  // reply, and the whole start gives up after 100 ms.
  timing.quickReadinessLimitMs = 100;
  timing.probeIoMs = 20;
  launcher->always({"STANDIN_CORE_GREETING=silent"});
  FastModeController& c = make();
  const FastModeResult r = c.Enable(kQuickDoc, ephemeralPort());
  EXPECT_EQ(r.code, "core_probe_timeout");
  EXPECT_EQ(launcher->pids().size(), 2u);
  EXPECT_NE(launcher->ports()[0], launcher->ports()[1]);
  EXPECT_FALSE(c.IsOn());
}

TEST_F(QuickMode, RefusedStopChannelRetriesOnTheSamePortWithoutIt) {
  // The fake event exists only in this process: the kernel cannot open it.
  FastModeController& c = make(false);
  const FastModeResult r = c.Enable(kQuickDoc, ephemeralPort());
  ASSERT_TRUE(r.ok) << r.code << " " << r.detail;
  const auto requests = launcher->requests();
  ASSERT_EQ(requests.size(), 2u);
  // Four arguments are -c, the path, -stop-event and the name; the second start has only the first
  // two. The port stays the same because it was not the cause of the failure.
  EXPECT_EQ(requests[0].arguments.size(), 4u);
  EXPECT_EQ(requests[1].arguments.size(), 2u);
  EXPECT_EQ(launcher->ports()[0], launcher->ports()[1]);
  EXPECT_TRUE(c.Disable(false).ok);
}

TEST_F(QuickMode, StopEventNameInUseStartsWithoutIt) {
  fakeEvents->takenNames = {"Global\\" + stopWord() + "-fast-core-stop"};
  FastModeController& c = make(false);
  ASSERT_TRUE(c.Enable(kQuickDoc, ephemeralPort()).ok);
  // The name is found taken before any start, so the very first kernel already runs without the
  // switch and no attempt is lost.
  EXPECT_EQ(launcher->requests().at(0).arguments.size(), 2u);
  EXPECT_TRUE(c.Disable(false).ok);
  EXPECT_NE(coreLog().find("KESH_STOP_EVENT=(unset)"), std::string::npos) << coreLog();
}

TEST_F(QuickMode, KernelIgnoringTheStopEventIsTerminated) {
  timing.stopWithEventMs = 50;
  launcher->always({"STANDIN_CORE_IGNORE_STOP=1"});
  FastModeController& c = make();
  ASSERT_TRUE(c.Enable(kQuickDoc, ephemeralPort()).ok);
  const int pid = launcher->pids().at(0);
  EXPECT_TRUE(c.Disable(false).ok);
  EXPECT_TRUE(waitGone(pid, 0));
  // The kernel writes this line when it follows the event. Its absence shows that it ended by
  // termination after the 50 ms had passed.
  EXPECT_EQ(coreLog().find("quick mode: stop event, stopping"), std::string::npos);
}

TEST_F(QuickMode, SessionEndWhileProbingCancelsTheStart) {
  // A silent kernel keeps Enable probing for up to 20 seconds, which leaves ample time for the
  // session end to arrive in that phase.
  launcher->always({"STANDIN_CORE_GREETING=silent"});
  timing.probeIoMs = 20;
  FastModeController& c = make();
  const auto before = proxy();
  FastModeResult r;
  std::thread enabling([&] { r = c.Enable(kQuickDoc, ephemeralPort()); });
  ASSERT_TRUE(launcher->waitStarts(1));
  // Status answers at once while Enable holds the controller.
  EXPECT_EQ(c.Status(), (FastModeStatusSnapshot{false, 0, false, ""}));
  gate.OnSessionEnd();
  // The result is written by the other thread and may be read only after this join.
  enabling.join();
  EXPECT_EQ(r.code, "app_quitting");
  EXPECT_NE(r.detail.find("session ending: cancelled fast-mode startup"), std::string::npos) << r.detail;
  EXPECT_EQ(launcher->pids().size(), 1u);
  EXPECT_TRUE(waitGone(launcher->pids().at(0), 0));
  // The proxy is switched over only once the kernel is ready, so a cancelled start must leave it
  // as it was.
  EXPECT_EQ(proxy(), before);
  EXPECT_FALSE(c.IsOn());
  // The quitting flag is still up, so a new start is refused until the session end is cancelled.
  EXPECT_EQ(c.Enable(kQuickDoc, 0).code, "app_quitting");
}

TEST_F(QuickMode, FailedRestoreLeavesTheKernelRunning) {
  FastModeController& c = make();
  const std::int32_t port = ephemeralPort();
  ASSERT_TRUE(c.Enable(kQuickDoc, port).ok);
  // Both writing and deleting fail from here on, so Disable cannot put the old proxy back.
  registry->plan().failAlways("set", 5);
  registry->plan().failAlways("delete", 5);
  const FastModeResult r = c.Disable(false);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.code.empty());
  EXPECT_EQ(r.code, "restore_failed") << r.detail;
  EXPECT_EQ(r.port, port);
  // The system proxy may still point at the kernel's port. Stopping the kernel now would leave
  // programs with a dead proxy, so quick mode stays on.
  EXPECT_TRUE(c.IsOn());
  EXPECT_TRUE(alive(launcher->pids().at(0)));
  // The kernel left running goes on writing its output: nothing may end it.
  const std::string logPath = fastmode::FastModePaths::CoreLogFile(*env);
  // Asks the kernel for a fresh line, which shows that its output pipe is still being read after
  // the failed Disable.
  ASSERT_EQ(::kill(launcher->pids().at(0), SIGUSR2), 0);
  EXPECT_TRUE(waitForText(logPath, "quick mode: still serving", 60000));
  EXPECT_TRUE(alive(launcher->pids().at(0)));
  EXPECT_EQ(c.Status().running, true);
  registry->plan().clear("set");
  registry->plan().clear("delete");
  // With the failures lifted, the same call succeeds, so the failed attempt must have kept what
  // the restore needs.
  EXPECT_EQ(c.Disable(false).code, "ok");
  EXPECT_TRUE(waitGone(launcher->pids().at(0), 0));
}

TEST_F(QuickMode, KernelEndingOnItsOwnIsFoundByStatus) {
  struct Case {
    std::vector<std::string> knobs;
    int signal;
    std::string exitKind;
    std::string exitLine;
  };
  // Exit code 1 occurs twice: with a fatal text in the log it means crashed, while a plain SIGKILL
  // is also reported as 1 and means killed. SIGSEGV is number 11 and is reported as 128 + 11 =
  // 139.
  const std::vector<Case> cases = {
      {{"STANDIN_CORE_USR1_EXIT=0"}, SIGUSR1, "crashed", "code=0 (0x00000000)"},
      {{"STANDIN_CORE_USR1_EXIT=1", "STANDIN_CORE_USR1_TEXT=fatal error: out of memory"}, SIGUSR1, "crashed",
       "code=1 (0x00000001)"},
      {{}, SIGKILL, "killed", "code=1 (0x00000001)"},
      // A sanitizer build would catch the signal and exit with its own report.
      {{"ASAN_OPTIONS=handle_segv=0"}, SIGSEGV, "crashed", "code=139 (0x0000008B)"},
  };
  FastModeController& c = make();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.exitKind + " " + std::to_string(k.signal));
    launcher->next(k.knobs);
    const std::int32_t port = ephemeralPort();
    ASSERT_TRUE(c.Enable(kQuickDoc, port).ok);
    const int pid = launcher->pids().back();
    ASSERT_EQ(::kill(pid, k.signal), 0);
    // Status must not be asked before the process has really ended. This wait does not reap it, so
    // the exit code is left for the launcher to collect.
    ASSERT_TRUE(waitGone(pid, 60000));
    // Status does more than report: on finding the kernel gone it also puts the proxy back and
    // removes the configuration, as the next two checks show.
    EXPECT_EQ(c.Status(), (FastModeStatusSnapshot{false, 0, false, k.exitKind}));
    EXPECT_FALSE(proxy().Enabled());
    EXPECT_FALSE(configThere());
    EXPECT_NE(coreLog().find("[exit] core gone without stop: " + k.exitLine + "\r\n"), std::string::npos)
        << coreLog();
  }
}

TEST_F(QuickMode, StolenProxyIsReasserted) {
  FastModeController& c = make();
  const std::int32_t port = ephemeralPort();
  ASSERT_TRUE(c.Enable(kQuickDoc, port).ok);
  setServer(u"10.9.9.9:3128");
  // This call notices the foreign server, writes the kernel's address back and reports the state
  // after that repair.
  const FastModeStatusSnapshot s = c.Status();
  EXPECT_TRUE(s.running);
  EXPECT_TRUE(s.proxyIsOurs);
  EXPECT_EQ(proxy().server, "127.0.0.1:" + std::to_string(port));
  // The kernel's own lines reach the log from a reader thread: the host's
  // line may come before them.
  EXPECT_TRUE(hasLineStarting(coreLog(), "[guard] sysproxy stolen -> reasserted: ok attempt=1 next_in_ticks=0"))
      << coreLog();
  EXPECT_TRUE(c.Disable(false).ok);
}

TEST(QuickModeHost, KernelDiesWithTheHostAndRunOnceRestoresTheProxy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string cfg = dir.path().toStdString() + "/cfg";
  const std::string lad = dir.path().toStdString() + "/lad";
  // Has to be the same folder the driver derives from XDG_CONFIG_HOME, so that both processes see
  // one registry.
  auto registry = std::make_shared<os::FileRegistry>(cfg + "/vantor/registry");
  auto options = std::make_shared<os::RegistryInternetOptions>(registry);
  os::PerConnectionOptions user;
  user.flags = 3;
  user.server = u"10.1.2.3:8080";
  // The user's own proxy, set before the driver starts; it is what the repair has to bring back at
  // the end.
  ASSERT_EQ(options->SetPerConnection(nullptr, user), 0u);

  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("XDG_CONFIG_HOME", QString::fromStdString(cfg));
  e.insert("LOCALAPPDATA", QString::fromStdString(lad));
  QProcess driver;
  driver.setProcessEnvironment(e);
  driver.start(vantor::test::testBinDir() + QStringLiteral("/fastmode_driver"),
               {"hold", QString::number(ephemeralPort()), QString("VantorD%1").arg(::getpid())});
  // The driver prints its line only after Enable has returned, so the kernel is already up, or has
  // failed, when output arrives.
  ASSERT_TRUE(driver.waitForReadyRead(60000));
  const QStringList line = QString::fromUtf8(driver.readLine()).trimmed().split(' ');
  ASSERT_EQ(line.size(), 3);
  ASSERT_EQ(line[0], "ok") << line.join(' ').toStdString();
  const int kernel = line[2].toInt();
  ASSERT_GT(kernel, 0);
  std::vector<std::string> fds;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(kernel) + "/fd")) {
    fds.push_back(entry.path().filename().string());
  }
  // Sorted as numbers, since as text 10 would come before 2 and the checks on entries 0 to 2 would
  // look at the wrong descriptors.
  std::sort(fds.begin(), fds.end(), [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
  std::vector<std::string> targets;
  for (const auto& fd : fds) {
    std::error_code ec;
    // With an error code, a descriptor closed in the meantime gives an empty target and no
    // exception.
    targets.push_back(std::filesystem::read_symlink("/proc/" + std::to_string(kernel) + "/fd/" + fd, ec).string());
  }
  // 0-2 as given (null input, one pipe for output and errors); above them
  // only what the kernel opened itself, none of the host's files.
  ASSERT_GE(targets.size(), 3u);
  EXPECT_EQ(targets[1], targets[2]);
  EXPECT_TRUE(targets[1].starts_with("pipe:")) << targets[1];
  for (const auto& t : targets) {
    // The driver opened this file without close-on-exec, so it would show up here if the launcher
    // let descriptors pass to the kernel.
    EXPECT_EQ(t.find("held-by-host"), std::string::npos) << t;
    EXPECT_EQ(t.find(cfg), std::string::npos) << t;
    EXPECT_EQ(t.find("core.log"), std::string::npos) << t;
  }
  EXPECT_EQ(targets[0], "/dev/null");

  // Killed outright, the driver can run no cleanup. The kernel's end and the proxy repair must
  // both work without its help.
  driver.kill();
  ASSERT_TRUE(driver.waitForFinished(60000));
  // The kernel is a grandchild that this test cannot reap, so a zombie counts as dead as well.
  ASSERT_TRUE(waitGone(kernel, 1000) || procGoneOrZombie(kernel));

  os::RegValue v;
  // The entry must have been written while quick mode was on, because the killed host had no later
  // chance.
  ASSERT_EQ(registry->QueryValue(os::RegRoot::CurrentUser, sysproxy::kRunOncePath, sysproxy::kRunOnceValue, &v), 0u);
  const std::string command = host::ToUtf8(v.AsString().value_or(u""));
  const std::string suffix = "\" --restore-sysproxy";
  ASSERT_TRUE(command.starts_with("\"") && command.ends_with(suffix)) << command;
  QProcess repair;
  repair.setProcessEnvironment(e);
  // Strips the leading quote and the suffix, which itself begins with the closing quote: a
  // 25-character command with the 20-character suffix leaves a path of 4. The path goes to
  // QProcess without quotes, with the switch as a separate argument.
  repair.start(QString::fromStdString(command.substr(1, command.size() - 1 - suffix.size())), {"--restore-sysproxy"});
  ASSERT_TRUE(repair.waitForFinished(60000));
  EXPECT_EQ(repair.exitCode(), 0);
  sysproxy::ProxySnapshot after;
  ASSERT_TRUE(sysproxy::ProxySnapshot::Read(*registry, *options, &after, nullptr));
  EXPECT_EQ(after.server, "10.1.2.3:8080");
}

}  // namespace

namespace {

// Answers one client's three greeting bytes with fixed bytes.
class FixedReplyServer : public test::ThreadedLoopbackServer {
 public:
  explicit FixedReplyServer(std::string reply)
      : ThreadedLoopbackServer([reply = std::move(reply)](int fd) {
          // Reads the whole greeting before answering, so that no unread bytes remain when the
          // connection is closed.
          readExactly(fd, 3);
          writeAll(fd, reply);
        }) {}
};

TEST(SocksReadinessProbeLive, ClassifiesWhatAListenerAnswers) {
  os::LinuxLoopbackNet net;
  const std::vector<std::pair<std::string, fastmode::ProbeResult>> cases = {
      {std::string("\x05\x00", 2), fastmode::ProbeResult::Ready},
      {"\x05\x02", fastmode::ProbeResult::NeedsAuth},
      {"\x05\xFF", fastmode::ProbeResult::Rejected},
      {"HTTP/1.1 400 Bad Request\r\n\r\n", fastmode::ProbeResult::NotSocks},
      {"\x05", fastmode::ProbeResult::Short},
  };
  for (const auto& [reply, expected] : cases) {
    FixedReplyServer server(reply);
    EXPECT_EQ(fastmode::SocksReadinessProbe::Probe(net, server.port(), 5000, 5000), expected)
        << fastmode::ProbeResultName(expected);
  }
  // Bound but not listening, so the connection is refused. That has to count as Short, the same as
  // an answer that breaks off, and the object must live through the probe to keep the port from
  // being taken.
  const HeldPorts closed(1);
  EXPECT_EQ(fastmode::SocksReadinessProbe::Probe(net, closed[0], 5000, 5000), fastmode::ProbeResult::Short);
}

}  // namespace
