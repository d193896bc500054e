#include "host/program/vantor_program.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/build/build_version.h"
#include "channels/bridge/events.h"
#include "channels/messenger.h"
#include "host/common/app_log.h"
#include "host/channel/channel_module.h"
#include "host/bridge/helper_transport.h"
#include "host/common/quit_gate.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/netprobe/network_kind_probe.h"
#include "host/os/linux/desktop_file_reveal.h"
#include "host/os/linux/glyph_blending.h"
#include "host/os/linux/key_file_data_protection.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/linux/linux_system_events.h"
#include "host/os/linux/local_socket_instance.h"
#include "host/os/linux/portal_color_scheme.h"
#include "host/os/linux/qt_platform_loop.h"
#include "host/os/linux/xdg_autostart_file.h"
#include "host/os/network_info.h"
#include "host/os/system_info.h"
#include "host/program/crash_filter.h"
#include "host/program/helper_shell_transport.h"
#include "host/program/tray_wiring.h"
#include "host/shell/autostart_entry.h"
#include "host/shell/current_tray.h"
#include "host/shell/host_entry.h"
#include "host/shell/launch_arguments.h"
#include "host/shell/notification_channel.h"
#include "host/shell/qt_host_window.h"
#include "host/shell/runner_settings.h"
#include "host/shell/secure_store_channel.h"
#include "host/shell/tray_channel.h"
#include "host/shell/tray_icon.h"
#include "host/shell/tray_label_store.h"
#include "host/shell/update_package_hold.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"
#include "uiengine/module_launch.h"
#include "uiengine/quick_view.h"

namespace vantor::host {

namespace {

// Qt ends the process when its platform plug-in cannot reach the display, so
// the X display is tried first; the probe's connection stays open until Qt has
// its own (an X server may reset when its last client leaves). Other platforms
// (offscreen, wayland) are left to Qt.
bool openDisplayProbe(xcb_connection_t** probe) {
  *probe = nullptr;
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (!platform.isEmpty() && !platform.startsWith("xcb")) return true;
  const QByteArray display = qgetenv("DISPLAY");
  if (display.isEmpty()) return false;
  xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return false;
  }
  *probe = connection;
  return true;
}

int g_argc = 0;
char** g_argv = nullptr;

}  // namespace

bool AnswerVersionQuestion(int argc, char** argv) {
  if (!IsVersionQuestion(argc, argv)) return false;
  std::fputs(build::versionText().c_str(), stdout);
  return true;
}

