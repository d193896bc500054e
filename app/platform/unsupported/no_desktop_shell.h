#pragma once

#include "core/contracts/desktop_shell.h"

namespace vantor {

// No tray, no autostart: commands never come, pushes are dropped, every
// question answers false. Event-loop thread only.
class NoDesktopShell final : public DesktopShell {
 public:
  Broadcaster<TrayCommand>& commands() override { return m_commands; }
  void pushTray(TrayModel) override {}
  void pushTrayLabels(TrayLabels) override {}
  QCoro::Task<bool> autoStartGet() override;
  QCoro::Task<bool> autoStartSet(bool on) override;
  QCoro::Task<void> setCloseBehavior(bool keepRunning) override;
  QCoro::Task<bool> launchedHidden() override;

 private:
  Broadcaster<TrayCommand> m_commands;
};

}  // namespace vantor
