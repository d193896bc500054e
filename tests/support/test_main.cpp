#include <QCoreApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "support/event_loop.h"

// Every test program gets a Qt application object on the main thread; code
// under test posts its continuations to this loop.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // OpenSSL sets itself up here, on the main thread: set up first on a worker,
  // it leaves that thread's error state behind at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  QCoreApplication app(argc, argv);
  vantor::test::drainAfterEachTest();
  const int failed = RUN_ALL_TESTS();
  vantor::test::endWorkerThreads();
  return failed;
}
