// The main of benchmark programs that need a Qt event loop.
#include "bench_run.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return vantor::bench::runBenchmarks(argc, argv);
}
