#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

#include "base/async/clock.h"
#include "base/async/lifetime.h"
#include "core/contracts/update_installer.h"
#include "platform/desktop/account_directory.h"

namespace vantor {

class DesktopAppQuit;
class UpdateFileSystem;
class UpdateProcessLauncher;

// Updates this system's copy of the program, a folder the user unpacked
// (`vantor`, `vantor-core`, the module), by handing a verified zip package to
// the swap script; the program asks the host to quit once the script has
// taken over. Downloads and hand-off files live in the user's cache folder.
// Every target() and install() looks at the disk and the environment afresh.
// Event-loop thread only.
class LinuxUpdateInstaller final : public UpdateInstaller {
 public:
  // The running program as the installer sees it.
  struct RunningCopy {
    QString executablePath;
    QProcessEnvironment environment;
    qint64 processId = 0;

    static RunningCopy current();
  };

  static inline const QString kPortableKey = QStringLiteral("linux-x64-portable");
  static inline const QString kMainExecutable = QStringLiteral("vantor");
  static constexpr std::chrono::milliseconds kPollInterval{250};
  static constexpr std::chrono::seconds kScriptStartLimit{180};
  // How long a start waits for the repair of its folder.
  static constexpr std::chrono::milliseconds kRepairLimit{15000};

  // No file access. The clock, launcher, file system and accounts must outlive every install().
  LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy,
                       UpdateProcessLauncher& launcher, UpdateFileSystem& files, const AccountDirectory& accounts);
  // This process over the operating system's processes and files.
  LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy);
  ~LinuxUpdateInstaller() override;

  QCoro::Task<UpdateTarget> target() override;
  QCoro::Task<InstallPermission> installPermission() override;
  QCoro::Task<InstallPermission> requestInstallPermission() override;
  QCoro::Task<InstallOutcome> install(VerifiedPackage package) override;
  void setTexts(InstallerTexts texts) override;

  // The swap script (POSIX shell, ASCII), run by /bin/sh.
  static QByteArray portableScript();
  // The program folder and every folder above it as the client judged them,
  // which the script gets in this variable and re-checks before it changes
  // anything: it swaps or repairs nothing without them.
  static inline const QString kFoldersVariable = QStringLiteral("VANTOR_UPDATE_FOLDERS");
  // `folder` and every folder above it, judged as before a swap or a repair:
  // none when one keeps the update out (another user owns it or may write it,
  // sticky or not for `folder`, unless sticky for a folder above it), else
  // their value of kFoldersVariable. Lists accounts when a folder is
  // group-writable: keep it off the event loop.
  static std::optional<QString> judgedFolders(const QString& folder,
                                              const AccountDirectory& accounts = AccountDirectory::system());
  // Where downloads and hand-off files live for `environment`.
  static QString workFolder(const QProcessEnvironment& environment);
  // Leaves the program folder whole when an update was stopped midway there:
  // the swap script's repair puts back the old build a stopped swap kept while
  // the old `vantor` is still in place, and otherwise drops the backup (the
  // new build is whole), and says so in the work folder's log (else on
  // stderr). It never replaces `vantor`, so the caller runs on from the
  // folder's own file. A program folder that judgedFolders refuses is left
  // alone, and the script acts only on the folders as judged. Reads only the
  // folder when nothing was left; needs no application object and returns
  // once the repair has ended, or after `limit`, when it is stopped and the
  // folder stays as it is.
  static void repairInterruptedSwap(const QString& folder, const QProcessEnvironment& environment,
                                    std::chrono::milliseconds limit = kRepairLimit,
                                    const AccountDirectory& accounts = AccountDirectory::system());
  // The same with this process's environment, read only when there is something to put back.
  static void repairInterruptedSwap(const QString& folder);
  // The same for the folder of this process's own file: what every start runs first.
  static void repairOwnFolder();

  const std::shared_ptr<DesktopAppQuit>& appQuit() const { return m_appQuit; }

 private:
  // The target and the folders judged for it (kFoldersVariable; empty when refused).
  struct JudgedTarget {
    UpdateTarget target;
    QString folders;
  };
  // The folders are judged off the loop.
  QCoro::Task<JudgedTarget> currentTarget();
  QCoro::Task<InstallOutcome> runPortableSwap(VerifiedPackage package, JudgedTarget judged);

  std::shared_ptr<DesktopAppQuit> m_appQuit;
  Clock& m_clock;
  RunningCopy m_copy;
  UpdateProcessLauncher& m_launcher;
  UpdateFileSystem& m_files;
  const AccountDirectory& m_accounts;
  QSet<QString> m_handoffFolders;  // made by this object, never swept
  Lifetime m_lifetime;
};

}  // namespace vantor
