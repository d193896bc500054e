/*
 * Works out what kind of Windows copy is running and carries a verified package over to it.
 * install() derives the target afresh, compares the package key with it, and continues either in
 * runInstaller(), which starts a copy of the package and polls for its marker file, or in
 * runPortableSwap(), which prepares a PowerShell start for the hand-off code. Folders of hand-offs
 * begun here are kept in m_handoffFolders, which target() gives to its sweep. Because the object
 * can be destroyed while a coroutine is suspended, lifetime tokens are checked before members are
 * used again.
 */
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
#include "channels/method_channel.h"
#include "core/files/windows_error_code.h"
#include "core/model/apple_text.h"
#include "core/update/update_file_system.h"
#include "platform/channel_call.h"
#include "platform/desktop/child_process_environment.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/windows/checked_package_copy.h"
#include "platform/windows/portable_zip_layout.h"
#include "platform/windows/update_handoff.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor {
namespace {

// currentTarget() puts one of these two keys into the target and install() compares the package
// with the same constant, so a zip cannot reach the installer path or an exe package the swap path
// by its key.
const QString kInstalledKey = QStringLiteral("windows-x64");
const QString kPortableKey = QStringLiteral("windows-x64-portable");
const QString kScriptName = QStringLiteral("portable-update.ps1");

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
  // holdPackage()'s callback drops this task, so an exception would have no one to receive it;
  // both the call and the wait for its answer are therefore inside the try. The by-value
  // parameters live in the coroutine frame and outlast the callback.
  try {
    QCoro::Task<Value> release = callChannel(guard, bridge::guard::kReleaseUpdate, std::move(token));
    co_await std::move(release);
  } catch (...) {
  }
}

}  // namespace

