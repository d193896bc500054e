#pragma once

namespace vantor::bench {

// Runs the benchmarks named on the command line and ends non-zero when any of
// them stopped with an error: a benchmark that could not measure must not pass
// for one that did.
int runBenchmarks(int argc, char** argv);

}  // namespace vantor::bench

// A main for programs without a Qt application object.
#define VANTOR_BENCHMARK_MAIN()                                           \
  int main(int argc, char** argv) { return vantor::bench::runBenchmarks(argc, argv); }
