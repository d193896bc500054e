#include "platform/windows/windows_update_installer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "channels/bridge/guard.h"
#include "base/async/run_heavy.h"
#include "channels/method_channel.h"
#include "core/files/windows_error_code.h"
#include "core/model/apple_text.h"
#include "core/update/update_file_system.h"
#include "platform/channel_call.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/windows/checked_package_copy.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor {
namespace {

const QString kInstalledKey = QStringLiteral("windows-x64");
const QString kPortableKey = QStringLiteral("windows-x64-portable");
const QString kHandoffPrefix = QStringLiteral("handoff-");
const QString kStartedName = QStringLiteral("portable-update.started");
const QString kResultName = QStringLiteral("portable-update.result");
const QString kScriptName = QStringLiteral("portable-update.ps1");
constexpr qint64 kResultLimit = 4096;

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

std::optional<QString> untrustedWorkFolders(const QString& work) {
  for (const QString& folder : ownedWorkFolders(work)) {
    if (auto why = untrustedWorkFolder(folder)) return why;
  }
  return std::nullopt;
}

bool removeTree(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
  return true;
}



struct HandoffSweep {
  QString work;
  QSet<QString> keep;  // folders of this run
};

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

InstallFailed mismatchFailure() {
  return InstallFailed{QStringLiteral("invalidPackage"),
                       QStringLiteral("size/SHA-256 no longer matches the signed manifest")};
}

// The package as copied into its own hand-off folder; a failure ends the install.
struct CheckedCopy {
  QString folder;
  QString path;
  qint64 size = 0;
  std::optional<InstallFailed> failure;
};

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

// Kept short on purpose: this build cannot run or test a swap, so the script
// only reports that and ends before its hand-shake, leaving every file as it was.
constexpr char kPortableScript[] =
    "# Vantor portable update\r\n"
    "$ErrorActionPreference = 'SilentlyContinue'\r\n"
    "$text = 'aborted unexpected: portable swap not available in this build'\r\n"
    "$work = $env:VANTOR_UPDATE_WORKDIR\r\n"
    "if (-not $work) { $work = [System.IO.Path]::GetTempPath() }\r\n"
    "$utf8 = New-Object System.Text.UTF8Encoding $false\r\n"
    "$stamp = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss.fff')\r\n"
    "[System.IO.File]::AppendAllText((Join-Path $work 'portable-update.log'), "
    "\"$stamp result: $text`r`n\", $utf8)\r\n"
    "[System.IO.File]::WriteAllText((Join-Path $work 'portable-update.result'), $text, $utf8)\r\n"
    "exit 9\r\n";

// The release goes out now; a failed answer changes nothing for the caller.
QCoro::Task<void> sendHoldRelease(MethodChannel guard, Value token) {
  try {
    QCoro::Task<Value> release = callChannel(guard, bridge::guard::kReleaseUpdate, std::move(token));
    co_await std::move(release);
  } catch (...) {
  }
}

}  // namespace

WindowsUpdateInstaller::RunningCopy WindowsUpdateInstaller::RunningCopy::current() {
  return RunningCopy{QCoreApplication::applicationFilePath(), QProcessEnvironment::systemEnvironment(),
                     QCoreApplication::applicationPid()};
}

WindowsUpdateInstaller::WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock,
                                               RunningCopy copy, UpdateProcessLauncher& launcher,
                                               UpdateFileSystem& files)
    : m_appQuit(std::move(appQuit)), m_clock(clock), m_copy(std::move(copy)), m_launcher(launcher), m_files(files) {}

WindowsUpdateInstaller::WindowsUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock,
                                               RunningCopy copy)
    : WindowsUpdateInstaller(std::move(appQuit), clock, std::move(copy), UpdateProcessLauncher::local(),
                             UpdateFileSystem::local()) {}

WindowsUpdateInstaller::~WindowsUpdateInstaller() { m_lifetime.end(); }

