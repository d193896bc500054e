#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

#include "base/async/lifetime.h"
#include "core/contracts/update_installer.h"

namespace vantor {

class AccountDirectory;
class Clock;
class DesktopAppQuit;
class UpdateFileError;
class UpdateFileSystem;
class UpdateProcess;
class UpdateProcessLauncher;

// What the installers share around a hand-off: the checks of the work folder
// and the checked copy of the package that the started process gets.
// Event-loop thread only, except where a step runs off it by itself.
namespace handoff {

// `folder` and `name` joined with one separator.
QString inFolder(const QString& folder, const QString& name);
// The absolute folder of `path`, native separators.
QString folderOf(const QString& path);
// The name of a failed file operation and its Windows number.
QString describeFileError(const UpdateFileError& error);
// A folder that keeps the update out of the work folder, and why (one line
// for the log and failure details).
struct WorkFolderRefusal {
  QString folder;
  QString description;
};
// Why the work folder cannot be trusted: it, the folder above it, or any
// folder its path passes through, as named and as each link on the way
// resolves, could be swapped or written by another user. The work folder and
// the one above it must be the user's own and closed to others (or not there
// yet); every other folder, up to the user's home (else up to the root), the
// user's or root's and closed to others or sticky. Closed to others as
// folderWriters judges it. Lists accounts: off the event loop. `accounts`:
// the system's when null.
std::optional<WorkFolderRefusal> workFolderRefusal(const QString& work, const AccountDirectory* accounts = nullptr);
// The same as a description; none when the work folder can be trusted.
std::optional<QString> untrustedWorkFolders(const QString& work, const AccountDirectory* accounts = nullptr);

struct HandoffSweep {
  QString work;
  QSet<QString> keep;  // folders of this run
  const AccountDirectory* accounts = nullptr;  // the system's when null
};
// Removes hand-off folders of earlier runs, off the loop; only in a folder
// that exists and is the user's own.
QCoro::Task<void> sweepHandoffs(HandoffSweep sweep);

InstallFailed launchFailed(QString detail);

// Why a portable swap cannot start: the package is not a zip holding
// `mainExecutable`, or the program folder of `executablePath` takes no new
// file; none when both hold.
std::optional<InstallFailed> portableSwapRefusal(UpdateFileSystem& files, const QString& packagePath,
                                                 const QString& mainExecutable, const QString& executablePath,
                                                 qint64 processId);

// The package as copied into its own hand-off folder; a failure ends the install.
struct CheckedCopy {
  QString folder;
  QString path;
  qint64 size = 0;
  std::optional<InstallFailed> failure;
};
// Copies the package into a new user-only folder of the work folder and
// checks the copy's size and SHA-256 on the way; `failurePrefix` starts the
// detail of a failure to prepare the folder.
QCoro::Task<CheckedCopy> checkedCopyOf(UpdateFileSystem& files, QString work, VerifiedPackage package,
                                       QString failurePrefix, const AccountDirectory* accounts = nullptr);
// Removes the hand-off folder, off the loop, then gives `outcome`.
QCoro::Task<InstallOutcome> abandon(CheckedCopy copy, InstallOutcome outcome);

// A started swap script, until it takes over or fails to.
struct ScriptTakeover {
  std::unique_ptr<UpdateProcess> process;
  CheckedCopy copy;
  QString started;  // the hand-shake file the script writes once it runs
  QString result;   // the result file it writes when it ends early
  LifetimeToken life;
  std::chrono::milliseconds poll;
  std::chrono::microseconds limit;
  QString programFolder;  // the folder the script swaps
};
// Waits for the script's hand-shake and then asks the application to quit;
// an early end, a refused quit or the limit abandons the copy. `clock`,
// `files` and `appQuit` are used only while `life` holds.
QCoro::Task<InstallOutcome> awaitScriptTakeover(ScriptTakeover takeover, Clock& clock, UpdateFileSystem& files,
                                                std::shared_ptr<DesktopAppQuit> appQuit);

// A portable swap as both systems start it.
struct PortableSwapStart {
  VerifiedPackage package;
  QString work;
  QString mainExecutable;  // the package's program, for the pre-check
  QString executablePath;  // the running program's file
  qint64 processId = 0;
  QProcessEnvironment environment;  // the running program's, given to the script
  QString scriptName;
  QByteArray script;
  QString interpreter;
  QStringList arguments;
  LifetimeToken life;
  std::chrono::milliseconds poll;
  std::chrono::microseconds limit;
};
// What a swap start works with; used only while the start's `life` holds.
struct SwapServices {
  Clock& clock;
  UpdateFileSystem& files;
  UpdateProcessLauncher& launcher;
  std::shared_ptr<DesktopAppQuit> appQuit;
  QSet<QString>& handoffFolders;  // the hand-off folder made is added
  const AccountDirectory* accounts = nullptr;  // the system's when null
};
// Refuses a package or folder that cannot be swapped, copies the package into
// a hand-off folder, writes the script into the work folder (the hand-shake
// and result files of an earlier run removed), starts `interpreter` there with
// the VANTOR_UPDATE_* variables and waits for the script to take over.
QCoro::Task<InstallOutcome> startPortableSwap(PortableSwapStart start, SwapServices services);

// The first line of the last swap's result file in `work`; empty when there is none.
QString swapResult(UpdateFileSystem& files, const QString& work);
// What the swap of `programFolder` that ended with the result line `result`
// means for the user; none for "ok" and no result. The reason says what
// happened and selects the user's text, which names what the user must
// settle (leftovers, never the program folder as a thing to move); `detail`
// goes with it to the log. One reading of the result words, for a swap that
// ended before taking over and for one the next start finds.
std::optional<InstallFailed> swapOutcome(const QString& result, const QString& programFolder, const QString& detail);

// The file's first bytes as trimmed text; empty when unreadable.
QString smallText(UpdateFileSystem& files, const QString& path);
void removeQuietly(UpdateFileSystem& files, const QString& path);

}  // namespace handoff
}  // namespace vantor
