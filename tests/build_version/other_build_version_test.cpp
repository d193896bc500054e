#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "base/build/build_version.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/update/update_policy.h"
#include "host/channel/method_runners.h"
#include "pages/about/about_model.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/file_bytes.h"
#include "support/run_task.h"

using namespace vantor;

// This program is built as version 1.5.0, build 17 (see extra_libs.cmake):
// everything that shows the version or compares the build says so.
TEST(OtherBuildVersion, AboutDiagnosticsAndTheUpdatePolicyAgree) {
  EXPECT_EQ(AboutModel().versionText(), QStringLiteral("1.5.0"));
  // A build without the test settings, as a release is: "--version" names it and nothing more.
  EXPECT_FALSE(build::readsTestSettings());
  EXPECT_EQ(build::versionText(), "vantor 1.5.0 (17)\n");
  EXPECT_EQ(UpdatePolicy::parseBuild(), 17);
  // The host's "appVersion" answer, which the module's diagnostics and its
  // exported bundle read, and the host's own bundle.
  EXPECT_EQ(host::AppVersionRecord(), (host::AppVersion{"1.5.0", 17}));
  UnsupportedTunnelPlatform fallback(QStringLiteral("Linux"));
  const AppInfo info = test::runTask(fallback.appInfo());
  EXPECT_EQ(info.version, QStringLiteral("1.5.0"));
  EXPECT_EQ(info.build, QStringLiteral("17"));

  QTemporaryDir dir;
  test::FakeClock clock;
  test::FakeTunnelPlatform platform{&clock};
  platform.script.directories.setFallback(
      AppDirectories{dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("logs")),
                     dir.filePath(QStringLiteral("cache"))});
  FileDiagnosticLog log{platform, clock};
  const QString exported = QString::fromUtf8(test::readBytes(test::runTask(log.exportLog(thisBuildAppInfo(QStringLiteral("linux"))))));
  EXPECT_TRUE(exported.contains(QStringLiteral("\nApp 版本：1.5.0 (17)\n"))) << exported.toStdString();
  test::runTask(log.flush());
}
