/*
 * When VANTOR_UPDATE_TEST_SETTINGS is defined, checks that environment variables override the
 * update addresses, keys and build number and add a trusted root, and that unsetting them restores
 * the defaults; otherwise no test is compiled here.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "core/update/update_endpoints.h"
#include "core/update/update_policy.h"
#include "platform/windows/windows_tls_trust.h"
#include "support/qt_printers.h"

using namespace vantor;

#ifdef VANTOR_UPDATE_TEST_SETTINGS

namespace {

// A variable set by the test but absent from this list would stay set for later tests in the
// process.
const char* const kTestSettings[] = {"VANTOR_TEST_UPDATE_MANIFEST_URLS", "VANTOR_TEST_UPDATE_KEYS",
                                     "VANTOR_TEST_BUILD_NUMBER", "VANTOR_TEST_CA_FILE"};

// Clearing in the destructor as well covers a failed ASSERT, which returns before the explicit
// clear().
struct ClearTestSettings {
  ClearTestSettings() { clear(); }
  ~ClearTestSettings() { clear(); }
  static void clear() {
    for (const char* name : kTestSettings) qunsetenv(name);
  }
};

}  // namespace

TEST(UpdateTestSettings, ATestBuildTakesAddressesKeysBuildAndARootFromTheEnvironmentOnlyWhenSet) {
  ClearTestSettings clean;
  const UpdateEndpoints plain = UpdateEndpoints::builtIn();
  const qint64 plainBuild = UpdatePolicy::parseBuild();
  const QByteArray plainBundle = WindowsTlsTrust::builtInBundle();

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray pem = "-----BEGIN CERTIFICATE-----\nTUlJ\n-----END CERTIFICATE-----\n";
  QFile ca(dir.filePath("ca.pem"));
  ASSERT_TRUE(ca.open(QIODevice::WriteOnly));
  ca.write(pem);
  // Closing flushes the text to disk before builtInBundle() reads the file by name.
  ca.close();

  qputenv("VANTOR_TEST_UPDATE_MANIFEST_URLS", "https://127.0.0.1:1/a https://127.0.0.1:1/b");
  qputenv("VANTOR_TEST_UPDATE_KEYS", "k1=" + QByteArray(43, 'A') + "=");
  qputenv("VANTOR_TEST_BUILD_NUMBER", "9001");
  qputenv("VANTOR_TEST_CA_FILE", ca.fileName().toUtf8());
  EXPECT_EQ(UpdateEndpoints::builtIn(),
            UpdateEndpoints::fromSettings("https://127.0.0.1:1/a https://127.0.0.1:1/b", "k1=" + QString(43, u'A') + "="));
  EXPECT_EQ(UpdatePolicy::parseBuild(), 9001);
  const QList<QByteArray> blocks = WindowsTlsTrust::pemBlocks(WindowsTlsTrust::builtInBundle());
  ASSERT_FALSE(blocks.isEmpty());
  // Only the last block is compared, so built-in roots may precede it; blocks come without the
  // final newline, hence trimmed().
  EXPECT_EQ(blocks.back(), pem.trimmed());

  ClearTestSettings::clear();
  // These calls must see the cleared environment, so none of the three may keep an earlier result.
  EXPECT_EQ(UpdateEndpoints::builtIn(), plain);
  EXPECT_EQ(UpdatePolicy::parseBuild(), plainBuild);
  EXPECT_EQ(WindowsTlsTrust::builtInBundle(), plainBundle);
}

#endif
