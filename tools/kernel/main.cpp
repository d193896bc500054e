// vantor-core stand-in: the kernel command line the application module runs
// for URL tests, subscription parsing, configuration import and time queries,
// with test knobs read from STANDIN_CORE_* environment variables (README.md).

#include "config_import.h"
#include "ntp_probe.h"
#include "share_links.h"
#include "text_codec.h"
#include "quick_mode.h"
#include "url_test.h"

#include <unistd.h>

// Turns a command line into one job: parses the switches, reads the test knobs from the
// environment, lets a knob end the process early, and otherwise hands over to the import,
// subscription, NTP, URL-test or quick-mode code. Results go to stdout line by line and
// diagnostics to stderr, with exit code 2 for usage errors found here. The knobs are read after
// the switches because one of them filters on the chosen job. Jobs that may leave threads behind
// end in finish; the others return through main.
extern char** environ;

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifndef VANTOR_CORE_VERSION
#define VANTOR_CORE_VERSION "0.0.0"
#endif

namespace vantor::kernel {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vantor-core -parse-subscription            < share links (plain or base64) or SIP008\n"
    "  vantor-core -import-config                 < YAML or JSON client configuration\n"
    "  vantor-core -urltest -c <config.json> [-clock-offset-ms <ms>] [-urltest-only <tag>]\n"
    "              [-urltest-url <url>] [-urltest-timeout-ms <ms>]\n"
    "  vantor-core -ntp [-ntp-servers <host[:port],...>] [-ntp-timeout-sec <seconds>]\n"
    "  vantor-core -c <config.json> [-stop-event <name>]   quick mode, until SIGTERM\n"
    "  vantor-core -version\n";

constexpr const char* kDefaultNtpServers = "time.apple.com,ntp.aliyun.com,ntp.tencent.com,time.windows.com";
constexpr const char* kDefaultTestUrl = "https://www.gstatic.com/generate_204";
constexpr const char* kPanicMarker = "内部错误(已兜底)";

// Does not derive from std::exception, so it must be caught inside run; in main it would fall to
// the catch-all and lose its text.
struct UsageError {
  std::string what;
};

struct Args {
  std::string job;
  std::map<std::string, std::string> values;
};

// Every job switch and the value switches it accepts.
const std::map<std::string, std::set<std::string>>& jobs() {
  // The empty key stands for quick mode, which lets parseArgs look up its allowed switches like
  // those of a named job.
  static const std::map<std::string, std::set<std::string>> kJobs{
      {"-parse-subscription", {}},
      {"-import-config", {}},
      {"-urltest", {"-c", "-clock-offset-ms", "-urltest-only", "-urltest-url", "-urltest-timeout-ms"}},
      {"-ntp", {"-ntp-servers", "-ntp-timeout-sec"}},
      {"-version", {}},
      {"-help", {}},
      // Quick mode has no job switch of its own: "-c" alone starts it.
      {"", {"-c", "-stop-event"}},
  };
  return kJobs;
}

// Collects first and checks compatibility after the loop, so switches may come in any order; a
// repeated value switch keeps its last value.
Args parseArgs(int argc, char** argv) {
  Args args;
  std::set<std::string> valueSwitches;
  for (const auto& [job, values] : jobs()) valueSwitches.insert(values.begin(), values.end());
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (jobs().count(a)) {
      if (!args.job.empty()) throw UsageError{"只能给一个任务开关（" + args.job + " 和 " + a + "）"};
      args.job = a;
    } else if (valueSwitches.count(a)) {
      if (i + 1 >= argc) throw UsageError{a + " 后面缺少值"};
      // The next argument is taken as it stands, even with a leading dash, so "-clock-offset-ms
      // -500" stores "-500".
      args.values[a] = argv[++i];
    } else {
      throw UsageError{"不认识的开关 " + a};
    }
  }
  if (args.job.empty() && !args.values.count("-c")) throw UsageError{"缺少任务开关"};
  // For example, "-ntp -c x" passes the loop but throws here, because "-c" is not in the set for
  // "-ntp".
  for (const auto& [key, value] : args.values) {
    if (!jobs().at(args.job).count(key)) throw UsageError{key + " 不能和 " + args.job + " 一起用"};
  }
  return args;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Both bounds are inclusive, and text that does not parse is treated like a number out of range:
// it throws UsageError, so call this inside one of run's try blocks.
long long integerArg(const std::string& name, const std::string& text, long long min, long long max) {
  const auto n = parseInteger(text);
  if (!n || *n < min || *n > max) throw UsageError{name + " 的值不对：" + text};
  return *n;
}

struct Knobs {
  std::optional<int> exitCode;
  std::optional<std::string> stderrText;
  bool panic = false;
  bool hang = false;
  std::optional<int> signal;
  int lineDelayMs = 0;
};

Knobs readKnobs(const std::string& job) {
  Knobs k;
  // A non-empty filter naming another job returns the defaults before the other knobs are parsed,
  // so their bad values cannot fail this run. Quick mode has an empty job name, so any non-empty
  // filter turns its knobs off.
  if (auto only = env("STANDIN_CORE_SWITCH_ONLY"); only && !only->empty() && *only != job) return k;
  if (auto v = env("STANDIN_CORE_EXIT")) k.exitCode = static_cast<int>(integerArg("STANDIN_CORE_EXIT", *v, 0, 255));
  k.stderrText = env("STANDIN_CORE_STDERR");
  k.panic = env("STANDIN_CORE_PANIC").value_or("") == "1";
  k.hang = env("STANDIN_CORE_HANG").value_or("") == "1";
  if (auto v = env("STANDIN_CORE_SIGNAL")) k.signal = static_cast<int>(integerArg("STANDIN_CORE_SIGNAL", *v, 1, 64));
  if (auto v = env("STANDIN_CORE_LINE_DELAY_MS")) {
    k.lineDelayMs = static_cast<int>(integerArg("STANDIN_CORE_LINE_DELAY_MS", *v, 0, 600000));
  }
  return k;
}

std::string readAllStdin() {
  std::string data;
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n > 0) {
      data.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // errno is consulted only for a negative result; an interrupted read is retried, while end
      // of input and other errors both return what has arrived so far.
      return data;
    }
  }
}

