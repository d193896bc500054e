// The host program: the composition root over the Linux stand-ins.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/bridge/app_log.h"
#include "host/bridge/channel/channel_module.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/linux/desktop_file_reveal.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/linux/local_socket_instance.h"
#include "host/os/linux/qt_platform_loop.h"
#include "host/os/linux/xdg_autostart_file.h"
#include "host/os/system_info.h"
#include "host/program/crash_filter.h"
#include "host/program/headless_window.h"
#include "host/program/helper_shell_transport.h"
#include "host/shell/autostart_entry.h"
#include "host/shell/host_entry.h"
#include "host/shell/launch_arguments.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_channel.h"
#include "host/shell/tray_label_store.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"

using namespace vantor;

int main(int argc, char** argv) {
  const os::HostServices services = os::MakeLinuxHostServices();

  // The channels themselves are registered (RegisterBridgeChannels) once a
  // window with a messenger exists; until then the tray channel keeps the
  // hooks and the links. Neither object is ever destroyed.
  host::ChannelModule* channels = nullptr;
  host::TrayChannelDeps trayDeps;
  trayDeps.postToPlatformThread = [&channels](std::function<void()> work) {
    if (channels == nullptr) return false;
    channels->PostToPlatformThread(std::move(work));
    return true;
  };
  const std::string configHome = services.environment->Get("XDG_CONFIG_HOME").value_or("");
  const std::string home = services.environment->Get("HOME").value_or("");
  const std::string autostartFolder =
      (!configHome.empty() && configHome.front() == '/' ? configHome : home + "/.config") + "/autostart";
  trayDeps.autostart = std::make_shared<host::AutostartEntry>(
      std::make_shared<os::XdgAutostartFile>(autostartFolder), services.selfInfo->ExecutablePath().value_or(""));
  trayDeps.knownFolders = services.knownFolders;
  trayDeps.fileSystem = services.fileSystem;
  trayDeps.reveal = std::make_shared<os::DesktopFileReveal>();
  auto* trayChannel = new host::TrayChannel(std::move(trayDeps));

  host::ChannelModuleDeps channelDeps;
  channelDeps.services = services;
  channelDeps.platformLoop = std::make_shared<os::QtPlatformLoop>();
  channelDeps.tray = trayChannel;
  using QuickResult = host::QuickModeHooks::Result;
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
    return host::QuickModeHooks::Status{s.running, s.port, s.proxyIsOurs, s.exitKind};
  };
  channels = new host::ChannelModule(std::move(channelDeps));

  auto window = std::make_shared<host::HeadlessWindow>();
  window->SetLinkSink([trayChannel](const std::string& link) { trayChannel->DeliverLaunchUrl(link); });

  host::HostEntryParts parts;
  parts.instance = std::make_shared<os::LocalSocketInstance>(services.logSink);
  parts.window = window;
  parts.self = services.selfInfo;
  parts.settings = std::make_shared<host::RunnerSettings>(services.registry);
  parts.labels = std::make_shared<host::TrayLabelStore>(services.registry);
  parts.restoreProxy = [services] {
    sysproxy::SystemProxyManager manager(services);
    const sysproxy::ProxyResult result = manager.Restore(sysproxy::FastModePorts::Candidates(), true);
    return host::ShellStepResult{result.ok, result.code, result.detail};
  };
  parts.disableFastMode = [](bool asked) {
    const fastmode::FastModeResult result = fastmode::FastModeController::Instance().Disable(asked);
    return host::ShellStepResult{result.ok, result.code, result.detail};
  };
  parts.replayExitRestore = [] { sysproxy::ExitProxyRestore::Run(); };
  parts.installCrashFilter = [] { host::InstallCrashProxyFilter(); };
  parts.makeTransport = [services](std::u16string pipeName, std::u16string serviceName) {
    return std::make_unique<host::HelperShellTransport>(std::move(pipeName), std::move(serviceName), services);
  };
  parts.configureTrayChannel = [trayChannel](const host::TrayChannelHooks& hooks) { trayChannel->Configure(hooks); };
  parts.workArea = [] { return std::optional<host::WorkArea>(); };

  // Neither the entry nor what it built is torn down: the logs are flushed
  // and the process ends here.
  auto* entry = new host::HostEntry(std::move(parts));
  const int code = entry->Run(host::ReadCommandLineArguments(argc, argv));
  std::fflush(nullptr);
  ::_exit(code);
}
