#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/clock.h"
#include "channels/value.h"
#include "core/contracts/desktop_shell.h"
#include "platform/desktop/desktop_bridge.h"

namespace vantor {

// The tray, autostart and close behaviour over "bridge/tray". The tray model
// goes out at once when it changes and again every 2 s, so a host that lost
// it (a re-created tray icon) has it back soon; model and labels are fire and
// forget. Event-loop thread only; the clock must outlive the shell.
class ChannelDesktopShell final : public DesktopShell {
 public:
  using WireEntry = std::pair<std::string, Value>;
  static constexpr std::chrono::milliseconds kResendPeriod{2000};

  ChannelDesktopShell(std::shared_ptr<DesktopBridge> bridge, Clock& clock);

  // {"connStatus", "canConnect", "node"} in this order.
  static std::vector<WireEntry> modelWireEntries(const TrayModel& model);
  // The sixteen label keys in order, then "menu.<key>" per extra menu text.
  static std::vector<WireEntry> labelsWireEntries(const TrayLabels& labels);
  static Value toWire(const std::vector<WireEntry>& entries);

  Broadcaster<TrayCommand>& commands() override;
  void pushTray(TrayModel model) override;
  void pushTrayLabels(TrayLabels labels) override;
  // A missing answer reads as false; channel errors reach the caller.
  QCoro::Task<bool> autoStartGet() override;
  QCoro::Task<bool> autoStartSet(bool on) override;
  QCoro::Task<void> setCloseBehavior(bool keepRunning) override;
  // True only for a reply {"hidden": true}; any error gives false.
  QCoro::Task<bool> launchedHidden() override;

 private:
  void sendModel();

  std::shared_ptr<DesktopBridge> m_bridge;
  Clock& m_clock;
  std::optional<TrayModel> m_lastModel;
  TimerHandle m_resend;
};

}  // namespace vantor