UpdateTarget WindowsUpdateInstaller::currentTarget() const {
  try {
    const QProcessEnvironment& env = m_copy.environment;
    const auto upper = [&env](const char* name) { return env.value(QString::fromLatin1(name)).toUpper(); };
    if (upper("PROCESSOR_ARCHITECTURE") == u"ARM64" || upper("PROCESSOR_ARCHITEW6432") == u"ARM64" ||
        upper("PROCESSOR_IDENTIFIER").startsWith(QStringLiteral("ARM"))) {
      return UpdateTarget{UpdateInstallKind::unsupported, true, {}, QString(), QString(),
                          QStringLiteral("windows arm64 host: no arm64 build to update to")};
    }
    QString base = env.value(QStringLiteral("LOCALAPPDATA"));
    if (base.isEmpty()) base = env.value(QStringLiteral("TEMP"));
    if (base.isEmpty()) return UpdateTarget::fallback();
    const QString work = inFolder(inFolder(base, QStringLiteral("Vantor")), QStringLiteral("update"));
    if (auto why = untrustedWorkFolders(work)) {
      UpdateTarget fallback = UpdateTarget::fallback();
      fallback.description = *why;
      return fallback;
    }
    const QString folder = folderOf(m_copy.executablePath);
    if (QFileInfo(inFolder(folder, QStringLiteral("unins000.exe"))).isFile()) {
      return UpdateTarget{UpdateInstallKind::windowsInstaller, false, {kInstalledKey}, work, QStringLiteral(".exe"),
                          QStringLiteral("windows installed copy at ") + folder};
    }
    return UpdateTarget{UpdateInstallKind::windowsPortable, false, {kPortableKey}, work, QStringLiteral(".zip"),
                        QStringLiteral("windows portable copy at ") + folder};
  } catch (...) {
    return UpdateTarget::fallback();
  }
}

QCoro::Task<UpdateTarget> WindowsUpdateInstaller::target() {
  const UpdateTarget target = currentTarget();
  // The update center asks once at start: the copies of earlier hand-offs go.
  QCoro::Task<void> sweeping = sweepHandoffs(HandoffSweep{target.workDirectory, m_handoffFolders}, kHeavyThreshold + 1);
  co_await std::move(sweeping);
  co_return target;
}

QCoro::Task<InstallPermission> WindowsUpdateInstaller::installPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallPermission> WindowsUpdateInstaller::requestInstallPermission() {
  co_return InstallPermission::granted;
}

void WindowsUpdateInstaller::setTexts(InstallerTexts texts) { m_texts = std::move(texts); }

QStringList WindowsUpdateInstaller::installerArgumentsFor(const std::optional<QString>& language) {
  QStringList arguments{QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/NOCANCEL"),
                        QStringLiteral("/VANTORUPDATE")};
  if (!language) return arguments;
  static const QHash<QString, QString> names{
      {QStringLiteral("zh-Hans"), QStringLiteral("chinesesimplified")},
      {QStringLiteral("zh-Hant"), QStringLiteral("chinesetraditional")},
      {QStringLiteral("en"), QStringLiteral("english")},
      {QStringLiteral("ja"), QStringLiteral("japanese")},
      {QStringLiteral("ko"), QStringLiteral("korean")},
      {QStringLiteral("de"), QStringLiteral("german")},
      {QStringLiteral("es"), QStringLiteral("spanish")},
      {QStringLiteral("fr"), QStringLiteral("french")},
      {QStringLiteral("pt-BR"), QStringLiteral("brazilianportuguese")},
      {QStringLiteral("ru"), QStringLiteral("russian")},
  };
  arguments.append(QStringLiteral("/LANG=") + names.value(*language, QStringLiteral("chinesesimplified")));
  return arguments;
}

