#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/os/linux/linux_process_launcher.h"
#include "host/program/vantor_program.h"
#include "models/subscription.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"
#include "support/xvfb_server.h"
#include "ui/shell_state.h"
#include "uiengine/quick_view.h"

namespace {

using vantor::test::spinUntil;

const QString kBrandTitle = QStringLiteral("Vantor 岫珀");
const QString kImportLink = QStringLiteral("vantor://import?url=https%3A%2F%2Fexample.com%2Fs");
const QString kSubscriptionUrl = QStringLiteral("https://example.com/s");
// Each wait ends on an event; this only bounds a wait that never ends.
constexpr int kGuardMs = 120000;

QQuickWindow* brandWindow() {
  for (QWindow* window : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (quick != nullptr && quick->title() == kBrandTitle) return quick;
  }
  return nullptr;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item == nullptr) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findItem(child, name)) return hit;
  }
  return nullptr;
}

// The module's shell rides on the scene's engine.
vantor::VantorController* controllerOf(QQuickWindow& window) {
  for (QQuickItem* item : window.contentItem()->childItems()) {
    QQmlEngine* engine = qmlEngine(item);
    if (engine == nullptr) continue;
    if (auto* shell = engine->property("vantorShell").value<vantor::ShellState*>()) {
      return qobject_cast<vantor::VantorController*>(shell->controllerObject());
    }
  }
  return nullptr;
}

// What a program started from here finds in its environment: the host's
// kernel and the client's get the host launcher's block; this process's own
// environment holds the interface's switches.
QByteArray childEnvironment() {
  QByteArray entries;
  for (const std::string& entry : vantor::os::LinuxProcessLauncher().HostEnvironment()) entries += entry + '\n';
  return entries;
}

// Runs on the program's own loop once it turns: the program started hidden
// ("--tray"), a second start hands it the link.
void handOverTheLinkAndImport() {
  // Hidden, the program has made no window yet.
  EXPECT_EQ(brandWindow(), nullptr);
  // The interface's switches are its own, before its engine is made as after.
  EXPECT_TRUE(qEnvironmentVariableIsSet("QV4_JIT_CALL_THRESHOLD"));
  EXPECT_FALSE(childEnvironment().contains("QV4_"));
  EXPECT_FALSE(childEnvironment().contains("QT_QUICK_BACKEND"));

  QProcess second;
  second.setProcessChannelMode(QProcess::MergedChannels);
  second.start((vantor::test::testBinDir() + QStringLiteral("/vantor")), {kImportLink});
  // This process's loop serves the hand-over, so it turns while the second waits.
  ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, kGuardMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

  // The window comes up and the import editor opens with the link in it.
  QQuickWindow* window = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (window = brandWindow()) != nullptr; }, kGuardMs));
  QPointer<QQuickItem> link;
  ASSERT_TRUE(spinUntil([&] { return (link = findItem(window->contentItem(), "editor-link")) != nullptr; }, kGuardMs));
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(childEnvironment().contains("QV4_"));
  EXPECT_FALSE(childEnvironment().contains("QT_QUICK_BACKEND"));
  EXPECT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  EXPECT_EQ(link->property("text").toString(), kSubscriptionUrl);
  vantor::VantorController* controller = controllerOf(*window);
  ASSERT_NE(controller, nullptr);
  EXPECT_TRUE(controller->subscriptions().isEmpty());

  QQuickItem* importButton = findItem(window->contentItem(), "editor-save");
  ASSERT_NE(importButton, nullptr);
  ASSERT_TRUE(spinUntil([&] { return window->isExposed() && !QQuickTest::qIsPolishScheduled(window); }, kGuardMs));
  EXPECT_TRUE(controller->subscriptions().isEmpty());
  const QPointF center(importButton->width() / 2, importButton->height() / 2);
  QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, importButton->mapToScene(center).toPoint());

  ASSERT_TRUE(spinUntil([&] { return controller->subscriptions().size() == 1; }, kGuardMs));
  EXPECT_EQ(controller->subscriptions().front()->link(), kSubscriptionUrl);
  EXPECT_TRUE(spinUntil([&] { return link.isNull() || !link->isVisible(); }, kGuardMs));
}

void runTheCheckThenQuit() {
  handOverTheLinkAndImport();
  // A window manager's close; with no tray host it runs the exit sequence.
  if (QQuickWindow* window = brandWindow()) window->close();
  QCoreApplication::exit(0);
}

void scheduleTheCheck() {
  QMetaObject::invokeMethod(QCoreApplication::instance(), &runTheCheckThenQuit, Qt::QueuedConnection);
}

TEST(ProgramInProcess, ASecondStartWithAnImportLinkRaisesTheWindowWithTheEditorAndImportsOnlyOnItsButton) {
  vantor::test::XvfbServer x;
  ASSERT_TRUE(x.running());
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  const std::string root = home.path().toStdString();
  ASSERT_EQ(::mkdir((root + "/run").c_str(), 0700), 0);
  // The second start inherits all of this.
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
    ::setenv(name, (root + "/" + name).c_str(), 1);
  }
  ::setenv("DISPLAY", x.display().toUtf8().constData(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::unsetenv("WAYLAND_DISPLAY");
  // No session bus: nothing may start one on our behalf.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);

  qAddPreRoutine(&scheduleTheCheck);
  std::string program = "vantor";
  std::string hidden = "--tray";
  char* argv[] = {program.data(), hidden.data(), nullptr};
  EXPECT_EQ(vantor::host::RunVantorProgram(2, argv), 0);
}

}  // namespace

// No application object here: the program makes its own.
int main(int argc, char** argv) {
  // As the client's main does.
  vantor::keepScriptsInterpreted();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  // The program's lanes and objects are never torn down.
  std::fflush(nullptr);
  ::_exit(result);
}