WindowsUpdateInstaller::RunningCopy WindowsUpdateInstaller::RunningCopy::current() {
  // Needs a living QCoreApplication, since Qt gives an empty path without one.
  return RunningCopy{QCoreApplication::applicationFilePath(), childProcessEnvironment(),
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

// Ending the lifetime makes the tokens of suspended coroutines report expired, which is how
// runInstaller() learns after a wait that its members are gone.
WindowsUpdateInstaller::~WindowsUpdateInstaller() { m_lifetime.end(); }

// Checks go from processor to work folder to kind of copy, and the first one that fails decides
// the result. Exceptions become the fallback target, so callers need no error path of their own.
UpdateTarget WindowsUpdateInstaller::currentTarget() const {
  try {
    const QProcessEnvironment& env = m_copy.environment;
    const auto upper = [&env](const char* name) { return env.value(QString::fromLatin1(name)).toUpper(); };
    // A process under emulation can see another architecture in the first variable, so three are
    // consulted. Upper-casing makes the tests ignore case: an identifier such as "ARMv8 (64-bit)"
    // becomes "ARMV8 (64-BIT)" and matches the prefix.
    if (upper("PROCESSOR_ARCHITECTURE") == u"ARM64" || upper("PROCESSOR_ARCHITEW6432") == u"ARM64" ||
        upper("PROCESSOR_IDENTIFIER").startsWith(QStringLiteral("ARM"))) {
      return UpdateTarget{UpdateInstallKind::unsupported, true, {}, QString(), QString(),
                          QStringLiteral("windows arm64 host: no arm64 build to update to"), QString(), std::nullopt};
    }
    // LOCALAPPDATA wins over TEMP; an empty value counts as missing. With neither there is no
    // place for a work folder, and the fallback target is returned.
    QString base = env.value(QStringLiteral("LOCALAPPDATA"));
    if (base.isEmpty()) base = env.value(QStringLiteral("TEMP"));
    if (base.isEmpty()) return UpdateTarget::fallback();
    const QString work = handoff::inFolder(handoff::inFolder(base, QStringLiteral("Vantor")), QStringLiteral("update"));
    // A returned reason ends the detection before a kind is chosen, and it replaces the fallback's
    // description so that the cause stays visible.
    if (auto why = handoff::untrustedWorkFolders(work)) {
      UpdateTarget fallback = UpdateTarget::fallback();
      fallback.description = *why;
      return fallback;
    }
    const QString folder = handoff::folderOf(m_copy.executablePath);
    // The uninstaller beside the executable marks an installed copy; without it the copy counts as
    // portable. A directory of that name does not count.
    if (QFileInfo(handoff::inFolder(folder, QStringLiteral("unins000.exe"))).isFile()) {
      return UpdateTarget{UpdateInstallKind::windowsInstaller, false, {kInstalledKey}, work, QStringLiteral(".exe"),
                          QStringLiteral("windows installed copy at ") + folder, QString(), std::nullopt};
    }
    return UpdateTarget{UpdateInstallKind::windowsPortable, false, {kPortableKey}, work, QStringLiteral(".zip"),
                        QStringLiteral("windows portable copy at ") + folder, QString(), std::nullopt};
  } catch (...) {
    return UpdateTarget::fallback();
  }
}

QCoro::Task<UpdateTarget> WindowsUpdateInstaller::target() {
  const UpdateTarget target = currentTarget();
  // The update center asks once at start: the copies of earlier hand-offs go.
  QCoro::Task<void> sweeping = handoff::sweepHandoffs(handoff::HandoffSweep{target.workDirectory, m_handoffFolders});
  // Waiting here means the caller gets its target after the sweep has finished.
  co_await std::move(sweeping);
  co_return target;
}

QCoro::Task<InstallPermission> WindowsUpdateInstaller::installPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallPermission> WindowsUpdateInstaller::requestInstallPermission() {
  co_return InstallPermission::granted;
}

// runInstaller() reads the language from these texts when it starts the process, so a later change
// affects the next install. Until texts are set, no "/LANG=" is passed.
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
  // The lookup is exact and case-sensitive: "de" gives "/LANG=german", while "it" or "pt-br" is
  // not in the table and gives "/LANG=chinesesimplified".
  arguments.append(QStringLiteral("/LANG=") + names.value(*language, QStringLiteral("chinesesimplified")));
  return arguments;
}

QByteArray WindowsUpdateInstaller::portableScript() { return QByteArray(kPortableScript); }

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::install(VerifiedPackage package) {
  const UpdateTarget target = currentTarget();
  switch (target.kind) {
    case UpdateInstallKind::windowsInstaller:
      // For example, an installed copy offered "windows-x64-portable" fails with packageMismatch
      // before anything is copied or started.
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
  // Taken before the first suspension, while the object is certain to exist.
  const LifetimeToken life = m_lifetime.token();
  // The suffix test ignores case, so "Setup.EXE" passes; a missing file or a directory is refused
  // before the copy begins.
  if (!package.path.endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive) || !QFileInfo(package.path).isFile()) {
    co_return InstallFailed{QStringLiteral("invalidPackage"), QStringLiteral("installer exe missing")};
  }
  QCoro::Task<handoff::CheckedCopy> copying = handoff::checkedCopyOf(m_files, target.workDirectory, package, QStringLiteral("copy package: "));
  const handoff::CheckedCopy copy = co_await std::move(copying);
  if (copy.failure) co_return *copy.failure;
  // Must come before m_handoffFolders is touched, as the object may have gone during the copy.
  // Nothing has been started yet, so the copy can be abandoned.
  if (life.expired()) co_return co_await handoff::abandon(copy, handoff::launchFailed(QStringLiteral("installer closed")));
  // Keeps a target() call made during the wait below from sweeping the folder the installer runs
  // in.
  m_handoffFolders.insert(copy.folder);

  // For a copy named "setup.exe" the marker is "setup.exe.started". One left from earlier is
  // removed before the start, or the loop would take it for this installer's sign.
  const QString marker = copy.path + QStringLiteral(".started");
  handoff::removeQuietly(m_files, marker);
  const std::optional<QString> language = m_texts ? std::optional(m_texts->language) : std::nullopt;
  std::unique_ptr<UpdateProcess> process;
  // The error is carried out of the handler because C++ allows no co_await inside a catch block.
  // Exceptions of other types pass on to the caller.
  std::optional<QString> startError;
  try {
    process = m_launcher.start(
        UpdateProcessStart{copy.path, installerArgumentsFor(language), copy.folder, m_copy.environment});
  } catch (const UpdateProcessStartError& error) {
    startError = error.description();
  }
  if (startError) co_return co_await handoff::abandon(copy, handoff::launchFailed(*startError));

  // From here on the loop uses locals, not members, so it can resume after the object is
  // destroyed. The shared pointer keeps the quit service alive; the clock and file system must
  // outlive the install.
  Clock& clock = m_clock;
  UpdateFileSystem& files = m_files;
  const std::shared_ptr<DesktopAppQuit> appQuit = m_appQuit;
  while (true) {
    // Looked at before the exit code, so an installer that left its marker and has already ended
    // still counts as having taken over. The loop itself has no time limit.
    if (QFileInfo::exists(marker)) {
      handoff::removeQuietly(files, marker);
      QCoro::Task<bool> quit = appQuit->request();
      if (co_await std::move(quit)) co_return InstallHandedOff{};
      // The installer would wait for a program that is not quitting.
      process->terminate();
      co_return co_await handoff::abandon(copy, handoff::launchFailed(QStringLiteral("quitApp not queued; installer stopped")));
    }
    if (const std::optional<int> code = process->exitCode()) {
      // Code 2 is reported as a cancel. Any other code is a failure, even 0, because no marker was
      // seen before the exit.
      if (*code == 2) co_return co_await handoff::abandon(copy, InstallCancelled{});
      co_return co_await handoff::abandon(copy, handoff::launchFailed(QStringLiteral("installer exited with code ") +
                                                    QString::number(*code) + QStringLiteral(" before taking over")));
    }
    QCoro::Task<void> pause = clock.sleep(kPollInterval);
    co_await std::move(pause);
    // Unlike the check after the copy, this leaves the folder alone, since the installer may still
    // be running from it.
    if (life.expired()) co_return handoff::launchFailed(QStringLiteral("installer closed"));
  }
}

QCoro::Task<InstallOutcome> WindowsUpdateInstaller::runPortableSwap(VerifiedPackage package, UpdateTarget target) {
  const QProcessEnvironment& env = m_copy.environment;
  // Qt compares these names without case on Windows but with case elsewhere, hence the two
  // spellings. If all are empty, "C:\Windows" is used.
  QString windows = env.value(QStringLiteral("SystemRoot"));
  if (windows.isEmpty()) windows = env.value(QStringLiteral("SYSTEMROOT"));
  if (windows.isEmpty()) windows = env.value(QStringLiteral("windir"));
  if (windows.isEmpty()) windows = QStringLiteral("C:\\Windows");
  QString interpreter = windows;
  // Builds the full path under the Windows folder, ending in System32, WindowsPowerShell, v1.0 and
  // powershell.exe, so the choice does not depend on the search path.
  for (const char* part : {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"}) {
    interpreter = handoff::inFolder(interpreter, QString::fromLatin1(part));
  }
  // The command reads the script's path from VANTOR_UPDATE_SCRIPT, so that variable must be in the
  // child's environment. A path with spaces or quotes thus needs no escaping, and all output
  // streams are discarded.
  const QStringList arguments{
      QStringLiteral("-NoProfile"),
      QStringLiteral("-NonInteractive"),
      QStringLiteral("-WindowStyle"),
      QStringLiteral("Hidden"),
      QStringLiteral("-Command"),
      QStringLiteral("& ([scriptblock]::Create([System.IO.File]::ReadAllText($env:VANTOR_UPDATE_SCRIPT))) *> $null")};
  handoff::PortableSwapStart start{std::move(package),
                                   target.workDirectory,
                                   PortableZipLayout::kWindowsExecutable,
                                   m_copy.executablePath,
                                   m_copy.processId,
                                   env,
                                   kScriptName,
                                   portableScript(),
                                   interpreter,
                                   arguments,
                                   m_lifetime.token(),
                                   kPollInterval,
                                   kScriptStartLimit};
  // Named first: g++ 12 destroys an aggregate built inside co_await twice.
  handoff::SwapServices services{m_clock, m_files, m_launcher, m_appQuit, m_handoffFolders};
  co_return co_await handoff::startPortableSwap(std::move(start), std::move(services));
}

QCoro::Task<std::function<void()>> WindowsUpdateInstaller::holdPackage(MethodChannel guard, QString path) {
  QCoro::Task<Value> holding = callChannel(guard, bridge::guard::kHoldUpdate, textValue(path));
  const Value token = co_await std::move(holding);
  // A null token is the host's refusal; the exception reaches the caller when it awaits the task.
  if (token.isNull()) throw StateError("Update file is in use");
  // Captures copies, so the callback works after this coroutine has ended. It must be called to
  // release the package: destroying it sends nothing, and each call sends another release.
  co_return [guard, token] { sendHoldRelease(guard, token); };
}

}  // namespace vantor
