// The main of benchmark programs that draw the interface offscreen.
#include "bench_run.h"

#include <QGuiApplication>

#include "support/ui/ui_harness.h"

int main(int argc, char** argv) {
  vantor::test::useOffscreenQuick();
  QGuiApplication app(argc, argv);
  return vantor::bench::runBenchmarks(argc, argv);
}
