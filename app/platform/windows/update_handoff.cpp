#include "platform/windows/update_handoff.h"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/async/clock.h"
#include "base/async/run_heavy.h"
#include "core/files/windows_error_code.h"
#include "core/model/apple_text.h"
#include "core/update/update_file_system.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/windows/checked_package_copy.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor::handoff {
namespace {

const QString kHandoffPrefix = QStringLiteral("handoff-");
constexpr qint64 kResultLimit = 4096;

}  // namespace

QString inFolder(const QString& folder, const QString& name) {
  if (folder.endsWith(QDir::separator()) || folder.endsWith(u'/') || folder.endsWith(u'\\')) return folder + name;
  return folder + QDir::separator() + name;
}

QString folderOf(const QString& path) { return QDir::toNativeSeparators(QFileInfo(path).absolutePath()); }

// The description of a failed file operation: its name and the Windows number.
QString describeFileError(const UpdateFileError& error) {
  return AppleText::trimWhitespacesAndNewlines(error.operation() + u' ' + error.codeText());
}

// Why a folder the update keeps packages in cannot be trusted; none when it is
// the user's own and closed to others, or not there yet (it is created user-only).
std::optional<QString> untrustedWorkFolder(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const QString prefix = QStringLiteral("work folder ") + path;
  struct stat entry {};
  if (::lstat(native.constData(), &entry) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return prefix + QStringLiteral(" cannot be read");
  }
  if (S_ISLNK(entry.st_mode) && entry.st_uid != ::geteuid()) return prefix + QStringLiteral(" belongs to another user");
  struct stat folder {};
  if (::stat(native.constData(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return prefix + QStringLiteral(" is not a folder");
  }
  if (folder.st_uid != ::geteuid()) return prefix + QStringLiteral(" belongs to another user");
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) return prefix + QStringLiteral(" can be written by other users");
  return std::nullopt;
}

// The work folder and the one we create above it, in creation order.
QStringList ownedWorkFolders(const QString& work) { return {folderOf(work), work}; }

// Why a folder above the work folder lets another user swap what lies below
// it: it, or the link it is, belongs to someone but the user or root, or
// others can write it without the sticky bit that keeps them to their own names.
std::optional<QString> untrustedAncestor(const QString& path) {
  const QString prefix = QStringLiteral("folder ") + path + QStringLiteral(" above the work folder");
  struct stat entry {};
  if (::lstat(QFile::encodeName(path).constData(), &entry) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return prefix + QStringLiteral(" cannot be read");
  }
  if (entry.st_uid != ::geteuid() && entry.st_uid != 0) return prefix + QStringLiteral(" belongs to another user");
  if (S_ISLNK(entry.st_mode)) return std::nullopt;
  if (!S_ISDIR(entry.st_mode)) return prefix + QStringLiteral(" is not a folder");
  if ((entry.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (entry.st_mode & S_ISVTX) == 0) {
    return prefix + QStringLiteral(" can be written by other users");
  }
  return std::nullopt;
}

// `folder` and each one above it, up to the user's home when it lies inside
// it, else up to the root.
std::optional<QString> untrustedChain(QString folder, const QString& home) {
  while (true) {
    if (auto why = untrustedAncestor(folder)) return why;
    if (folder == home || folder == u'/' || folder.isEmpty()) return std::nullopt;
    folder = QFileInfo(folder).path();
  }
}

QString userHome() {
  const struct passwd* user = ::getpwuid(::geteuid());
  if (user == nullptr || user->pw_dir == nullptr) return QString();
  return QDir::cleanPath(QFile::decodeName(user->pw_dir));
}

std::optional<QString> untrustedWorkFolders(const QString& work) {
  for (const QString& folder : ownedWorkFolders(work)) {
    if (auto why = untrustedWorkFolder(folder)) return why;
  }
  // The folders above, as named and as they resolve: a link in the chain is
  // as good as the folders it leads through.
  const QString above = QDir::cleanPath(QFileInfo(folderOf(work)).absolutePath());
  const QString home = userHome();
  if (auto why = untrustedChain(above, home)) return why;
  QString existing = above;
  while (!QFileInfo(existing).exists() && existing != u'/') existing = QFileInfo(existing).path();
  const QString resolved = QFileInfo(existing).canonicalFilePath();
  const QString resolvedHome = home.isEmpty() ? QString() : QFileInfo(home).canonicalFilePath();
  if (!resolved.isEmpty() && resolved != above) return untrustedChain(resolved, resolvedHome);
  return std::nullopt;
}

bool removeTree(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
  return true;
}




// Hand-off folders of earlier runs: their installers finished before this
// program started again.
bool removeEarlierHandoffs(const HandoffSweep& sweep) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(fs::path(QFile::encodeName(sweep.work).toStdString()), error), end;
       !error && it != end; it.increment(error)) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().native()));
    std::error_code statusError;
    if (!name.startsWith(kHandoffPrefix) || sweep.keep.contains(inFolder(sweep.work, name)) ||
        !it->is_directory(statusError) || it->is_symlink(statusError)) {
      continue;
    }
    fs::remove_all(it->path(), statusError);
  }
  return true;
}

