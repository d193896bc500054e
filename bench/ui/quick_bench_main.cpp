// The main of benchmark programs that draw the interface offscreen.
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include "support/ui/ui_harness.h"

int main(int argc, char** argv) {
  vantor::test::useOffscreenQuick();
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
