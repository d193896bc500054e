#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "kernel_fixture.h"
#include "platform/desktop/kernel_process.h"
#include "support/run_task.h"

namespace vantor::test {
namespace {

template <typename T>
QCoro::Task<T> valueOf(SharedResult<T> result) {
  co_return co_await result;
}

// The stand-in kernel with the knob that keeps it running until killed.
class KernelProcessTest : public ::testing::Test {
 protected:
  ScopedEnv m_hang{EnvValues{{"STANDIN_CORE_HANG", "1"}}};
};

TEST_F(KernelProcessTest, StartAnswersFromTheLoopAndTheChildRuns) {
  KernelProcess process;
  const SharedResult<std::optional<QString>> started =
      process.start(standInKernel(), {QStringLiteral("-parse-subscription")});
  // The wait for the child's exec happens elsewhere: the caller goes on at once.
  EXPECT_FALSE(started.isCompleted());
  EXPECT_FALSE(process.isRunning());
  EXPECT_EQ(runTask(valueOf(started)), std::nullopt);
  EXPECT_TRUE(process.isRunning());
  EXPECT_EQ(childKernelPids().size(), 1);

  process.kill();
  EXPECT_EQ(runTask(valueOf(process.exited())), -9);
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(KernelProcessTest, AKillBeforeTheChildRunsEndsItOnceItDoes) {
  KernelProcess process;
  const SharedResult<std::optional<QString>> started =
      process.start(standInKernel(), {QStringLiteral("-parse-subscription")});
  process.kill();
  EXPECT_EQ(runTask(valueOf(process.exited())), -9);
  EXPECT_EQ(runTask(valueOf(started)), std::nullopt);
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(KernelProcessTest, AnOwnerGoneBeforeTheChildRunsLeavesNoChild) {
  auto process = std::make_unique<KernelProcess>();
  process->start(standInKernel(), {QStringLiteral("-parse-subscription")});
  process.reset();
  // Both starts go through the same queue: once the second has run, the
  // first child was known, killed and reaped.
  KernelProcess witness;
  EXPECT_EQ(runTask(valueOf(witness.start(standInKernel(), {QStringLiteral("-parse-subscription")}))), std::nullopt);
  ASSERT_TRUE(pumpUntil([] { return childKernelPids().size() == 1; }));
  witness.kill();
  EXPECT_EQ(runTask(valueOf(witness.exited())), -9);
  EXPECT_TRUE(childKernelPids().isEmpty());
}

TEST_F(KernelProcessTest, AProgramThatCannotRunIsNamedWithTheSystemsReason) {
  KernelProcess process;
  const std::optional<QString> failure =
      runTask(valueOf(process.start(QStringLiteral("/nonexistent/vantor-core"), {QStringLiteral("-parse-subscription")})));
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->startsWith(QStringLiteral("execve: "))) << failure->toStdString();
  EXPECT_FALSE(process.isRunning());
}

// A kernel holds its three pipes and what it opens itself: nothing the client
// opened reaches it, whether or not the client asked for close-on-exec.
TEST_F(KernelProcessTest, TheKernelHoldsNoDescriptorOfTheClients) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const int leaked = ::open(QFile::encodeName(dir.filePath(QStringLiteral("held-by-client"))).constData(),
                            O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaked, 0);
  KernelProcess process;
  const SharedResult<std::optional<QString>> started =
      process.start(standInKernel(), {QStringLiteral("-parse-subscription")});
  const std::optional<QString> failure = runTask(valueOf(started));
  ::close(leaked);
  ASSERT_EQ(failure, std::nullopt);
  const QList<qint64> pids = childKernelPids();
  ASSERT_EQ(pids.size(), 1);
  const QString fds = QStringLiteral("/proc/%1/fd").arg(pids.front());
  for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
    EXPECT_FALSE(QFile::symLinkTarget(fds + u'/' + fd).contains(QStringLiteral("held-by-client"))) << fd.toStdString();
  }
  process.kill();
  EXPECT_EQ(runTask(valueOf(process.exited())), -9);
}

}  // namespace
}  // namespace vantor::test