// Sweeps only a folder that exists and is the user's own.
QCoro::Task<void> sweepHandoffs(HandoffSweep sweep, qint64 size) {
  if (sweep.work.isEmpty() || !QFileInfo(sweep.work).isDir() || untrustedWorkFolders(sweep.work)) co_return;
  QCoro::Task<bool> sweeping = runHeavy(&removeEarlierHandoffs, sweep, size);
  co_await std::move(sweeping);
}

// Makes the work folder (user-only where created), checks it is ours, and
// opens a new user-only folder in it for the checked copy.
QString prepareHandoffFolder(UpdateFileSystem& files, const QString& work) {
  files.makeDirectories(work);
  if (auto why = untrustedWorkFolders(work)) throw UpdateFileError(*why, std::nullopt);
  QByteArray pattern = QFile::encodeName(inFolder(work, kHandoffPrefix + QStringLiteral("XXXXXX")));
  if (::mkdtemp(pattern.data()) == nullptr) throw UpdateFileError(QStringLiteral("mkdir"), windowsErrorFromErrno(errno));
  return QFile::decodeName(pattern);
}

struct CopyRequest {
  QString source;
  QString target;
  qint64 size = 0;
  QString sha256;
};

bool copyChecked(const CopyRequest& request) {
  return CheckedPackageCopy::copy(request.source, request.target, request.size, request.sha256);
}

InstallFailed launchFailed(QString detail) { return InstallFailed{QStringLiteral("launchFailed"), std::move(detail)}; }

std::optional<InstallFailed> portableSwapRefusal(UpdateFileSystem& files, const QString& packagePath,
                                                 const QString& mainExecutable, const QString& executablePath,
                                                 qint64 processId) {
  if (!packagePath.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) || !QFileInfo(packagePath).isFile()) {
    return InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("portable zip missing")};
  }
  const PortableZipLayout layout = PortableZipLayout::read(packagePath, mainExecutable);
  if (!layout.root) return InstallFailed{QStringLiteral("invalidPackage"), layout.error};

  const QString probe =
      inFolder(folderOf(executablePath), QStringLiteral(".vantor-update-probe-") + QString::number(processId));
  try {
    files.writeWhole(probe, QByteArrayLiteral("probe"));
    files.remove(probe);
  } catch (const UpdateFileError& error) {
    return InstallFailed{QStringLiteral("unsupported"), QStringLiteral("portable folder is not writable (") +
                                                            (error.code() ? error.codeText() : error.operation()) +
                                                            u')'};
  }
  return std::nullopt;
}

InstallFailed mismatchFailure() {
  return InstallFailed{QStringLiteral("invalidPackage"),
                       QStringLiteral("size/SHA-256 no longer matches the signed manifest")};
}

// The package as copied into its own hand-off folder; a failure ends the install.

// A hold cannot stop another writer on this system: what is started later is
// this copy, made from the bytes hashed just now.
QCoro::Task<CheckedCopy> checkedCopyOf(UpdateFileSystem& files, QString work, VerifiedPackage package,
                                       QString failurePrefix) {
  CheckedCopy copy;
  copy.size = package.size;
  QCoro::Task<void> sweeping = sweepHandoffs(HandoffSweep{work, {}}, package.size);
  co_await std::move(sweeping);
  try {
    copy.folder = prepareHandoffFolder(files, work);
  } catch (const UpdateFileError& error) {
    copy.failure = launchFailed(failurePrefix + describeFileError(error));
    co_return copy;
  }
  copy.path = inFolder(copy.folder, QFileInfo(package.path).fileName());
  bool matches = false;
  try {
    QCoro::Task<bool> copying =
        runHeavy(&copyChecked, CopyRequest{package.path, copy.path, package.size, package.sha256}, package.size);
    matches = co_await std::move(copying);
    if (!matches) copy.failure = mismatchFailure();
  } catch (const UpdateFileError& error) {
    copy.failure = launchFailed(QStringLiteral("copy package: ") + describeFileError(error));
  }
  if (copy.failure) {
    QCoro::Task<bool> removing = runHeavy(&removeTree, copy.folder, copy.size);
    co_await std::move(removing);
  }
  co_return copy;
}

