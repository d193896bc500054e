#include <gtest/gtest.h>

#include <csignal>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "host/common/text_convert.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/proxy_settings.h"

using vantor::host::ToUtf16;

namespace {

// A crash, or an exit() from inside a library (Qt's when the X connection is lost), puts the user's
// proxy back; a crash still ends as one.
TEST(CrashFilter, ACrashOrALibrarysExitPutsTheUsersProxyBack) {
  struct Case {
    const char* what;
    QStringList arguments;
    QProcess::ExitStatus status;
    int code;
  };
  const Case cases[] = {
      {"crash", {"36500"}, QProcess::CrashExit, SIGSEGV},
      {"exit()", {"36500", "exit"}, QProcess::NormalExit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string cfg = dir.path().toStdString() + "/cfg";
    auto registry = std::make_shared<vantor::os::FileRegistry>(cfg + "/vantor/registry");
    auto options = std::make_shared<vantor::os::RegistryInternetOptions>(registry);
    vantor::os::PerConnectionOptions user;
    user.flags = 3;
    user.server = ToUtf16("10.1.2.3:8080");
    user.bypass = ToUtf16("<local>");
    ASSERT_EQ(options->SetPerConnection(nullptr, user), 0u);
    vantor::sysproxy::ProxySnapshot before;
    ASSERT_TRUE(vantor::sysproxy::ProxySnapshot::Read(*registry, *options, &before, nullptr));

    QProcess driver;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(cfg));
    env.insert("LOCALAPPDATA", dir.path() + "/lad");
    driver.setProcessEnvironment(env);
    driver.start(VANTOR_SHELL_CRASH_DRIVER, c.arguments);
    ASSERT_TRUE(driver.waitForFinished(60000));
    EXPECT_EQ(driver.exitStatus(), c.status);
    EXPECT_EQ(driver.exitCode(), c.code);
    EXPECT_TRUE(driver.readAllStandardOutput().startsWith("ok "));

    vantor::sysproxy::ProxySnapshot after;
    ASSERT_TRUE(vantor::sysproxy::ProxySnapshot::Read(*registry, *options, &after, nullptr));
    EXPECT_EQ(after.enable, before.enable);
    EXPECT_EQ(after.server, before.server);
    EXPECT_EQ(after.override, before.override);
  }
}

}  // namespace
