// The helper pipe with the stand-in helper: "status" round trips per second,
// and one "start" carrying a 3 MiB configuration (time and the client's peak
// heap: one 4 MiB line out, one bounded reply in).
#include <benchmark/benchmark.h>

#include "bench_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>

#include "heap_counter.h"
#include "host/bridge/helper_protocol.h"
#include "host/bridge/pipe_client.h"
#include "host/os/linux/file_service_manager.h"
#include "host/os/linux/linux_basics.h"
#include "host/os/linux/unix_pipe_transport.h"
#include "support/test_paths.h"

namespace {

// The readiness probe and both clients open this same name, so a probe that succeeds has tested
// the endpoint the benchmarks go on to use.
constexpr char16_t kPipe[] = u"\\\\.\\pipe\\Vantor-helper";

// Runs one helper process for the life of the object, with its socket folder in a fresh temporary
// directory. The constructor forks and then polls until the helper answers, ends or the tries run
// out; the benchmarks check failure() before they build a PipeClient on services.
struct Helper {
  Helper() {
    pid = ::fork();
    // The child holds a copy of this object, so it has to leave through execl or _exit: a normal
    // return would run the destructor of its copy of dir and could remove the folder the parent is
    // using.
    if (pid == 0) {
      // Its greeting and its log of every line (3 MiB a start) are dropped: standard
      // output is the benchmark's report, and the helper refuses a device as its log file.
      const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string path = vantor::test::testBinDir().toStdString() + "/vantorhelper";
      const std::string folder = dir.path().toStdString();
      ::execl(path.c_str(), "vantorhelper", "--socket-dir", folder.c_str(), nullptr);
      ::_exit(127);
    }
    services.pipeTransport = std::make_shared<vantor::os::UnixPipeTransport>(dir.path().toStdString());
    services.serviceManager = std::make_shared<vantor::os::FileServiceManager>(dir.path().toStdString(), ::getuid());
    services.clock = std::make_shared<vantor::os::SteadyClock>();
    // Wait until the socket answers.
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      // With WNOHANG the call returns 0 while the helper runs and its pid once it has ended, so a
      // helper that dies early stops the wait at once.
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // A failed execl shows here as 127, and a helper killed by SIGKILL (9) as 137.
        exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The child is already reaped, and its number may be given to another process, so the
        // destructor must not signal it.
        pid = -1;
        break;
      }
      std::shared_ptr<vantor::os::PipeConnection> c;
      // An open socket alone is not enough: the service manager must also know the helper's
      // status.
      if (services.pipeTransport->Open(kPipe, &c) == 0 &&
          services.serviceManager->Query(u"VantorHelper").statusKnown) {
        break;
      }
      // If every try fails, the sleeps alone add up to 1000 × 5 ms = 5 s.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~Helper() {
    // kill with -1 would signal every process this user may signal, so only a real child gets past
    // here.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  // Why a run could not measure: the helper ended before it answered.
  std::string failure() const {
    // Any status from 0 up is a failure, even a clean exit, because the helper ended before it
    // answered.
    return exitStatus < 0 ? std::string() : "helper exited with status " + std::to_string(exitStatus);
  }
  // Removed only after the destructor's body has waited for the helper to end.
  QTemporaryDir dir;
  pid_t pid = -1;
  int exitStatus = -1;
  vantor::os::HostServices services;
};

std::string line(const std::string& verb, const std::string& config = {}) {
  std::string out;
  vantor::helper::EncodeRequest({verb, config, {}, 2}, &out, nullptr);
  // PipeRequest takes the encoded line without its last byte; the encoder must have written
  // something, as pop_back needs a non-empty string.
  out.pop_back();
  return out;
}

void BM_StatusRoundTrips(benchmark::State& state) {
  Helper helper;
  if (!helper.failure().empty()) {
    state.SkipWithError(helper.failure().c_str());
    return;
  }
  vantor::helper::PipeClient client(kPipe, u"VantorHelper", helper.services);
  const vantor::helper::PipeRequest status{"status", line("status")};
  for (auto _ : state) {
    const auto r = client.RoundTrip(status);
    if (r.kind != 0) state.SkipWithError(r.outcome.codeName.c_str());
  }
  state.counters["round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                           benchmark::Counter::kIsRate);
}
// Most of a round trip may be spent waiting for the other process, so the rate is taken over
// wall-clock time, not this thread's CPU time.
BENCHMARK(BM_StatusRoundTrips)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StartWithLargeConfig(benchmark::State& state) {
  Helper helper;
  if (!helper.failure().empty()) {
    state.SkipWithError(helper.failure().c_str());
    return;
  }
  vantor::helper::PipeClient client(kPipe, u"VantorHelper", helper.services);
  std::string config = "{\"outbounds\":[";
  while (config.size() < 3145000) config += "{\"type\":\"vless\",\"server\":\"hk.example.com\",\"server_port\":443},";
  // Turns the comma after the last entry into the bracket that closes the array.
  config.back() = ']';
  config += "}";
  const vantor::helper::PipeRequest start{"start", line("start", config)};
  long long peak = 0;
  for (auto _ : state) {
    const long long base = vantor::bench::restartHeapPeak();
    const auto r = client.RoundTrip(start);
    // Overwritten on each pass, so the counter shows the last round trip; the request was encoded
    // before the loop and is part of the base.
    peak = vantor::bench::heapPeakBytes() - base;
    if (r.kind != 0) state.SkipWithError(r.outcome.codeName.c_str());
  }
  state.counters["client_peak_heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_StartWithLargeConfig)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

VANTOR_BENCHMARK_MAIN()