// Removes the hand-off folder, off the loop (freeing a large copy takes a
// while on some file systems), then gives `outcome`.
QCoro::Task<InstallOutcome> abandon(CheckedCopy copy, InstallOutcome outcome) {
  QCoro::Task<bool> removing = runHeavy(&removeTree, copy.folder, copy.size);
  co_await std::move(removing);
  co_return outcome;
}

// The file's first bytes as text (malformed bytes replaced); empty when unreadable.
QString smallText(UpdateFileSystem& files, const QString& path) {
  const std::optional<QByteArray> bytes = files.readSmall(path, kResultLimit);
  return bytes ? AppleText::trimWhitespacesAndNewlines(QString::fromUtf8(*bytes)) : QString();
}

void removeQuietly(UpdateFileSystem& files, const QString& path) {
  try {
    files.remove(path);
  } catch (const UpdateFileError&) {
  }
}

QCoro::Task<InstallOutcome> awaitScriptTakeover(ScriptTakeover takeover, Clock& clock, UpdateFileSystem& files,
                                                std::shared_ptr<DesktopAppQuit> appQuit) {
  const std::unique_ptr<UpdateProcess>& process = takeover.process;
  const CheckedCopy& copy = takeover.copy;
  const QString& started = takeover.started;
  const QString& result = takeover.result;
  const std::chrono::microseconds deadline = clock.elapsed() + takeover.limit;
  while (true) {
    if (QFileInfo::exists(started)) {
      QCoro::Task<bool> quit = appQuit->request();
      if (co_await std::move(quit)) co_return InstallHandedOff{};
      process->terminate();
      co_return co_await abandon(copy,
                                          launchFailed(QStringLiteral("quitApp not queued; swap script stopped")));
    }
    const std::optional<int> code = process->exitCode();
    if (code || QFileInfo::exists(result)) {
      QString detail = QStringLiteral("update script ended before taking over");
      if (code) detail += QStringLiteral(" (exit ") + QString::number(*code) + u')';
      const QString text = smallText(files, result);
      if (!text.isEmpty()) detail += QStringLiteral(": ") + text;
      co_return co_await abandon(copy, launchFailed(detail));
    }
    if (clock.elapsed() >= deadline) {
      process->terminate();
      co_return co_await abandon(copy,
                                          launchFailed(QStringLiteral("update script did not start within 180s")));
    }
    QCoro::Task<void> pause = clock.sleep(takeover.poll);
    co_await std::move(pause);
    if (takeover.life.expired()) co_return launchFailed(QStringLiteral("installer closed"));
  }
}

QCoro::Task<InstallOutcome> startPortableSwap(PortableSwapStart start, SwapServices services) {
  if (auto refusal = portableSwapRefusal(services.files, start.package.path, start.mainExecutable,
                                         start.executablePath, start.processId)) {
    co_return *std::move(refusal);
  }
  const QString work = start.work;
  QCoro::Task<CheckedCopy> copying = checkedCopyOf(services.files, work, start.package, QStringLiteral("write script: "));
  const CheckedCopy copy = co_await std::move(copying);
  if (copy.failure) co_return *copy.failure;
  if (start.life.expired()) co_return co_await abandon(copy, launchFailed(QStringLiteral("installer closed")));
  services.handoffFolders.insert(copy.folder);

  const QString started = inFolder(work, QStringLiteral("portable-update.started"));
  const QString result = inFolder(work, QStringLiteral("portable-update.result"));
  const QString script = inFolder(work, start.scriptName);
  std::optional<QString> writeError;
  try {
    if (start.script.isEmpty()) throw UpdateFileError(QStringLiteral("read embedded script"), std::nullopt);
    removeQuietly(services.files, started);
    removeQuietly(services.files, result);
    services.files.writeWhole(script, start.script);
  } catch (const UpdateFileError& error) {
    writeError = describeFileError(error);
  }
  if (writeError) co_return co_await abandon(copy, launchFailed(QStringLiteral("write script: ") + *writeError));

  QProcessEnvironment scriptEnv = start.environment;
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(start.processId));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), folderOf(start.executablePath));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QFileInfo(start.executablePath).fileName());
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), copy.path);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_LABEL"),
                   start.package.version + u'+' + QString::number(start.package.build));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_SCRIPT"), script);
  std::unique_ptr<UpdateProcess> process;
  std::optional<QString> startError;
  try {
    process = services.launcher.start(UpdateProcessStart{start.interpreter, start.arguments, work, scriptEnv});
  } catch (const UpdateProcessStartError& error) {
    startError = error.description();
  }
  if (startError) co_return co_await abandon(copy, launchFailed(*startError));

  ScriptTakeover takeover{std::move(process), copy, started, result, start.life, start.poll, start.limit};
  co_return co_await awaitScriptTakeover(std::move(takeover), services.clock, services.files, services.appQuit);
}

}  // namespace vantor::handoff
