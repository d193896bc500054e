/*
 * Starts a separate probe program against different libcrypto files and checks how it ends. Each
 * run goes through runProbe, which sets the search folder in the child's environment and hands
 * back the exit state and both output streams. The test first points it at two unusable libraries,
 * then runs it once without a folder of its own as the control.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <openssl/opensslv.h>

#include "support/test_paths.h"

namespace {

// The macro is expanded before it is quoted, so the name follows the headers built against:
// libcrypto.so.3 for an OPENSSL_SHLIB_VERSION of 3.
const QString kLibraryName = QStringLiteral("libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION));

struct ProbeRun {
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  QString out;
  QString err;
};

// Runs the probe with `libraryFolder` searched first for libcrypto.
ProbeRun runProbe(const QString& libraryFolder) {
  QProcess probe;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A given folder replaces an inherited value rather than joining it. The loader reads the
  // variable as the program starts, so it has to be set before start().
  if (!libraryFolder.isEmpty()) env.insert(QStringLiteral("LD_LIBRARY_PATH"), libraryFolder);
  probe.setProcessEnvironment(env);
  probe.start(QDir(vantor::test::testBinDir()).filePath(QStringLiteral("vantor-libcrypto-probe")), {});
  EXPECT_TRUE(probe.waitForFinished(30000));
  return {probe.exitStatus(), probe.exitCode(), QString::fromUtf8(probe.readAllStandardOutput()),
          QString::fromUtf8(probe.readAllStandardError())};
}

}  // namespace

TEST(LibcryptoLoad, ALibraryThatCannotBeUsedEndsTheProgramWithItsMessageAndStatusOne) {
  QTemporaryDir garbage;
  QFile notALibrary(garbage.filePath(kLibraryName));
  ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
  notALibrary.write(QByteArray(256, 'x'));  // longer than an ELF header
  notALibrary.close();

  const struct {
    const char* name;
    QString folder;
    const char* reason;  // what the message ends with
  } cases[] = {
      {"not a shared object", garbage.path(), "invalid ELF header"},
      {"a library without the functions", (vantor::test::testBinDir() + QStringLiteral("/broken-libcrypto")), "EVP_CIPHER_CTX_free"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Were the file missing, the loader would go on to the system's libcrypto and the case would
    // test nothing.
    ASSERT_TRUE(QFile::exists(QDir(c.folder).filePath(kLibraryName)));
    const ProbeRun run = runProbe(c.folder);
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("[vantor] ") + kLibraryName + QStringLiteral(" 加载失败,程序无法继续:")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.trimmed().endsWith(QLatin1String(c.reason))) << run.err.toStdString();
  }

  const ProbeRun real = runProbe(QString());
  EXPECT_EQ(real.status, QProcess::NormalExit);
  EXPECT_EQ(real.code, 0) << real.err.toStdString();
  EXPECT_EQ(real.out, QStringLiteral("ok\n"));
}