void writeErr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Worker threads may still sit in name lookups: leave without joining them.
[[noreturn]] void finish(int code) {
  // _Exit does not promise to flush stdio and skips static destructors and atexit handlers, so
  // buffered output has to go out first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

int run(int argc, char** argv) {
  Args args;
  Knobs knobs;
  try {
    args = parseArgs(argc, argv);
    knobs = readKnobs(args.job);
  } catch (const UsageError& e) {
    writeErr(std::string("用法错误：") + e.what + "\n" + kUsage);
    return 2;
  }
  // Flushes each line so a reader on a pipe gets it at once; the delay knob sleeps before the
  // line, not after it.
  const auto emit = [&knobs](const std::string& line) {
    if (knobs.lineDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(knobs.lineDelayMs));
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };

  const bool readsStdin = args.job == "-parse-subscription" || args.job == "-import-config";
  // Stdin is drained before any knob acts, so a parent still writing its input does not hit a
  // closed pipe when a knob ends the run early.
  const std::string input = readsStdin ? readAllStdin() : std::string();

  // This text combines with the knobs below, which take precedence in the order hang, signal,
  // panic, exit code.
  if (knobs.stderrText) writeErr(*knobs.stderrText);
  if (knobs.hang) {
    while (true) ::pause();
  }
  if (knobs.signal) {
    // main ignores SIGPIPE, so without this reset raising that signal would do nothing.
    std::signal(*knobs.signal, SIG_DFL);
    std::raise(*knobs.signal);
    return 128 + *knobs.signal;  // the signal is ignored by default
  }
  if (knobs.panic) {
    writeErr(std::string("panic: ") + kPanicMarker + "：STANDIN_CORE_PANIC");
    return 1;
  }
  // A requested 0 also returns here, so the job is skipped and nothing reaches stdout.
  if (knobs.exitCode) return *knobs.exitCode;

  if (args.job == "-help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.job == "-version") {
    emit(std::string("vantor-core v") + VANTOR_CORE_VERSION + " (stand-in)");
    return 0;
  }
  if (args.job == "-parse-subscription") {
    emit(parseSubscriptionText(input));
    return 0;
  }
  if (args.job == "-import-config") {
    const ImportOutcome r = importConfigText(input);
    if (!r.ok) {
      writeErr(r.error);
      return 1;
    }
    emit(r.output);
    return 0;
  }
  if (args.job == "-ntp") {
    std::vector<std::string> servers;
    const std::string list = args.values.count("-ntp-servers") ? args.values["-ntp-servers"] : "";
    for (const auto& s : splitOn(trimmed(list).empty() ? kDefaultNtpServers : list, ',')) {
      if (!trimmed(s).empty()) servers.push_back(trimmed(s));
    }
    double timeout = 3;
    if (args.values.count("-ntp-timeout-sec")) {
      char* end = nullptr;
      const std::string& text = args.values["-ntp-timeout-sec"];
      timeout = std::strtod(text.c_str(), &end);
      // *end catches trailing text such as "3s", and !(timeout > 0) also rejects NaN, which
      // timeout <= 0 would let through.
      if (end == text.c_str() || *end != '\0' || !(timeout > 0) || timeout > 600) {
        writeErr("用法错误：-ntp-timeout-sec 的值不对：" + text + "\n" + kUsage);
        return 2;
      }
    }
    emit("ntp: asking " + std::to_string(servers.size()) + " server(s)");
    emit(ntpProbe(servers, timeout));
    // The exit code is 0 even when the probe fails, since the JSON line carries the result; finish
    // is used because ntpProbe's detached threads may still be running.
    finish(0);
  }
  if (args.job.empty()) {
    // What the host handed over, for the tests.
    std::string line = "args:";
    for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
    emit(line);
    emit("KESH_STOP_EVENT=" + env("KESH_STOP_EVENT").value_or("(unset)"));
    if (env("STANDIN_CORE_PRINT_ENV").value_or("") == "1") {
      for (char** e = environ; e && *e; ++e) emit("env: " + std::string(*e).substr(0, std::string(*e).find('=')));
    }
    // The switch wins over the environment variable, even when its value is empty.
    const std::string stopEvent =
        args.values.count("-stop-event") ? args.values["-stop-event"] : env("KESH_STOP_EVENT").value_or("");
    std::string error;
    const int code = runQuickMode(args.values["-c"], stopEvent, error);
    // The real kernel's words for a start it gives up on.
    if (!error.empty()) writeErr(error.rfind("优雅停止通道开不起来", 0) == 0 ? error : "启动失败: " + error);
    finish(code);
  }
  // -urltest
  UrlTestOptions options;
  try {
    // parseArgs insists on "-c" only when no job is named, so this job checks for it itself.
    if (!args.values.count("-c")) throw UsageError{"-urltest 需要 -c <配置文件>"};
    options.configPath = args.values["-c"];
    if (args.values.count("-clock-offset-ms")) {
      options.clockOffsetMs = integerArg("-clock-offset-ms", args.values["-clock-offset-ms"],
                                         -315360000000LL, 315360000000LL);
    }
    options.only = args.values.count("-urltest-only") ? args.values["-urltest-only"] : "";
    options.url = args.values.count("-urltest-url") ? args.values["-urltest-url"]
                                                     : env("STANDIN_CORE_URLTEST_URL").value_or(kDefaultTestUrl);
    const auto timeout = args.values.count("-urltest-timeout-ms") ? args.values["-urltest-timeout-ms"]
                                                                   : env("STANDIN_CORE_URLTEST_TIMEOUT_MS");
    if (timeout) options.nodeTimeoutMs = static_cast<int>(integerArg("-urltest-timeout-ms", *timeout, 1, 600000));
    if (auto total = env("STANDIN_CORE_URLTEST_TOTAL_MS")) {
      options.totalTimeoutMs = static_cast<int>(integerArg("STANDIN_CORE_URLTEST_TOTAL_MS", *total, 1, 3600000));
    }
    if (!isUsableTestUrl(options.url)) throw UsageError{"测速地址不对：" + options.url};
  } catch (const UsageError& e) {
    writeErr(std::string("用法错误：") + e.what + "\n" + kUsage);
    return 2;
  }
  std::string error;
  const int code = runUrlTest(options, emit, error);
  if (!error.empty()) writeErr(error);
  finish(code);
}

}  // namespace
}  // namespace vantor::kernel

int main(int argc, char** argv) {
  // A write to a closed pipe or socket then fails with an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    return vantor::kernel::run(argc, argv);
  } catch (const std::exception& e) {
    // Anything unforeseen ends as the marked internal error, never as a crash.
    vantor::kernel::writeErr(std::string("panic: ") + vantor::kernel::kPanicMarker + "：" + e.what());
    return 1;
  } catch (...) {
    vantor::kernel::writeErr(std::string("panic: ") + vantor::kernel::kPanicMarker + "：unknown");
    return 1;
  }
}
