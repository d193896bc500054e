#include "host/shell/qt_host_window.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSessionManager>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "channels/bridge/events.h"
#include "channels/messenger.h"
#include "host/common/app_log.h"
#include "host/os/system_events.h"
#include "uiengine/module_launch.h"
#include "uiengine/qt_window_plugin.h"
#include "uiengine/quick_view.h"

namespace vantor::host {

namespace {

int g_windowSignalPipe[2] = {-1, -1};

void onWindowQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(g_windowSignalPipe[1], &byte, 1);
  errno = saved;
}

void sessionEndLine(const char* text) {
  // Three pieces, as the session's last words may be cut anywhere.
  std::fputs("[vantor] ", stderr);
  std::fputs(text, stderr);
  std::fputs("\n", stderr);
  std::fflush(stderr);
}

// The window plug-in as the host gives it to the module: the Qt plug-in,
// with a close that asks the host and sizes that stay on the work area.
// Until the window is made, what shapes it waits and is applied in order
// once it is; a query answers as for a hidden window.
class HostWindowPlugin final : public WindowPlugin {
 public:
  explicit HostWindowPlugin(QtHostWindow& host) : m_host(host) {}

  // True when something waited for the window.
  bool attach(QWindow& window) {
    m_qt = std::make_unique<QtWindowPlugin>(window);
    m_qt->onCloseRequested = [this] {
      if (!m_host.OnCloseRequest()) m_host.Hide();
    };
    const auto waiting = std::exchange(m_waiting, {});
    for (const auto& shape : waiting) shape(*m_qt, window);
    return !waiting.empty();
  }

  QCoro::Task<void> ensureInitialized() override { co_return; }
  QCoro::Task<void> waitUntilReadyToShow(WindowOptions options) override {
    if (m_qt != nullptr) {
      m_qt->apply(options);
    } else {
      m_waiting.push_back([options](QtWindowPlugin& qt, QWindow&) { qt.apply(options); });
    }
    m_host.KeepOnWorkArea();
    co_return;
  }
  QCoro::Task<void> setTitle(QString title) override {
    if (m_qt != nullptr) {
      co_await m_qt->setTitle(std::move(title));
    } else {
      m_waiting.push_back([title](QtWindowPlugin&, QWindow& window) { window.setTitle(title); });
    }
  }
  QCoro::Task<bool> isVisible() override {
    if (m_qt == nullptr) co_return false;
    co_return co_await m_qt->isVisible();
  }
  QCoro::Task<void> minimize() override { co_await made().minimize(); }
  QCoro::Task<void> maximize() override { co_await made().maximize(); }
  QCoro::Task<void> restore() override {
    co_await made().restore();
    m_host.KeepOnWorkArea();
  }
  QCoro::Task<bool> isMaximized() override {
    if (m_qt == nullptr) co_return false;
    co_return co_await m_qt->isMaximized();
  }
  QCoro::Task<void> close() override {
    if (!m_host.OnCloseRequest()) m_host.Hide();
    co_return;
  }
  QCoro::Task<void> startDragging() override {
    if (m_qt != nullptr) co_await m_qt->startDragging();
  }

 private:
  // Showing, minimising or maximising needs the window: it is made.
  QtWindowPlugin& made() {
    if (m_qt == nullptr) m_host.MakeWindow();
    return *m_qt;
  }

  QtHostWindow& m_host;
  std::unique_ptr<QtWindowPlugin> m_qt;
  std::vector<std::function<void(QtWindowPlugin&, QWindow&)>> m_waiting;
};

QStringList toQStringList(const std::vector<std::string>& arguments) {
  QStringList out;
  for (const std::string& a : arguments) out << QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
  return out;
}

}  // namespace

QtHostWindow::QtHostWindow(QtHostWindowDeps deps) : m_deps(std::move(deps)) {}

QtHostWindow::~QtHostWindow() {
  m_plugin.reset();
  m_view.reset();
}

