/*
 * Takes a start of the program down one of three roads: a proxy repair that ends at once, a second
 * start that hands its request to the running instance, or the full run with tray, window and
 * loop. The full run restores the proxy before it builds anything that talks to the helper, and
 * again on the way out. ExitCleanup works while the loop still runs and ends it;
 * FastModeExitCleanup follows once the loop has returned. The optional parts are tested before
 * use, whereas the window, restoreProxy and disableFastMode must be set.
 */
#include "host/shell/host_entry.h"

#include "host/common/app_log.h"
#include "host/bridge/helper_protocol.h"
#include "host/common/text_convert.h"
#include "host/os/single_instance.h"
#include "host/os/system_info.h"
#include "host/shell/host_window.h"
#include "host/shell/launch_arguments.h"
#include "host/shell/runner_settings.h"
#include "host/shell/second_start.h"
#include "host/shell/shell_transport.h"
#include "host/shell/tray_label_store.h"
#include "host/sysproxy/exit_restore.h"

namespace vantor::host {

namespace {

std::string stepLine(const ShellStepResult& result) { return result.code + " " + result.detail; }

bool isForwardedLink(const std::string& message) {
  // The text must survive ArgumentToUtf8 unchanged, so a message that the conversion would alter
  // is refused even if it looks like a link.
  return !message.empty() && ArgumentToUtf8(message) == message && IsLaunchLink(message);
}

}  // namespace

HostEntry::HostEntry(HostEntryParts parts) : m_parts(std::move(parts)) {}

HostEntry::~HostEntry() = default;

int HostEntry::Run(std::vector<std::string> arguments) {
  // Tested before the instance is claimed, so a repair run never takes the place of the first
  // instance.
  if (sysproxy::HasRestoreSysproxySwitch(arguments)) {
    // The logon repair may start after the autostart instance turned quick
    // mode on; putting the proxy back under it would break the running
    // instance and delete its own safety nets.
    if (m_parts.instance && m_parts.instance->IsFirstRunning()) {
      AppLog("登录时还原(RunOnce):已有实例在运行,不动系统代理");
      return 0;
    }
    const ShellStepResult result = m_parts.restoreProxy();
    AppLog("登录时还原(RunOnce):" + stepLine(result));
    // The run that was cut off left its kernel's configuration behind.
    if (m_parts.removeQuickModeLeftovers) m_parts.removeQuickModeLeftovers();
    return sysproxy::ProxyRepairExitCode(result.ok);
  }

  const LaunchRequest request = ReadLaunchRequest(std::move(arguments), m_parts.self.get(),
                                                 [](std::string_view line) { AppLog(line); });
  const bool startedHidden = request.startedHidden;
  const std::string& link = request.link;

  if (m_parts.instance) {
    const auto log = [](std::string_view line) { AppLog(line); };
    // Only First goes on; the other claims end with exit code 0, so a start that finds another
    // instance does not count as a failure.
    switch (m_parts.instance->TryClaim()) {
      case os::SingleInstance::Claim::Starting:
        return 0;
      case os::SingleInstance::Claim::NotAnswering:
        log(kFirstNotAnswering);
        return 0;
      case os::SingleInstance::Claim::Running:
        HandOverToRunning(*m_parts.instance, request, log);
        return 0;
      case os::SingleInstance::Claim::First:
        break;
    }
  }

  // Neither the repair run nor a second start needs a display.
  if (m_parts.openDisplay && !m_parts.openDisplay()) return 1;

  if (m_parts.installCrashFilter) m_parts.installCrashFilter();

  // Runs before the tray and window exist, so a proxy setting left by an earlier run is dealt with
  // before the user can turn anything on. A failed restore is only logged, and the start goes on.
  AppLog("系统代理启动自愈:" + stepLine(m_parts.restoreProxy()));
  if (m_parts.removeQuickModeLeftovers) m_parts.removeQuickModeLeftovers();

  std::u16string pipeName;
  std::u16string serviceName;
  std::string nameError;
  // The && stops at the first name that fails, so nameError tells about that one. Without both
  // names m_transport stays null and the program runs on without the helper, which is why later
  // uses test it.
  if (helper::PipeNameForBrand(m_parts.brand, &pipeName, &nameError) &&
      helper::ServiceNameForBrand(m_parts.brand, &serviceName, &nameError)) {
    if (m_parts.makeTransport) m_transport = m_parts.makeTransport(pipeName, serviceName);
    if (m_transport) {
      AppLog(u"管道客户端已就绪:" + pipeName + u" / 服务 " + serviceName);
      m_transport->LogStartupProbe();
    }
  } else {
    AppLog("★算不出管道名/服务名:" + nameError);
  }

  if (m_parts.configureTrayChannel) {
    TrayChannelHooks hooks;
    // The hooks hold their own shared references to the settings and labels, and accept either
    // being null.
    auto settings = m_parts.settings;
    auto labels = m_parts.labels;
    hooks.storeCloseBehaviour = [settings](bool keep) {
      if (settings) settings->SetKeepRunningOnClose(keep);
    };
    hooks.saveLabels = [labels](std::u16string serialized) {
      if (labels) labels->Save(serialized);
    };
    hooks.startedHidden = startedHidden;
    hooks.launchLink = link;
    hooks.quit = [this] { ExitCleanup(); };
    m_parts.configureTrayChannel(hooks);
  }

  HostWindow& window = *m_parts.window;
  window.SetEntryArguments(request.arguments);
  window.SetStartedHidden(startedHidden);
  window.SetQuitHandler([this] { ExitCleanup(); });
  {
    auto settings = m_parts.settings;
    // Without settings, closing the window keeps the program running.
    window.SetCloseHandler([settings] { return settings == nullptr || settings->KeepRunningOnClose(); });
  }
  if (m_parts.labels) m_parts.labels->Load();
  if (m_parts.createTray) m_parts.createTray();

  const std::optional<WorkArea> area = m_parts.workArea ? m_parts.workArea() : std::nullopt;
  const double scale = m_parts.scale ? m_parts.scale() : 1.0;
  if (!window.Create(ComputeWindowGeometry(area, scale), u"Vantor 岫珀")) {
    if (m_parts.withdrawTray) m_parts.withdrawTray();
    if (m_transport) m_transport->Shutdown();
    return 1;
  }

  // Serving starts only once the window exists, because each message ends in calls on it. The
  // callback keeps a reference to the instance for as long as the window holds the watch.
  if (m_parts.instance && m_parts.instance->Serve()) {
    auto instance = m_parts.instance;
    window.WatchReadable(instance->ReadyFd(), [this, instance] {
      instance->AcceptOne([this](std::string message) { onInstanceMessage(std::move(message)); });
    });
  }

  window.RunLoop([this] { ExitCleanup(); });
  // The tray is withdrawn before quick mode is stopped, so a helper reply that loads the current
  // tray from here on finds none.
  if (m_parts.withdrawTray) m_parts.withdrawTray();
  FastModeExitCleanup();
  return 0;
}

void HostEntry::onInstanceMessage(std::string message) {
  // An empty message is a plain second start without a link: it only brings the window forward.
  if (message.empty()) {
    m_parts.window->Raise();
    return;
  }
  if (!isForwardedLink(message)) {
    AppLog("单实例:丢弃不是 vantor:// 链接的消息(" + std::to_string(message.size()) + " 字节)");
    return;
  }
  m_parts.window->DeliverLaunchLink(message);
  m_parts.window->Raise();
}

void HostEntry::restoreProxyBeforeExit() {
  AppLog("退出收尾·先还原系统代理:" + stepLine(m_parts.restoreProxy()));
}

void HostEntry::ExitCleanup() {
  // The tray channel, the window and the loop can all ask to quit. The flag is set before any
  // work, so a repeated or nested request returns at once and the helper is told to stop only
  // once.
  if (m_exitStarted) return;
  m_exitStarted = true;
  m_parts.window->Hide();
  // The proxy goes back before the helper is stopped, and QuitLoop comes last because Run goes on
  // to its final cleanup when the loop returns.
  restoreProxyBeforeExit();
  if (m_transport) {
    m_transport->StopForExit();
    m_transport->Shutdown();
  }
  m_parts.window->QuitLoop();
}

void HostEntry::FastModeExitCleanup() {
  // After an orderly quit this is the second Shutdown; it also covers a loop that ended without
  // ExitCleanup.
  if (m_transport) m_transport->Shutdown();
  AppLog("快速模式退出收尾:" + stepLine(m_parts.disableFastMode(false)));
  const ShellStepResult restore = m_parts.restoreProxy();
  AppLog("系统代理退出还原:" + stepLine(restore));
  if (!restore.ok) {
    // The replay is a last resort, tried only when the restore after quick mode's stop reports
    // failure.
    if (m_parts.replayExitRestore) m_parts.replayExitRestore();
    AppLog(
        "★系统代理没能还原干净。用户自救办法:Windows 设置 → 网络和 Internet → 代理 → "
        "把「使用代理服务器」关掉。");
  }
}

bool HostEntry::TrayFastModeFallback() {
  // Passes true, where the exit path passes false, to mark a stop that was asked for.
  const ShellStepResult result = m_parts.disableFastMode(true);
  AppLog("托盘兜底·关快速模式:" + stepLine(result));
  return result.ok;
}

}  // namespace vantor::host
