#pragma once

#include <QList>

#include "core/contracts/desktop_shell.h"
#include "support/fakes/scripted_call.h"

namespace vantor::test {

// A desktop shell that records what the core pushes and keeps the autostart
// setting in memory; tray commands are published on `commandStream`.
class FakeDesktopShell final : public DesktopShell {
 public:
  explicit FakeDesktopShell(Clock* clock = nullptr) { script.timing.clock = clock; }

  Broadcaster<TrayCommand> commandStream;
  QList<TrayModel> pushedModels;
  QList<TrayLabels> pushedLabels;
  bool autoStart = false;

  struct Script {
    FakeTiming timing;
    ScriptedCall<bool> autoStartGet{&timing};
    ScriptedCall<bool, bool> autoStartSet{&timing};
    ScriptedCall<void, bool> setCloseBehavior{&timing};
    ScriptedCall<bool> launchedHidden{&timing, false};
  };
  Script script;

  Broadcaster<TrayCommand>& commands() override { return commandStream; }
  void pushTray(TrayModel model) override { pushedModels.append(std::move(model)); }
  void pushTrayLabels(TrayLabels labels) override { pushedLabels.append(std::move(labels)); }
  QCoro::Task<bool> autoStartGet() override { return script.autoStartGet.answerWith({}, autoStart); }
  // Without a queued step the setting changes and the new value comes back.
  QCoro::Task<bool> autoStartSet(bool on) override {
    if (!script.autoStartSet.hasQueued()) autoStart = on;
    return script.autoStartSet.answerWith(on, autoStart);
  }
  QCoro::Task<void> setCloseBehavior(bool keepRunning) override { return script.setCloseBehavior.answer(keepRunning); }
  QCoro::Task<bool> launchedHidden() override { return script.launchedHidden.answer(); }
};

}  // namespace vantor::test