QByteArray WindowsUpdateInstaller::portableScript() { return QByteArray(kPortableScript); }

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::install(VerifiedPackage package) {
  const UpdateTarget target = currentTarget();
  switch (target.kind) {
    case UpdateInstallKind::windowsInstaller:
      if (package.key != kInstalledKey) {
        co_return InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("installed copy got ") + package.key};
      }
      co_return co_await runInstaller(std::move(package), target);
    case UpdateInstallKind::windowsPortable:
      if (package.key != kPortableKey) {
        co_return InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("portable copy got ") + package.key};
      }
      co_return co_await runPortableSwap(std::move(package), target);
    case UpdateInstallKind::unsupported:
      break;
  }
  co_return InstallFailed{QStringLiteral("unsupported"), target.description};
}

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::runInstaller(VerifiedPackage package, UpdateTarget target) {
  const LifetimeToken life = m_lifetime.token();
  if (!package.path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive) || !QFileInfo(package.path).isFile()) {
    co_return InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("installer exe missing")};
  }
  QCoro::Task<CheckedCopy> copying = checkedCopyOf(m_files, target.workDirectory, package, QStringLiteral("copy package: "));
  const CheckedCopy copy = co_await std::move(copying);
  if (copy.failure) co_return *copy.failure;
  if (life.expired()) co_return co_await abandon(copy, launchFailed(QStringLiteral("installer closed")));
  m_handoffFolders.insert(copy.folder);

  const QString marker = copy.path + QStringLiteral(".started");
  removeQuietly(m_files, marker);
  const std::optional<QString> language = m_texts ? std::optional(m_texts->language) : std::nullopt;
  std::unique_ptr<UpdateProcess> process;
  std::optional<QString> startError;
  try {
    process = m_launcher.start(
        UpdateProcessStart{copy.path, installerArgumentsFor(language), copy.folder, m_copy.environment});
  } catch (const UpdateProcessStartError& error) {
    startError = error.description();
  }
  if (startError) co_return co_await abandon(copy, launchFailed(*startError));

  Clock& clock = m_clock;
  UpdateFileSystem& files = m_files;
  const std::shared_ptr<DesktopAppQuit> appQuit = m_appQuit;
  while (true) {
    if (QFileInfo::exists(marker)) {
      removeQuietly(files, marker);
      QCoro::Task<bool> quit = appQuit->request();
      if (co_await std::move(quit)) co_return InstallHandedOff{};
      // The installer would wait for a program that is not quitting.
      process->terminate();
      co_return co_await abandon(copy, launchFailed(QStringLiteral("quitApp not queued; installer stopped")));
    }
    if (const std::optional<int> code = process->exitCode()) {
      if (*code == 2) co_return co_await abandon(copy, InstallCancelled{});
      co_return co_await abandon(copy, launchFailed(QStringLiteral("installer exited with code ") +
                                                    QString::number(*code) + QStringLiteral(" before taking over")));
    }
    QCoro::Task<void> pause = clock.sleep(kPollInterval);
    co_await std::move(pause);
    if (life.expired()) co_return launchFailed(QStringLiteral("installer closed"));
  }
}

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::runPortableSwap(VerifiedPackage package, UpdateTarget target) {
  const LifetimeToken life = m_lifetime.token();
  if (!package.path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive) || !QFileInfo(package.path).isFile()) {
    co_return InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("portable zip missing")};
  }
  const PortableZipLayout layout = PortableZipLayout::read(package.path);
  if (!layout.root) co_return InstallFailed{QStringLiteral("invalidPackage"), layout.error};

  const QString appFolder = folderOf(m_copy.executablePath);
  const QString probe = inFolder(appFolder, QStringLiteral(".vantor-update-probe-") + QString::number(m_copy.processId));
  try {
    m_files.writeWhole(probe, QByteArrayLiteral("probe"));
    m_files.remove(probe);
  } catch (const UpdateFileError& error) {
    co_return InstallFailed{QStringLiteral("unsupported"), QStringLiteral("portable folder is not writable (") +
                                                               (error.code() ? error.codeText() : error.operation()) +
                                                               u')'};
  }

  const QString work = target.workDirectory;
  QCoro::Task<CheckedCopy> copying = checkedCopyOf(m_files, work, package, QStringLiteral("write script: "));
  const CheckedCopy copy = co_await std::move(copying);
  if (copy.failure) co_return *copy.failure;
  if (life.expired()) co_return co_await abandon(copy, launchFailed(QStringLiteral("installer closed")));
  m_handoffFolders.insert(copy.folder);

  const QString started = inFolder(work, kStartedName);
  const QString result = inFolder(work, kResultName);
  const QString script = inFolder(work, kScriptName);
  std::optional<QString> writeError;
  try {
    removeQuietly(m_files, started);
    removeQuietly(m_files, result);
    m_files.writeWhole(script, portableScript());
  } catch (const UpdateFileError& error) {
    writeError = describeFileError(error);
  }
  if (writeError) co_return co_await abandon(copy, launchFailed(QStringLiteral("write script: ") + *writeError));

  const QProcessEnvironment& env = m_copy.environment;
  QString windows = env.value(QStringLiteral("SystemRoot"));
  if (windows.isEmpty()) windows = env.value(QStringLiteral("SYSTEMROOT"));
  if (windows.isEmpty()) windows = env.value(QStringLiteral("windir"));
  if (windows.isEmpty()) windows = QStringLiteral("C:\\Windows");
  QString interpreter = windows;
  for (const char* part : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}) {
    interpreter = inFolder(interpreter, QString::fromLatin1(part));
  }
  QProcessEnvironment scriptEnv = env;
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_PID"), QString::number(m_copy.processId));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), appFolder);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_EXE"), QFileInfo(m_copy.executablePath).fileName());
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_ZIP"), copy.path);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work);
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_LABEL"), package.version + u'+' + QString::number(package.build));
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_SCRIPT"), script);
  const QStringList arguments{
      QStringLiteral("-NoProfile"),
      QStringLiteral("-NonInteractive"),
      QStringLiteral("-WindowStyle"),
      QStringLiteral("Hidden"),
      QStringLiteral("-Command"),
      QStringLiteral("& ([scriptblock]::Create([System.IO.File]::ReadAllText($env:VANTOR_UPDATE_SCRIPT))) *> $null")};
  std::unique_ptr<UpdateProcess> process;
  std::optional<QString> startError;
  try {
    process = m_launcher.start(UpdateProcessStart{interpreter, arguments, work, scriptEnv});
  } catch (const UpdateProcessStartError& error) {
    startError = error.description();
  }
  if (startError) co_return co_await abandon(copy, launchFailed(*startError));

  Clock& clock = m_clock;
  UpdateFileSystem& files = m_files;
  const std::shared_ptr<DesktopAppQuit> appQuit = m_appQuit;
  const std::chrono::microseconds deadline = clock.elapsed() + kScriptStartLimit;
  while (true) {
    if (QFileInfo::exists(started)) {
      QCoro::Task<bool> quit = appQuit->request();
      if (co_await std::move(quit)) co_return InstallHandedOff{};
      process->terminate();
      co_return co_await abandon(copy, launchFailed(QStringLiteral("quitApp not queued; swap script stopped")));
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
      co_return co_await abandon(copy, launchFailed(QStringLiteral("update script did not start within 180s")));
    }
    QCoro::Task<void> pause = clock.sleep(kPollInterval);
    co_await std::move(pause);
    if (life.expired()) co_return launchFailed(QStringLiteral("installer closed"));
  }
}

QCoro::Task<std::function<void()>> WindowsUpdateInstaller::holdPackage(MethodChannel guard, QString path) {
  QCoro::Task<Value> holding = callChannel(guard, bridge::guard::kHoldUpdate, textValue(path));
  const Value token = co_await std::move(holding);
  if (token.isNull()) throw StateError("Update file is in use");
  co_return [guard, token] { sendHoldRelease(guard, token); };
}

}  // namespace vantor
