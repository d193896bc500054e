#include <QCoreApplication>

#include <gtest/gtest.h>

#include "support/event_loop.h"

// Every test program gets a Qt application object on the main thread; code
// under test posts its continuations to this loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  vantor::test::drainAfterEachTest();
  return RUN_ALL_TESTS();
}