bool QtHostWindow::Create(const WindowGeometry& geometry, std::u16string_view title) {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr ||
      QGuiApplication::primaryScreen() == nullptr) {
    return false;
  }
  m_view = std::make_unique<QuickView>();

  // The window plug-in first, then the host's channels, then the watch.
  auto plugin = std::make_unique<HostWindowPlugin>(*this);
  HostWindowPlugin* hostPlugin = plugin.get();
  m_plugin = std::move(plugin);
  m_messenger = std::make_unique<Messenger>();
  MessengerEndpoint& host = m_messenger->host();
  if (m_deps.registerBridgeChannels) m_deps.registerBridgeChannels(host);
  if (m_deps.registerUpdateHold) m_deps.registerUpdateHold(host);
  if (m_deps.registerSecureStore) m_deps.registerSecureStore(host);
  if (m_deps.registerNotifications) m_deps.registerNotifications(host);
  if (m_deps.watchInterfaces) m_deps.watchInterfaces();

  if (m_deps.systemEvents) {
    m_deps.systemEvents->Start([this](os::SystemEvent event) {
      if (!m_deps.emitEvent) return;
      if (event == os::SystemEvent::ClockChanged) m_deps.emitEvent(bridge::events::kClockChanged);
      if (event == os::SystemEvent::Resumed) m_deps.emitEvent(bridge::events::kWake);
    });
  }
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    QObject::connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { OnSessionEnd(); });
  }
  // Until the window exists, the density followed is the primary screen's.
  m_devicePixelRatio = densityOf(*QGuiApplication::primaryScreen());
  followScreen();

  // Made at once, or with the first show when started hidden: a Qt Quick
  // window costs memory a tray start has no use for.
  const QString windowTitle = QString::fromStdU16String(std::u16string(title));
  m_view->whenWindow(this, [this, geometry, windowTitle, hostPlugin](QQuickWindow& window) {
    if (m_deps.beforeFirstText) m_deps.beforeFirstText();
    window.setTitle(windowTitle);
    window.setGeometry(geometry.x, geometry.y, geometry.width, geometry.height);
    window.installEventFilter(this);
    const bool shaped = hostPlugin->attach(window);
    QObject::connect(&window, &QWindow::screenChanged, this, [this] {
      followScreen();
      checkDensity();
    });
    followScreen();
    checkDensity();
    // Every move or size change, whoever made it (the module, the user, the
    // window manager), ends on the work area; a window that fits is left alone.
    for (auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged}) {
      QObject::connect(&window, changed, this, [this] { KeepOnWorkArea(); });
    }
    // As a shape asked for while the window is there would be.
    if (shaped) KeepOnWorkArea();
  });

  m_view->setSceneWaitingHandler([] { AppLog("窗口:托盘启动,界面等第一次显示时再建"); });
  m_view->setSceneBuiltHandler([this] {
    // The scene's items finish their layout on this pass of the loop.
    QTimer::singleShot(0, this, [this] { showOnFirstFrame(); });
  });
  // Hidden at start: the window and the scene (most of the memory) wait for the first show.
  if (!m_startedHidden) {
    MakeWindow();
    m_view->markReady();
  }

  QTimer::singleShot(0, this, [this] {
    if (!m_deps.runModule) return;
    m_deps.runModule(ModuleLaunch{m_messenger->module(), *m_plugin, *m_view, toQStringList(m_arguments)});
  });
  return true;
}

void QtHostWindow::MakeWindow() {
  if (m_view != nullptr) m_view->window();
}

void QtHostWindow::showOnFirstFrame() {
  if (m_shownOnFirstFrame || m_view == nullptr) return;
  m_shownOnFirstFrame = true;
  if (m_startedHidden) return;
  AppLog("窗口:界面首帧已排好,显示");
  QQuickWindow& window = m_view->window();
  if (qEnvironmentVariableIsSet("VANTOR_STARTUP_TRACE")) {
    // The start-up benchmark stops its clock here, once the frame has reached the display.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
          std::fputs("startup-step window-frame-presented\n", stderr);
          std::fflush(stderr);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
  }
  window.show();
  window.raise();
  window.requestActivate();
}

void QtHostWindow::Raise() {
  if (m_view == nullptr) return;
  AppLog("窗口:显示并提到前面");
  if (!m_view->ready()) m_view->markReady();
  QQuickWindow& window = m_view->window();
  if (window.visibility() == QWindow::Minimized) {
    window.showNormal();
  } else {
    window.show();
  }
  window.raise();
  window.requestActivate();
}

bool QtHostWindow::ShowIfHidden() {
  if (m_view == nullptr || m_quit) return false;
  if (m_view->hasWindow() && m_view->window().isVisible()) return false;
  AppLog("窗口:托盘不在了,把隐藏的窗口显示出来");
  Raise();
  return true;
}

void QtHostWindow::Hide() {
  if (m_view == nullptr) return;
  AppLog("窗口:隐藏");
  if (m_view->hasWindow()) m_view->window().hide();
}

void QtHostWindow::DeliverLaunchLink(const std::string& link) {
  // By its length only: a link may carry a token.
  AppLog("窗口:收到启动链接 " + std::to_string(link.size()) + " 字节");
  if (m_deps.deliverLaunchUrl) m_deps.deliverLaunchUrl(link);
}

