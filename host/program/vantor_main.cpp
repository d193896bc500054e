// The host program: the composition root over the Linux stand-ins.
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/bridge/app_log.h"
#include "host/fastmode/fast_mode_controller.h"
#include "host/os/linux/linux_host_services.h"
#include "host/os/linux/local_socket_instance.h"
#include "host/program/crash_filter.h"
#include "host/program/headless_window.h"
#include "host/program/helper_shell_transport.h"
#include "host/shell/host_entry.h"
#include "host/shell/launch_arguments.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_label_store.h"
#include "host/sysproxy/exit_restore.h"
#include "host/sysproxy/fast_mode_ports.h"
#include "host/sysproxy/system_proxy_manager.h"

using namespace vantor;

namespace {

// Until the channel module takes them, the tray hooks are only kept.
host::TrayChannelHooks g_trayHooks;

}  // namespace

int main(int argc, char** argv) {
  const os::HostServices services = os::MakeLinuxHostServices();

  host::HostEntryParts parts;
  parts.instance = std::make_shared<os::LocalSocketInstance>(services.logSink);
  parts.window = std::make_shared<host::HeadlessWindow>();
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
  parts.configureTrayChannel = [](const host::TrayChannelHooks& hooks) { g_trayHooks = hooks; };
  parts.workArea = [] { return std::optional<host::WorkArea>(); };

  // Neither the entry nor what it built is torn down: the logs are flushed
  // and the process ends here.
  auto* entry = new host::HostEntry(std::move(parts));
  const int code = entry->Run(host::ReadCommandLineArguments(argc, argv));
  std::fflush(nullptr);
  ::_exit(code);
}
