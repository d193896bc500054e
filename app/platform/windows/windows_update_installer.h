#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/async/clock.h"
#include "base/async/lifetime.h"
#include "core/contracts/update_installer.h"

namespace vantor {

class DesktopAppQuit;
class MethodChannel;
class UpdateFileSystem;
class UpdateProcessLauncher;

// A refusal in the caller's state: the host would not hold the package.
class StateError final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Updates an installed copy by starting the downloaded installer and a
// portable copy by handing its zip to the swap script; the program asks the
// host to quit once that process has taken over. Every target() and install()
// looks at the disk and the environment afresh. The started process survives
// the program and this object. Event-loop thread only.
class WindowsUpdateInstaller final : public UpdateInstaller {
 public:
  // The running program as the installer sees it.
  struct RunningCopy {
    QString executablePath;
    QProcessEnvironment environment;
    qint64 processId = 0;

    // This process: its executable, environment and id.
    static RunningCopy current();
  };

  static constexpr std::chrono::milliseconds kPollInterval{250};
  static constexpr std::chrono::seconds kScriptStartLimit{180};

  // No file access and no channel call. The clock, launcher and file system
  // must outlive every install().
  WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy,
                         UpdateProcessLauncher& launcher, UpdateFileSystem& files);
  // This process over the operating system's processes and files.
  WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy);
  ~WindowsUpdateInstaller() override;

  QCoro::Task<UpdateTarget> target() override;
  QCoro::Task<InstallPermission> installPermission() override;
  QCoro::Task<InstallPermission> requestInstallPermission() override;
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override;
  void setTexts(InstallerTexts texts) override;

  // "/SILENT" "/NORESTART" "/NOCANCEL" "/VANTORUPDATE", then "/LANG=<name>"
  // when a language code is given.
  static QStringList installerArgumentsFor(const std::optional<QString>& language);

  // Asks the host on "bridge/guard" to keep the package from being replaced;
  // the result releases it. Throws StateError("Update file is in use") when
  // the host refuses, and the channel's failures as they come.
  static QCoro::Task<std::function<void()>> holdPackage(MethodChannel guard, QString path);

  // The swap script written for portable copies (ASCII).
  static QByteArray portableScript();

  const std::shared_ptr<DesktopAppQuit>& appQuit() const { return m_appQuit; }
  const QString& executablePath() const { return m_copy.executablePath; }
  qint64 processId() const { return m_copy.processId; }

 private:
  UpdateTarget currentTarget() const;
  QCoro::Task<InstallOutcome> runInstaller(VerifiedPackage package, UpdateTarget target);
  QCoro::Task<InstallOutcome> runPortableSwap(VerifiedPackage package, UpdateTarget target);

  std::shared_ptr<DesktopAppQuit> m_appQuit;
  Clock& m_clock;
  RunningCopy m_copy;
  UpdateProcessLauncher& m_launcher;
  UpdateFileSystem& m_files;
  std::optional<InstallerTexts> m_texts;
  QSet<QString> m_handoffFolders;  // made by this object, never swept
  Lifetime m_lifetime;
};

}  // namespace vantor
