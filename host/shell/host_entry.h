#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/shell/host_window.h"
#include "host/shell/tray_channel_hooks.h"
#include "host/shell/window_geometry.h"

namespace vantor::os {
class SelfInfo;
class SingleInstance;
}  // namespace vantor::os

namespace vantor::host {

class RunnerSettings;
class ShellTransport;
class TrayLabelStore;

// The outcome of a system-proxy or quick-mode step as the shell logs it.
struct ShellStepResult {
  bool ok = false;
  std::string code;
  std::string detail;
};

// Everything the entry drives, injected so that each road runs on fakes.
struct HostEntryParts {
  std::shared_ptr<os::SingleInstance> instance;
  std::shared_ptr<HostWindow> window;
  std::shared_ptr<os::SelfInfo> self;
  std::shared_ptr<RunnerSettings> settings;
  std::shared_ptr<TrayLabelStore> labels;
  // The repair restore over quick mode's candidate ports.
  std::function<ShellStepResult()> restoreProxy;
  std::function<ShellStepResult(bool asked)> disableFastMode;
  // Removes what a crashed quick-mode run left (its config.json).
  std::function<void()> removeQuickModeLeftovers;
  // The allocation-free replay of the proxy values quick mode replaced.
  std::function<void()> replayExitRestore;
  std::function<void()> installCrashFilter;
  // Null when the helper transport cannot be built.
  std::function<std::unique_ptr<ShellTransport>(std::u16string pipeName, std::u16string serviceName)> makeTransport;
  std::function<void(const TrayChannelHooks&)> configureTrayChannel;
  // Opens the display and makes the GUI application object; false (after
  // one log line) when there is no display. Only the first instance asks.
  std::function<bool()> openDisplay;
  // Creates the tray and publishes it (the current tray, the channels, the
  // window), after the labels are loaded and before the window is made.
  std::function<void()> createTray;
  // Withdraws the current tray and takes the icon down: after the loop, or
  // when the window cannot be made.
  std::function<void()> withdrawTray;
  std::function<std::optional<WorkArea>()> workArea;
  std::function<double()> scale;
  std::string brand = "Vantor";
};

// The host program's entry: the repair run, the second start that hands its
// link over, or the first instance with its window, loop and exit sequence.
// Platform thread only.
class HostEntry final {
 public:
  explicit HostEntry(HostEntryParts parts);
  ~HostEntry();

  // The process exit code: 0 after a hand-over, 0 or 2 for the repair run,
  // 1 when the window cannot be made, 0 after the loop of a normal run.
  int Run(std::vector<std::string> arguments);

  // The orderly quit while the loop runs; at most once per process.
  void ExitCleanup();
  // After the loop: quick mode off and the proxy put back once more.
  void FastModeExitCleanup();
  // The tray's own quick-mode stop; true when it succeeded.
  bool TrayFastModeFallback();

  ShellTransport* transport() const { return m_transport.get(); }

 private:
  void restoreProxyBeforeExit();
  void onInstanceMessage(std::string message);

  HostEntryParts m_parts;
  std::unique_ptr<ShellTransport> m_transport;
  bool m_exitStarted = false;
};

}  // namespace vantor::host