void QtHostWindow::WatchReadable(int fd, std::function<void()> onReady) {
  if (fd < 0) return;
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(notifier, &QSocketNotifier::activated, this, [onReady = std::move(onReady)] { onReady(); });
}

void QtHostWindow::RunLoop(const std::function<void()>& onQuitSignal) {
  if (g_windowSignalPipe[0] < 0 && ::pipe2(g_windowSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
    struct sigaction action{};
    action.sa_handler = onWindowQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A closed terminal (SIGHUP) ends the client as a request to quit does.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  }
  if (g_windowSignalPipe[0] >= 0) {
    auto* notifier = new QSocketNotifier(g_windowSignalPipe[0], QSocketNotifier::Read, this);
    QObject::connect(notifier, &QSocketNotifier::activated, this, [onQuitSignal] {
      char drain[16];
      while (::read(g_windowSignalPipe[0], drain, sizeof drain) > 0) {
      }
      onQuitSignal();
    });
  }
  AppLog("窗口:等待事件");
  if (!m_quit) QCoreApplication::exec();
}

void QtHostWindow::QuitLoop() {
  m_quit = true;
  QCoreApplication::exit(0);
}

bool QtHostWindow::OnCloseRequest() {
  const bool keep = m_closeHandler ? m_closeHandler() : true;
  if (m_tray.onMainWindowClose && !m_tray.onMainWindowClose(keep)) {
    Hide();
    return true;
  }
  if (!m_quitHandler) return false;
  m_quitHandler();
  return true;
}

void QtHostWindow::OnSessionEnd() {
  if (m_deps.onSessionEnd) m_deps.onSessionEnd();
  sessionEndLine("注销/关机/请退出:快速模式守护已停手、系统代理已兜底还原");
  // The desktop tells nobody when a logout is cancelled: still running after
  // the grace time means the session goes on.
  QTimer::singleShot(m_deps.sessionEndGraceMs, this, [this] {
    if (m_deps.onSessionResumed) m_deps.onSessionResumed();
    sessionEndLine("会话没有结束(注销已取消):快速模式恢复可用");
  });
}

void QtHostWindow::KeepOnWorkArea() {
  if (m_view == nullptr || !m_view->hasWindow()) return;
  QQuickWindow& window = m_view->window();
  const QRect now = window.geometry();
  const QWindow::Visibility visibility = window.visibility();
  const bool unchangeable = visibility == QWindow::Maximized || visibility == QWindow::Minimized ||
                            visibility == QWindow::FullScreen;
  QScreen* screen = QGuiApplication::screenAt(now.center());
  if (screen == nullptr) screen = window.screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const WindowPlacement asked{now.x(), now.y(), now.width(), now.height()};
  const WindowPlacement placed =
      ClampToWorkArea(asked, unchangeable, WindowGeometry{area.x(), area.y(), area.width(), area.height()});
  if (placed != asked) window.setGeometry(placed.x, placed.y, placed.width, placed.height);
}

QScreen* QtHostWindow::followedScreen() const {
  if (m_view != nullptr && m_view->hasWindow() && m_view->window().screen() != nullptr) return m_view->window().screen();
  return QGuiApplication::primaryScreen();
}

void QtHostWindow::followScreen() {
  delete m_screenWatch;
  m_screenWatch = new QObject(this);
  QScreen* screen = followedScreen();
  if (screen == nullptr) return;
  QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, m_screenWatch, [this] { checkDensity(); });
  QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, m_screenWatch, [this] { checkDensity(); });
}

void QtHostWindow::checkDensity() {
  QScreen* screen = followedScreen();
  if (screen == nullptr) return;
  const double ratio = densityOf(*screen);
  if (ratio == m_devicePixelRatio) return;
  m_devicePixelRatio = ratio;
  // The work area in logical pixels changes with the density.
  KeepOnWorkArea();
  if (m_tray.onDpiChanged) m_tray.onDpiChanged();
}

double QtHostWindow::densityOf(const QScreen& screen) const {
  return m_deps.devicePixelRatio ? m_deps.devicePixelRatio(screen) : screen.devicePixelRatio();
}

bool QtHostWindow::eventFilter(QObject* watched, QEvent* event) {
  if (m_view != nullptr && m_view->hasWindow() && watched == &m_view->window() && event->type() == QEvent::Close) {
    if (OnCloseRequest()) {
      event->ignore();
      return true;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace vantor::host
