#include "bench_run.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace vantor::bench {
namespace {

// Passes every report through to the reporter the command line asked for and
// keeps the names of the runs that ended in an error.
class ErrorWatchingReporter final : public benchmark::BenchmarkReporter {
 public:
  explicit ErrorWatchingReporter(std::unique_ptr<benchmark::BenchmarkReporter> inner) : m_inner(std::move(inner)) {}

  bool ReportContext(const Context& context) override {
    m_inner->SetOutputStream(&GetOutputStream());
    m_inner->SetErrorStream(&GetErrorStream());
    return m_inner->ReportContext(context);
  }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) m_failed.push_back(run.benchmark_name() + ": " + run.error_message);
    }
    m_inner->ReportRuns(runs);
  }
  void Finalize() override { m_inner->Finalize(); }

  const std::vector<std::string>& failed() const { return m_failed; }

 private:
  std::unique_ptr<benchmark::BenchmarkReporter> m_inner;
  std::vector<std::string> m_failed;
};

std::unique_ptr<benchmark::BenchmarkReporter> reporterFor(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--benchmark_format=json") == 0) return std::make_unique<benchmark::JSONReporter>();
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--benchmark_counters_tabular=true") == 0) {
      return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_Tabular);
    }
  }
  // Colour only on a terminal, as the library's own default does.
  return std::make_unique<benchmark::ConsoleReporter>(::isatty(::fileno(stdout)) ? benchmark::ConsoleReporter::OO_Color
                                                                                 : benchmark::ConsoleReporter::OO_None);
}

}  // namespace

int runBenchmarks(int argc, char** argv) {
  // Chosen before Initialize, which takes the format switch out of argv.
  ErrorWatchingReporter reporter(reporterFor(argc, argv));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const std::string& failure : reporter.failed()) std::fprintf(stderr, "failed: %s\n", failure.c_str());
  return reporter.failed().empty() ? 0 : 1;
}

}  // namespace vantor::bench
