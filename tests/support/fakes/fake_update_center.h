/*
 * Lets a test drive code that shows update state and sends update commands. State goes out through
 * publish(), commands come in as names in `calls`, and neither affects the other: startUpdate()
 * leaves the current state as it was. Since the commands share one list, a test can check their
 * order as well as their number.
 */
#pragma once

#include <QList>
#include <QStringList>

#include "core/update/update_control.h"

namespace vantor::test {

// An update center whose state the test sets: publish() replaces the current
// state and delivers it later, like the real stream. Every command is recorded
// by name in `calls` ("checkNow:manual", "startUpdate", …).
class FakeUpdateCenter final : public UpdateControl {
 public:
  // Gives the target a usable default; updateTarget is public, so a test can replace it for
  // another platform.
  FakeUpdateCenter() {
    updateTarget.kind = UpdateInstallKind::windowsInstaller;
    updateTarget.platformKeys = {QStringLiteral("windows-x64")};
  }

  void publish(UpdateState state) {
    // Copied before the move below; the other way round, m_state would be left with a moved-from
    // value. A reader of current() sees the new state before the listeners are told.
    m_state = state;
    m_stream.publishAsync(std::move(state));
  }

  QStringList calls;
  QList<InstallerTexts> installerTexts;
  UpdateTarget updateTarget;

  const UpdateState& current() const override { return m_state; }
  Broadcaster<UpdateState>& stream() override { return m_stream; }
  const UpdateTarget& target() const override { return updateTarget; }

  QCoro::Task<void> start() override { return record(QStringLiteral("start")); }
  void onForeground() override { calls.append(QStringLiteral("onForeground")); }
  QCoro::Task<void> checkNow(bool manual) override {
    return record(manual ? QStringLiteral("checkNow:manual") : QStringLiteral("checkNow"));
  }
  QCoro::Task<void> startUpdate() override { return record(QStringLiteral("startUpdate")); }
  void ignore() override { calls.append(QStringLiteral("ignore")); }
  void postpone() override { calls.append(QStringLiteral("postpone")); }
  void promptShown() override { calls.append(QStringLiteral("promptShown")); }
  void clearManualResult() override { calls.append(QStringLiteral("clearManualResult")); }
  void backgroundDownload() override { calls.append(QStringLiteral("backgroundDownload")); }
  void confirmMeteredDownload() override { calls.append(QStringLiteral("confirmMeteredDownload")); }
  void cancelMeteredDownload() override { calls.append(QStringLiteral("cancelMeteredDownload")); }
  QCoro::Task<void> requestInstallPermission() override { return record(QStringLiteral("requestInstallPermission")); }
  void setInstallerTexts(InstallerTexts texts) override {
    calls.append(QStringLiteral("setInstallerTexts"));
    installerTexts.append(std::move(texts));
  }
  void forgetReconnect() override { calls.append(QStringLiteral("forgetReconnect")); }

 private:
  // Has no co_await, so the name is in `calls` by the time the command returns, even if the caller
  // never awaits the task.
  QCoro::Task<void> record(QString name) {
    calls.append(std::move(name));
    co_return;
  }

  UpdateState m_state;
  Broadcaster<UpdateState> m_stream;
};

}  // namespace vantor::test
