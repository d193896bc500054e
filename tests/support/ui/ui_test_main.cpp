#include <QGuiApplication>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "support/event_loop.h"

#include "support/ui/ui_harness.h"
#include "uiengine/quick_view.h"

// Programs that load QML: the offscreen platform and the software renderer are set
// here, since test discovery does not see the environment ctest gives the tests.
int main(int argc, char** argv) {
  // The interface's engines run as the program's do.
  vantor::keepScriptsInterpreted();
  ::testing::InitGoogleTest(&argc, argv);
  // OpenSSL sets itself up here, on the main thread: set up first on a worker,
  // it leaves that thread's error state behind at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  vantor::test::useOffscreenQuick();
  QGuiApplication app(argc, argv);
  vantor::test::drainAfterEachTest();
  const int failed = RUN_ALL_TESTS();
  vantor::test::endWorkerThreads();
  return failed;
}
