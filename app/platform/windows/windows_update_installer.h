#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <memory>

#include "core/contracts/update_installer.h"

namespace vantor {

class DesktopAppQuit;

// Installs a verified update package and ends the application through the
// desktop bridge's quit. Until the hand-off is in place it refuses every
// install as "unsupported". Construction reads only the process's own facts:
// no file access, no channel call.
class WindowsUpdateInstaller final : public UpdateInstaller {
 public:
  explicit WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit);

  QCoro::Task<UpdateTarget> target() override;
  QCoro::Task<InstallPermission> installPermission() override;
  QCoro::Task<InstallPermission> requestInstallPermission() override;
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override;
  void setTexts(InstallerTexts texts) override;

  const std::shared_ptr<DesktopAppQuit>& appQuit() const { return m_appQuit; }
  const QString& executablePath() const { return m_executable; }
  qint64 processId() const { return m_pid; }

 private:
  std::shared_ptr<DesktopAppQuit> m_appQuit;
  QString m_executable;
  QProcessEnvironment m_environment;
  qint64 m_pid;
  InstallerTexts m_texts{};
};

}  // namespace vantor
