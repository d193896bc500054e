#include <gtest/gtest.h>

#include <QProcess>

#include "support/test_paths.h"

#if defined(VANTOR_WORKER_POOL_SEAMS)

// A trim under way as the application object goes is waited for: it ends
// before main returns, never while the program's statics are torn down.
TEST(WorkerPoolTrimLifetime, ATrimUnderWayEndsBeforeMainReturns) {
  QProcess child;
  child.start((vantor::test::testBinDir() + QStringLiteral("/vantor-test-child")), {QStringLiteral("trim-as-the-application-goes")});
  ASSERT_TRUE(child.waitForFinished(60'000));
  EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  EXPECT_EQ(child.readAllStandardOutput().toStdString(), "trim ended\nmain returned\n");
}
#endif