int RunVantorProgram(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
  // Helper replies reach the tray that is current when they arrive.
  auto currentTray = std::make_shared<CurrentTray>();
  os::HostServices services = os::MakeLinuxHostServices();
  services.tray = currentTray;

  // The channels themselves are registered (RegisterBridgeChannels) once the
  // window has its messenger; until then the tray channel keeps the hooks and
  // the links. None of these objects is ever destroyed.
  ChannelModule* channels = nullptr;
  TrayChannelDeps trayDeps;
  trayDeps.postToPlatformThread = [&channels](std::function<void()> work) {
    if (channels == nullptr) return false;
    channels->PostToPlatformThread(std::move(work));
    return true;
  };
  const std::string configHome = services.environment->Get("XDG_CONFIG_HOME").value_or("");
  const std::string home = services.environment->Get("HOME").value_or("");
  const std::string autostartFolder =
      (!configHome.empty() && configHome.front() == '/' ? configHome : home + "/.config") + "/autostart";
  trayDeps.autostart = std::make_shared<AutostartEntry>(
      std::make_shared<os::XdgAutostartFile>(autostartFolder), services.selfInfo->ExecutablePath().value_or(""));
  trayDeps.knownFolders = services.knownFolders;
  trayDeps.fileSystem = services.fileSystem;
  trayDeps.reveal = std::make_shared<os::DesktopFileReveal>();
  auto* trayChannel = new TrayChannel(std::move(trayDeps));

  ChannelModuleDeps channelDeps;
  channelDeps.services = services;
  channelDeps.platformLoop = std::make_shared<os::QtPlatformLoop>();
  channelDeps.tray = trayChannel;
  using QuickResult = QuickModeHooks::Result;
  channelDeps.quickMode.enable = [](std::string_view config) {
    const fastmode::FastModeResult r = fastmode::FastModeController::Instance().Enable(config, 0);
    return QuickResult{r.ok, r.code, r.detail, r.port};
  };
  channelDeps.quickMode.disable = [] {
    const fastmode::FastModeResult r = fastmode::FastModeController::Instance().Disable(false);
    return QuickResult{r.ok, r.code, r.detail, r.port};
  };
  channelDeps.quickMode.status = [] {
    const fastmode::FastModeStatusSnapshot s = fastmode::FastModeController::Instance().Status();
    return QuickModeHooks::Status{s.running, s.port, s.proxyIsOurs, s.exitKind};
  };
  channels = new ChannelModule(std::move(channelDeps));

  auto restoreProxy = [services] {
    sysproxy::SystemProxyManager manager(services);
    const sysproxy::ProxyResult result = manager.Restore(sysproxy::FastModePorts::Candidates(), true);
    return ShellStepResult{result.ok, result.code, result.detail};
  };
  // A session end replays what the last apply prepared, under quick mode's
  // lock: it needs no backup file and allocates nothing.
  QuitGate::Instance().SetRestoreAction([] { sysproxy::ExitProxyRestore::Run(); });

  HostEntry* entry = nullptr;
  auto* updateHold = new UpdatePackageHold(services.fileSystem);
  const std::string secureFolder = services.knownFolders->LocalAppData().value_or(home + "/.local/share") + "/Vantor";
  auto* secureStore = new SecureStoreChannel(std::make_shared<os::KeyFileDataProtection>(secureFolder));
  auto* interfaceWatch = new netprobe::NetworkKindProbe::InterfaceWatch();
  NotificationChannel* notifications = MakeNotificationChannel(services).release();

  QtHostWindowDeps windowDeps;
  windowDeps.registerBridgeChannels = [&entry, channels](MessengerEndpoint& host) {
    HelperTransport* transport = nullptr;
    if (auto* shell = dynamic_cast<HelperShellTransport*>(entry->transport())) transport = &shell->adapter();
    channels->RegisterBridgeChannels(&host, transport);
  };
  windowDeps.registerUpdateHold = [updateHold](MessengerEndpoint& host) { updateHold->Register(host); };
  windowDeps.registerSecureStore = [secureStore](MessengerEndpoint& host) { secureStore->Register(host); };
  windowDeps.registerNotifications = [notifications](MessengerEndpoint& host) { notifications->Register(host); };
  windowDeps.watchInterfaces = [services, channels, trayChannel, interfaceWatch] {
    netprobe::NetworkKindProbe::WatchInterfaceChanges(
        *interfaceWatch, services.networkInfo,
        [channels](std::function<void()> task) { channels->PostToPlatformThread(std::move(task)); },
        [trayChannel](std::string network) { trayChannel->EmitEvent(bridge::events::kNetwork, network); });
  };
  windowDeps.runModule = [](ModuleLaunch launch) { runVantorModule(std::move(launch)); };
  windowDeps.emitEvent = [trayChannel](const std::string& method) { trayChannel->EmitEvent(method, {}); };
  windowDeps.deliverLaunchUrl = [trayChannel](const std::string& link) { trayChannel->DeliverLaunchUrl(link); };
  windowDeps.onSessionEnd = [] { QuitGate::Instance().OnSessionEnd(); };
  windowDeps.onSessionResumed = [] { QuitGate::Instance().OnSessionEndCancelled(); };
  windowDeps.systemEvents = std::make_shared<os::LinuxSystemEvents>();
  // The CJK faces then draw at the cost of the others.
  windowDeps.beforeFirstText = [] { os::LeaveStemDarkeningOffBeforeFirstText(); };
  auto window = std::make_shared<QtHostWindow>(std::move(windowDeps));

  HostEntryParts parts;
  parts.instance = std::make_shared<os::LocalSocketInstance>(services.logSink);
  parts.window = window;
  parts.self = services.selfInfo;
  auto settings = std::make_shared<RunnerSettings>(services.registry);
  parts.settings = settings;
  parts.labels = std::make_shared<TrayLabelStore>(services.registry);
  parts.restoreProxy = restoreProxy;
  parts.disableFastMode = [](bool asked) {
    const fastmode::FastModeResult result = fastmode::FastModeController::Instance().Disable(asked);
    return ShellStepResult{result.ok, result.code, result.detail};
  };
  parts.replayExitRestore = [] { sysproxy::ExitProxyRestore::Run(); };
  parts.removeQuickModeLeftovers = [] { fastmode::FastModeController::Instance().RemoveLeftoverConfig(); };
  parts.installCrashFilter = [] { InstallCrashProxyFilter(); };
  parts.makeTransport = [services](std::u16string pipeName, std::u16string serviceName) {
    return std::make_unique<HelperShellTransport>(std::move(pipeName), std::move(serviceName), services);
  };
  parts.configureTrayChannel = [trayChannel](const TrayChannelHooks& hooks) { trayChannel->Configure(hooks); };
  parts.openDisplay = [] {
    xcb_connection_t* probe = nullptr;
    if (!openDisplayProbe(&probe)) {
      AppLog("没有可用的显示(DISPLAY 未设置或连不上),主窗口开不出来");
      return false;
    }
    // Qt Quick's software renderer: a fraction of the memory and a faster
    // first frame than OpenGL on a software rasteriser. Asked of Qt Quick, not
    // put in the environment that every program started from here inherits; a
    // backend the user names stays.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) QQuickWindow::setSceneGraphBackend(QStringLiteral("software"));
    auto* app = new QApplication(g_argc, g_argv);
    app->setQuitOnLastWindowClosed(false);
    if (probe != nullptr) xcb_disconnect(probe);
    return true;
  };
  // The tray, published to the current tray, "bridge/tray", "bridge/notify"
  // and the window. The icon is light only on a desktop said to be light:
  // panels are often dark in a light theme.
  TrayIcon* tray = nullptr;
  TrayPublication publication;
  publication.current = currentTray.get();
  publication.channel = trayChannel;
  publication.notifications = notifications;
  publication.toWindow = [window](TrayIcon* shown) {
    WindowTrayHooks hooks;
    hooks.onMainWindowClose = [shown](bool keep) { return shown->OnMainWindowClose(keep); };
    hooks.onDpiChanged = [shown] { shown->OnDpiChanged(); };
    window->SetTray(std::move(hooks));
  };
  // The desktop's scheme, read at start and followed while running; VANTOR_COLOR_SCHEME
  // (light|dark) overrides it.
  std::unique_ptr<os::PortalColorScheme> colorScheme;
  parts.createTray = [&tray, &entry, &publication, &colorScheme, window, trayChannel, settings, currentTray] {
    colorScheme = std::make_unique<os::PortalColorScheme>();
    os::PortalColorScheme* scheme = colorScheme.get();
    tray = MakeTrayIcon([scheme] {
             const QByteArray forced = qgetenv("VANTOR_COLOR_SCHEME");
             if (forced == "light" || forced == "dark") return forced == "light";
             return scheme->PrefersLight();
           }).release();
    TrayIcon* shown = tray;
    scheme->Watch([shown] { shown->OnThemeChanged(); });
    TrayWiring wiring;
    wiring.showWindow = [window] { window->Raise(); };
    wiring.channel = trayChannel;
    wiring.isQuickModeOn = [] { return fastmode::FastModeController::Instance().IsOn(); };
    wiring.quickModeFallbackStop = [&entry] { return entry->TrayFastModeFallback(); };
    wiring.transport = [&entry]() -> HelperTransportAdapter* {
      auto* shell = dynamic_cast<HelperShellTransport*>(entry->transport());
      return shell != nullptr ? &shell->adapter() : nullptr;
    };
    wiring.settings = settings;
    wiring.quit = [&entry] { entry->ExitCleanup(); };
    wiring.showHiddenWindow = [window] { window->ShowIfHidden(); };
    CreateAndPublishTray(*tray, MakeTrayCallbacks(wiring, currentTray), publication);
  };
  parts.withdrawTray = [&tray, &publication, &colorScheme] {
    if (colorScheme) colorScheme->Watch(nullptr);
    if (tray != nullptr) WithdrawTray(*tray, publication);
  };
  parts.workArea = [] {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::optional<WorkArea>();
    const QRect area = screen->availableGeometry();
    return std::optional<WorkArea>(
        WorkArea{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()});
  };
  // The work area is in logical pixels already: Qt scales the window.
  parts.scale = [] { return 1.0; };

  // Neither the entry nor what it built is torn down.
  entry = new HostEntry(std::move(parts));
  const int code = entry->Run(ReadCommandLineArguments(argc, argv));
  // A late interface change must not post into a program on its way out.
  services.networkInfo->StopWatching();
  return code;
}

}  // namespace vantor::host
