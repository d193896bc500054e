#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "core/model/enum_text.h"
#include "core/model/installer_texts.h"

namespace vantor {

enum class UpdateInstallKind { unsupported, windowsInstaller, windowsPortable };

template <>
struct EnumNames<UpdateInstallKind> {
  static constexpr std::string_view type = "UpdateInstallKind";
  static constexpr std::array<std::string_view, 3> names{"unsupported", "windowsInstaller", "windowsPortable"};
};

enum class InstallPermission { granted, needsUserApproval };

template <>
struct EnumNames<InstallPermission> {
  static constexpr std::string_view type = "InstallPermission";
  static constexpr std::array<std::string_view, 2> names{"granted", "needsUserApproval"};
};

// The install did not take place. `reason`: "unsupported", "packageMismatch",
// "invalidPackage", "launchFailed", "systemRejected", "notNewer",
// "signatureMismatch", "unzipMissing" (a program the installer needs is not
// there), "leftoverFiles" (an earlier update left a file or folder that must
// go first), "leftovers" (several), "lockFailed" (the program folder takes no
// lock), "unsafeFolder" (another user may write the program folder). What a
// swap handed over ended with, as the old build finds it at its next start:
// "undone" (every item put back), "rollbackFailed" (some kept in a backup),
// "appStillRunning" and "coreStillRunning" (nothing swapped). The reason
// selects the user's text, which names `folder` where the reason has one:
// a folder, a leftover, or for "leftovers" and "rollbackFailed" their paths
// joined by ", ". `detail` is for the log.
struct InstallFailed {
  InstallFailed() = default;
  InstallFailed(QString reason, QString detail, QString folder = QString())
      : reason(std::move(reason)), detail(std::move(detail)), folder(std::move(folder)) {}

  QString reason;
  QString detail;
  QString folder;
  bool operator==(const InstallFailed&) const = default;
};

// What the running copy can be updated to.
struct UpdateTarget {
  UpdateInstallKind kind = UpdateInstallKind::unsupported;
  // Checks run, nothing is ever offered or installed (Windows on ARM64).
  bool checkOnly = false;
  // Manifest platform keys this copy accepts, preferred first.
  QStringList platformKeys;
  QString workDirectory;     // absolute; empty when unsupported
  QString packageExtension;  // with the dot (".exe", ".zip"); empty when unsupported
  QString description;       // one line for logs and failure details
  // A folder that keeps updates off this copy: another user could swap or
  // write it. Empty otherwise.
  QString refusedFolder;
  // The last hand-off ended with the old build running again: how its
  // installer ended, the detail its result as written. None otherwise.
  std::optional<InstallFailed> unfinishedInstall;

  bool operator==(const UpdateTarget&) const = default;

  bool supported() const { return kind != UpdateInstallKind::unsupported && !platformKeys.isEmpty(); }
  // Also what an installer answers when it cannot tell.
  static UpdateTarget fallback() { return UpdateTarget{}; }
};

// A package whose size and SHA-256 matched the signed release.
struct VerifiedPackage {
  QString path;  // absolute
  QString key;   // the release's platform key
  QString version;
  qint64 build = 0;
  QString sha256;  // 64 lower-case hexadecimal digits
  qint64 size = 0;

  bool operator==(const VerifiedPackage&) const = default;
};

// The installer or swap script took over and the application is quitting.
struct InstallHandedOff {
  bool operator==(const InstallHandedOff&) const = default;
};
// The user cancelled the installer before it took over.
struct InstallCancelled {
  bool operator==(const InstallCancelled&) const = default;
};
using InstallOutcome = std::variant<InstallHandedOff, InstallCancelled, InstallFailed>;

// The seam between the update center and the code that replaces the running
// program. Calls: target first; setTexts any time; installPermission before
// install; requestInstallPermission only after needsUserApproval; install at
// most once at a time. Event-loop thread only.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;

  // Never fails: UpdateTarget::fallback() on any internal error.
  virtual QCoro::Task<UpdateTarget> target() = 0;
  virtual QCoro::Task<InstallPermission> installPermission() = 0;
  // An error counts as needsUserApproval.
  virtual QCoro::Task<InstallPermission> requestInstallPermission() = 0;
  // On InstallHandedOff the application is already quitting.
  virtual QCoro::Task<InstallOutcome> install(VerifiedPackage package) = 0;
  virtual void setTexts(InstallerTexts texts) = 0;
};

}  // namespace vantor
