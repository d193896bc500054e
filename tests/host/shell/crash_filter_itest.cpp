#include <gtest/gtest.h>

#include <csignal>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "host/common/text_convert.h"
#include "host/os/linux/file_registry.h"
#include "host/os/linux/registry_internet_options.h"
#include "host/sysproxy/proxy_settings.h"
#include "support/event_loop.h"
#include "support/xvfb_server.h"
#include "support/test_paths.h"

using vantor::host::ToUtf16;

namespace {

// A user's own proxy that quick mode replaces, and the driver's surroundings.
class CrashFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    const std::string cfg = m_dir.path().toStdString() + "/cfg";
    m_registry = std::make_shared<vantor::os::FileRegistry>(cfg + "/vantor/registry");
    m_options = std::make_shared<vantor::os::RegistryInternetOptions>(m_registry);
    vantor::os::PerConnectionOptions user;
    user.flags = 3;
    user.server = ToUtf16("10.1.2.3:8080");
    user.bypass = ToUtf16("<local>");
    ASSERT_EQ(m_options->SetPerConnection(nullptr, user), 0u);
    ASSERT_TRUE(vantor::sysproxy::ProxySnapshot::Read(*m_registry, *m_options, &m_before, nullptr));
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert("HOME", m_dir.path());
    m_env.insert("XDG_CONFIG_HOME", QString::fromStdString(cfg));
    m_env.insert("LOCALAPPDATA", m_dir.path() + "/lad");
  }

  void start(QProcess& driver, const QStringList& arguments) {
    driver.setProcessEnvironment(m_env);
    driver.start(vantor::test::testBinDir() + QStringLiteral("/shell_crash_driver"), arguments);
  }

  // The user's proxy is back and the kernel's configuration, with the nodes' secrets, is gone.
  void expectQuickModeEnded() {
    vantor::sysproxy::ProxySnapshot after;
    ASSERT_TRUE(vantor::sysproxy::ProxySnapshot::Read(*m_registry, *m_options, &after, nullptr));
    EXPECT_EQ(after.enable, m_before.enable);
    EXPECT_EQ(after.server, m_before.server);
    EXPECT_EQ(after.override, m_before.override);
    EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/lad/Vantor/fastmode/config.json"));
  }

  QTemporaryDir m_dir;
  std::shared_ptr<vantor::os::FileRegistry> m_registry;
  std::shared_ptr<vantor::os::RegistryInternetOptions> m_options;
  vantor::sysproxy::ProxySnapshot m_before;
  QProcessEnvironment m_env;
};

// A crash (Ctrl+\ in the terminal among them), or an exit() from inside a library, ends quick
// mode; a crash still ends as one.
TEST_F(CrashFilter, ACrashOrALibrarysExitEndsQuickMode) {
  struct Case {
    const char* how;
    QProcess::ExitStatus status;
    int code;
  };
  const Case cases[] = {
      {"segv", QProcess::CrashExit, SIGSEGV},
      {"quit", QProcess::CrashExit, SIGQUIT},
      {"exit", QProcess::NormalExit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    QProcess driver;
    start(driver, {"36500", c.how});
    ASSERT_TRUE(driver.waitForFinished(60000));
    EXPECT_EQ(driver.exitStatus(), c.status);
    EXPECT_EQ(driver.exitCode(), c.code);
    EXPECT_TRUE(driver.readAllStandardOutput().startsWith("ok "));
    expectQuickModeEnded();
  }
}

// Qt ends the process with exit(1) when the X connection breaks; the program's threads still
// run then, and a teardown under them crashes. The end comes before any teardown.
TEST_F(CrashFilter, ALostDisplayEndsQuickModeAndTheProcessWithoutItsTeardown) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  m_env.insert("DISPLAY", x.display());
  m_env.insert("QT_QPA_PLATFORM", "xcb");
  QProcess driver;
  driver.setProcessChannelMode(QProcess::SeparateChannels);
  start(driver, {"36500", "display"});
  QByteArray out;
  ASSERT_TRUE(vantor::test::spinUntil(
      [&] {
        out += driver.readAllStandardOutput();
        return out.contains("shown\n") || driver.state() == QProcess::NotRunning;
      },
      60000));
  ASSERT_TRUE(out.contains("shown\n")) << out.toStdString() << driver.readAllStandardError().toStdString();
  x.stop();
  ASSERT_TRUE(driver.waitForFinished(60000));
  const std::string errors = driver.readAllStandardError().toStdString();
  EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit) << errors;
  EXPECT_EQ(driver.exitCode(), 1) << errors;
  EXPECT_NE(errors.find("The X11 connection broke"), std::string::npos) << errors;
  EXPECT_EQ(errors.find("terminate"), std::string::npos) << errors;
  expectQuickModeEnded();
}

}  // namespace
