/*
 * Drives the real main window on a Qt event loop, with its surroundings replaced by functions that
 * record what was called. The fixture builds the window, notes the order of the start-up steps and
 * holds the module's end of the conversation. The tests then follow the window's life: creation,
 * first show, hidden start, closing, session end, and changes of position or density. Much of this
 * happens in posted work, so a test must let the loop run before it looks at the outcome.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>

#include <functional>

#include <memory>
#include <string>
#include <vector>

#include "channels/messenger.h"
#include "host/os/fake/fake_system_events.h"
#include "host/os/fake/fake_tray_backend.h"
#include "host/os/fake/fake_tray_clock.h"
#include "host/shell/qt_host_window.h"
#include "host/shell/tray_icon.h"
#include "host/shell/tray_label_set.h"
#include "support/event_loop.h"
#include "support/run_task.h"
#include "uiengine/module_launch.h"
#include "uiengine/quick_view.h"
#include "uiengine/window_plugin.h"

using vantor::ModuleLaunch;
using vantor::MessengerEndpoint;
using vantor::host::QtHostWindow;
using vantor::host::QtHostWindowDeps;
using vantor::host::WindowGeometry;
using vantor::os::FakeSystemEvents;
using vantor::os::SystemEvent;
using vantor::test::drainPostedWork;
using vantor::test::spinUntil;

namespace {

using Steps = std::vector<std::string>;

// Holds the dependencies, the window and everything they record. A test that needs other
// dependencies changes m_deps before calling make(), because the window is constructed from them
// there.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    m_deps.registerBridgeChannels = [this](MessengerEndpoint& host) {
      // The bridge channels may need the window plug-in, so it must exist by now. If it does not,
      // a different step is recorded and the order check fails with a readable name.
      m_steps.push_back(m_window->plugin() != nullptr ? "bridge" : "bridge before the plug-in");
      m_hostEndpoint = &host;
    };
    m_deps.registerUpdateHold = [this](MessengerEndpoint&) { m_steps.push_back("guard"); };
    m_deps.registerSecureStore = [this](MessengerEndpoint&) { m_steps.push_back("secure"); };
    m_deps.registerNotifications = [this](MessengerEndpoint&) { m_steps.push_back("notify"); };
    m_deps.watchInterfaces = [this] { m_steps.push_back("watch"); };
    m_deps.runModule = [this](ModuleLaunch launch) {
      m_steps.push_back("module");
      m_moduleEndpoint = &launch.messenger;
      m_moduleArguments = launch.arguments;
      // The module normally supplies a root view at once. Clearing the flag lets a test hold it
      // back and supply it later.
      if (m_moduleShowsRootView) {
        launch.view.runScene([](QQmlEngine&) { return new QQuickItem(); });
      }
    };
    m_deps.emitEvent = [this](const std::string& method) { m_events.push_back(method); };
    m_deps.onSessionEnd = [this] { m_steps.push_back("session end"); };
    m_deps.systemEvents = m_systemEvents;
  }

  // Builds and creates the window, but does not run the loop, so the module has not started when
  // this returns. A second call replaces the window of the first, while the recorded steps and
  // counters carry over.
  QtHostWindow& make(bool startedHidden) {
    m_window = std::make_unique<QtHostWindow>(m_deps);
    m_window->SetStartedHidden(startedHidden);
    m_window->SetEntryArguments({"--flag"});
    m_window->SetQuitHandler([this] { ++m_quits; });
    m_window->SetCloseHandler([this] { return m_keepRunning; });
    // This has to be EXPECT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(m_window->Create(WindowGeometry{10, 10, 1040, 840}, u"Vantor 岫珀"));
    return *m_window;
  }

  QQuickWindow& quickWindow() { return m_window->view()->window(); }

  // A tray icon drawn through `backend`, redrawn by the window's density hook.
  std::unique_ptr<vantor::host::TrayIcon> attachTray(std::shared_ptr<vantor::os::RecordingTrayBackend> backend) {
    vantor::host::TrayLabelSet::MakeCurrent(vantor::host::TrayLabelSet::BuiltIn());
    auto tray = std::make_unique<vantor::host::TrayIcon>(std::move(backend),
                                                         std::make_shared<vantor::os::FakeTrayClock>(), nullptr);
    // A null result lets the caller stop with ASSERT, which is not possible in here.
    if (!tray->Create({})) return nullptr;
    vantor::host::WindowTrayHooks hooks;
    // The hook keeps a bare pointer, so the caller must hold on to the returned tray for as long
    // as density changes may arrive.
    hooks.onDpiChanged = [icon = tray.get()] { icon->OnDpiChanged(); };
    m_window->SetTray(hooks);
    return tray;
  }

  QtHostWindowDeps m_deps;
  std::shared_ptr<FakeSystemEvents> m_systemEvents = std::make_shared<FakeSystemEvents>();
  std::unique_ptr<QtHostWindow> m_window;
  Steps m_steps;
  Steps m_events;
  MessengerEndpoint* m_hostEndpoint = nullptr;
  MessengerEndpoint* m_moduleEndpoint = nullptr;
  QStringList m_moduleArguments;
  bool m_moduleShowsRootView = true;
  bool m_keepRunning = true;
  int m_quits = 0;
};

TEST_F(MainWindow, MakesTheChannelsInOrderThenStartsTheModuleOnTheLoop) {
  QtHostWindow& window = make(false);
  // The module is absent from this list because its start is only posted; it becomes the last step
  // after the loop has run.
  EXPECT_EQ(m_steps, (Steps{"bridge", "guard", "secure", "notify", "watch"}));
  EXPECT_EQ(quickWindow().title(), QStringLiteral("Vantor 岫珀"));
  EXPECT_EQ(quickWindow().geometry(), QRect(10, 10, 1040, 840));
  EXPECT_FALSE(quickWindow().isVisible());

  drainPostedWork();
  EXPECT_EQ(m_steps.back(), "module");
  EXPECT_NE(m_moduleEndpoint, nullptr);
  // Host and module must get the two different ends of the messenger.
  EXPECT_NE(m_moduleEndpoint, m_hostEndpoint);
  EXPECT_EQ(m_moduleArguments, QStringList{QStringLiteral("--flag")});
  EXPECT_NE(window.view()->scene(), nullptr);
}

// The module runs here without giving a root view, so draining the loop must leave the window
// invisible. Only the scene supplied afterwards brings it up.
TEST_F(MainWindow, ShowsOnceTheRootViewIsLaidOutAndNotBefore) {
  m_moduleShowsRootView = false;
  make(false);
  drainPostedWork();
  EXPECT_FALSE(quickWindow().isVisible());

  m_window->view()->runScene([](QQmlEngine&) { return new QQuickItem(); });
  ASSERT_TRUE(spinUntil([this] { return quickWindow().isVisible(); }));
}

// The module runs even though there is no window. Requests that shape the window are kept back and
// applied when Raise() first makes it, while a question such as isVisible is answered straight
// away.
TEST_F(MainWindow, StartedHiddenMakesNeitherWindowNorSceneUntilFirstShown) {
  QtHostWindow& window = make(true);
  drainPostedWork();
  EXPECT_EQ(m_steps.back(), "module");
  EXPECT_FALSE(window.view()->hasWindow());
  EXPECT_EQ(window.view()->scene(), nullptr);

  // What the module asks of the window meanwhile waits for it, in order.
  vantor::WindowOptions options;
  options.size = QSize(640, 480);
  options.minimumSize = QSize(400, 300);
  options.title = QStringLiteral("first");
  // QCoro tasks start when called, not when awaited, so both requests are already under way in
  // this order. They cannot be waited for here, because they wait for a window that does not exist
  // yet.
  QCoro::Task<void> shaped = m_window->plugin()->waitUntilReadyToShow(options);
  QCoro::Task<void> titled = m_window->plugin()->setTitle(QStringLiteral("second"));
  QCoro::Task<bool> visible = m_window->plugin()->isVisible();
  (void)shaped;
  (void)titled;
  EXPECT_FALSE(vantor::test::runTask(std::move(visible)));
  // Asking for visibility must not create the window as a side effect.
  EXPECT_FALSE(window.view()->hasWindow());

  window.Raise();
  EXPECT_NE(window.view()->scene(), nullptr);
  EXPECT_TRUE(quickWindow().isVisible());
  // The options set "first" and the later call "second", so this title shows that the requests
  // were applied in the order they were made.
  EXPECT_EQ(quickWindow().title(), QStringLiteral("second"));
  EXPECT_EQ(quickWindow().size(), QSize(640, 480));
  EXPECT_EQ(quickWindow().minimumSize(), QSize(400, 300));
}

// What a lost tray host calls: only a window out of reach is shown.
TEST_F(MainWindow, ShowIfHiddenShowsOnlyAHiddenWindow) {
  QtHostWindow& window = make(true);
  drainPostedWork();
  // The result tells whether the call had to show the window: true from the hidden start and after
  // Hide(), false while it is already visible.
  EXPECT_TRUE(window.ShowIfHidden());  // started to the tray, never shown
  EXPECT_TRUE(quickWindow().isVisible());
  EXPECT_FALSE(window.ShowIfHidden());
  window.Hide();
  EXPECT_TRUE(window.ShowIfHidden());
  EXPECT_TRUE(quickWindow().isVisible());
}

TEST_F(MainWindow, StartedHiddenFollowsThePrimaryScreensDensityForTheTray) {
  double ratio = 1.0;
  // The window asks this function for the ratio, so a test can change the density without a real
  // screen doing so. It has to be set before make().
  m_deps.devicePixelRatio = [&ratio](const QScreen&) { return ratio; };
  make(true);
  drainPostedWork();
  auto backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  const auto tray = attachTray(backend);
  ASSERT_NE(tray, nullptr);

  // Creating the tray already loads an icon, so the check counts from here.
  const std::size_t loads = backend->iconLoads.size();
  ratio = 2.0;
  // Without a window there is no screen of its own to follow, so the primary screen's signal has
  // to reach the tray. One more icon load is expected, and still no window.
  emit QGuiApplication::primaryScreen()->logicalDotsPerInchChanged(192);
  EXPECT_EQ(backend->iconLoads.size(), loads + 1);
  EXPECT_FALSE(m_window->view()->hasWindow());
}

// The tray's hook is told whether the program wants to keep running and answers whether to quit.
// With no tray, closing quits even when keepRunning is true, since a hidden window could not be
// reached again.
TEST_F(MainWindow, CloseHidesToTheTrayOrRunsTheQuitHandler) {
  struct Case {
    const char* what;
    bool keepRunning;
    bool tray;
    bool trayQuits;  // what the tray's close decision answers
    int quits;
    bool keepSeenByTray;
  };
  const Case cases[] = {
      {"kept in the tray", true, true, false, 0, true},
      {"tray says quit", false, true, true, 1, false},
      {"no tray", true, false, false, 1, false},
  };
  for (const Case& c : cases) {
    // A close from the module and one from the window manager must end the same way, so each case
    // runs both.
    for (const bool fromModule : {false, true}) {
      m_keepRunning = c.keepRunning;
      // The count belongs to the fixture and outlives each window, so it starts again from zero
      // here.
      m_quits = 0;
      make(false);
      drainPostedWork();
      ASSERT_TRUE(spinUntil([this] { return quickWindow().isVisible(); }));
      // Stays false when no hook is installed, which is why the "no tray" case expects false
      // although keepRunning is true.
      bool keepSeen = false;
      if (c.tray) {
        vantor::host::WindowTrayHooks hooks;
        hooks.onMainWindowClose = [&keepSeen, trayQuits = c.trayQuits](bool keep) {
          keepSeen = keep;
          return trayQuits;
        };
        m_window->SetTray(hooks);
      }
      if (fromModule) {
        QCoro::Task<void> closed = m_window->plugin()->close();
        (void)closed;
      } else {
        quickWindow().close();
      }
      drainPostedWork();
      EXPECT_EQ(m_quits, c.quits) << c.what << (fromModule ? " (module)" : " (window manager)");
      EXPECT_EQ(keepSeen, c.keepSeenByTray) << c.what;
      if (c.quits == 0) {
        EXPECT_FALSE(quickWindow().isVisible()) << c.what;
      }
    }
  }
}

TEST_F(MainWindow, ClockAndWakeReachTheModuleAsEvents) {
  make(false);
  ASSERT_TRUE(m_systemEvents->started());
  m_systemEvents->Raise(SystemEvent::ClockChanged);
  m_systemEvents->Raise(SystemEvent::Suspending);
  m_systemEvents->Raise(SystemEvent::Resumed);
  // Suspending is raised too but sends nothing to the module; only the clock change and the
  // wake-up do.
  EXPECT_EQ(m_events, (Steps{"clockChanged", "wake"}));
}

TEST_F(MainWindow, SessionEndRunsTheSafetyNetAndSaysSo) {
  make(false);
  testing::internal::CaptureStderr();
  m_window->OnSessionEnd();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(m_steps.back(), "session end");
  EXPECT_EQ(said, "[vantor] 注销/关机/请退出:快速模式守护已停手、系统代理已兜底还原\n");
  // The end of the session runs the safety net but not the quit handler, since the session may yet
  // go on.
  EXPECT_EQ(m_quits, 0);
}

TEST_F(MainWindow, ASessionThatGoesOnMakesTheProgramUsableAgain) {
  m_deps.onSessionResumed = [this] { m_steps.push_back("session resumed"); };
  // With no grace time the window decides on the next turns of the loop that the session goes on,
  // so the test need not wait.
  m_deps.sessionEndGraceMs = 0;
  make(false);
  // The capture stays open until the resume step has been seen, because its message is written
  // later, from the loop.
  testing::internal::CaptureStderr();
  m_window->OnSessionEnd();
  EXPECT_TRUE(spinUntil([&] { return m_steps.back() == "session resumed"; }));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[vantor] 会话没有结束(注销已取消):快速模式恢复可用\n"), std::string::npos) << said;
}

TEST_F(MainWindow, ARestoreBringsAnOversizedWindowOntoTheWorkArea) {
  make(false);
  drainPostedWork();
  // Frameless, as the module asks for it: the geometry is the whole window.
  quickWindow().setFlags(quickWindow().flags() | Qt::FramelessWindowHint);
  const QRect area = quickWindow().screen()->availableGeometry();
  // Larger than the work area in both directions, so moving alone could not make it fit; it has to
  // shrink to exactly the area.
  quickWindow().setGeometry(area.x() + 300, area.y() + 200, area.width() + 400, area.height() + 300);
  QCoro::Task<void> restored = m_window->plugin()->restore();
  (void)restored;
  EXPECT_EQ(quickWindow().geometry(), area);

  // One that fits stays where it is, even over the edge.
  quickWindow().setGeometry(area.right() - 100, area.y() + 10, 300, 200);
  m_window->KeepOnWorkArea();
  EXPECT_EQ(quickWindow().geometry(), QRect(area.right() - 100, area.y() + 10, 300, 200));
}

TEST_F(MainWindow, EveryMoveOrResizeEndsOnTheWorkArea) {
  make(false);
  drainPostedWork();
  QQuickWindow& window = quickWindow();
  window.setFlags(window.flags() | Qt::FramelessWindowHint);
  const QRect area = window.screen()->availableGeometry();
  // Nobody asks the host: the window is just moved and sized, as a window
  // manager or a drag would.
  window.setGeometry(area.x() + 300, area.y() + 200, area.width() + 400, area.height() + 300);
  // The correction follows the move through the event loop, so the test waits for it instead of
  // checking at once.
  EXPECT_TRUE(spinUntil([&] { return window.geometry() == area; })) << window.geometry().x() << ","
                                                                    << window.geometry().width();

  const QRect overTheEdge(area.right() - 100, area.y() + 10, 300, 200);
  window.setGeometry(overTheEdge);
  // Gives a correction the chance to happen, so the unchanged geometry below means that none was
  // made.
  drainPostedWork();
  EXPECT_EQ(window.geometry(), overTheEdge);
  window.resize(300, area.height() + 50);
  EXPECT_TRUE(spinUntil([&] { return window.geometry().height() == area.height(); }));
  // Once the height is too large the whole window is brought in, sideways as well. For an area
  // from 0 with width 1000 the left edge becomes 999 - 299 = 700, and 700 + 300 ends exactly at
  // the edge.
  EXPECT_EQ(window.geometry(), QRect(area.right() - 299, area.y(), 300, area.height()));
}

TEST_F(MainWindow, ADensityChangeRedrawsTheTrayIconAndKeepsTheWindowOnTheWorkArea) {
  double ratio = 1.0;
  m_deps.devicePixelRatio = [&ratio](const QScreen&) { return ratio; };
  make(false);
  drainPostedWork();
  auto backend = std::make_shared<vantor::os::RecordingTrayBackend>();
  const auto tray = attachTray(backend);
  ASSERT_NE(tray, nullptr);

  QWindow& window = quickWindow();
  QScreen* screen = window.screen();
  ASSERT_NE(screen, nullptr);
  window.setFlags(window.flags() | Qt::FramelessWindowHint);
  const QRect area = screen->availableGeometry();
  const QRect oversized(area.x() + 300, area.y() + 200, area.width() + 400, area.height() + 300);

  // The order of the cases matters, as each ratio is compared with the one before: 1.0 stays 1.0
  // and loads nothing, then 2.0, 1.5 and 1.0 are changes and load one icon each.
  const struct {
    const char* what;
    double ratio;
    std::function<void()> signal;
    bool redrawn;
  } cases[] = {
      {"logical DPI, same ratio", 1.0, [screen] { emit screen->logicalDotsPerInchChanged(96); }, false},
      {"logical DPI", 2.0, [screen] { emit screen->logicalDotsPerInchChanged(192); }, true},
      {"physical DPI", 1.5, [screen] { emit screen->physicalDotsPerInchChanged(144); }, true},
      {"another screen", 1.0, [&window, screen] { emit window.screenChanged(screen); }, true},
  };
  for (const auto& c : cases) {
    window.setGeometry(oversized);
    // Lets the work posted by the move finish before the icon loads are counted.
    drainPostedWork();
    const std::size_t loads = backend->iconLoads.size();
    ratio = c.ratio;
    c.signal();
    EXPECT_EQ(backend->iconLoads.size(), loads + (c.redrawn ? 1 : 0)) << c.what;
    EXPECT_EQ(window.geometry(), area) << c.what;
  }
}

}  // namespace
