#include "platform/desktop/linux_update_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <string_view>
#include <vector>

#include "base/async/run_heavy.h"
#include "core/update/update_file_system.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/windows/update_handoff.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor {
namespace {

const QString kSwapScriptName = QStringLiteral("portable-update.sh");
const QString kSwapLockName = QStringLiteral("portable-update.lock");
const QString kShell = QStringLiteral("/bin/sh");
const QString kUnzip = QStringLiteral("unzip");
// Where /bin/sh looks for programs when PATH is unset.
const QString kShellDefaultPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

// The script unpacks with unzip, which a system may lack: without it the swap
// could only fail, whatever the user tried again.
std::optional<InstallFailed> unzipMissing(const QProcessEnvironment& environment) {
  const QString path = environment.contains(QStringLiteral("PATH")) ? environment.value(QStringLiteral("PATH"))
                                                                     : kShellDefaultPath;
  if (!QStandardPaths::findExecutable(kUnzip, path.split(u':', Qt::SkipEmptyParts)).isEmpty()) return std::nullopt;
  return InstallFailed{QStringLiteral("unzipMissing"), QStringLiteral("unzip not found in PATH ") + path};
}

// True while a swap script holds the work folder's lock.
bool swapRunning(const QString& lockPath) {
  const int fd = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// A swap that was stopped (or finished but was not cleared) left its backup
// or staging folder in `folder`.
bool swapLeftBehind(const QByteArray& folder) {
  DIR* dir = ::opendir(folder.constData());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name(entry->d_name);
    if (name.starts_with(".vantor-update-old-") || name.starts_with(".vantor-update-done-") ||
        name.starts_with(".vantor-update-new-")) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

}  // namespace

LinuxUpdateInstaller::RunningCopy LinuxUpdateInstaller::RunningCopy::current() {
  return RunningCopy{QCoreApplication::applicationFilePath(), QProcessEnvironment::systemEnvironment(),
                     QCoreApplication::applicationPid()};
}

LinuxUpdateInstaller::LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy,
                                           UpdateProcessLauncher& launcher, UpdateFileSystem& files)
    : m_appQuit(std::move(appQuit)), m_clock(clock), m_copy(std::move(copy)), m_launcher(launcher), m_files(files) {}

LinuxUpdateInstaller::LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy)
    : LinuxUpdateInstaller(std::move(appQuit), clock, std::move(copy), UpdateProcessLauncher::local(),
                           UpdateFileSystem::local()) {}

LinuxUpdateInstaller::~LinuxUpdateInstaller() { m_lifetime.end(); }

QString LinuxUpdateInstaller::workFolder(const QProcessEnvironment& environment) {
  return handoff::inFolder(xdgAppDirectories(environment).cache, QStringLiteral("update"));
}

UpdateTarget LinuxUpdateInstaller::currentTarget() const {
  try {
    const QString work = workFolder(m_copy.environment);
    if (auto why = handoff::untrustedWorkFolders(work)) {
      UpdateTarget fallback = UpdateTarget::fallback();
      fallback.description = *why;
      return fallback;
    }
    const QString folder = handoff::folderOf(m_copy.executablePath);
    return UpdateTarget{UpdateInstallKind::windowsPortable, false, {kPortableKey}, work, QStringLiteral(".zip"),
                        QStringLiteral("linux portable copy at ") + folder};
  } catch (...) {
    return UpdateTarget::fallback();
  }
}

QCoro::Task<UpdateTarget> LinuxUpdateInstaller::target() {
  const UpdateTarget target = currentTarget();
  // Asked once at start: the copies of earlier hand-offs go.
  QCoro::Task<void> sweeping =
      handoff::sweepHandoffs(handoff::HandoffSweep{target.workDirectory, m_handoffFolders}, kHeavyThreshold + 1);
  co_await std::move(sweeping);
  co_return target;
}

QCoro::Task<InstallPermission> LinuxUpdateInstaller::installPermission() { co_return InstallPermission::granted; }

QCoro::Task<InstallPermission> LinuxUpdateInstaller::requestInstallPermission() {
  co_return InstallPermission::granted;
}

void LinuxUpdateInstaller::setTexts(InstallerTexts) {}

QByteArray LinuxUpdateInstaller::portableScript() {
  QFile file(QStringLiteral(":/platform/desktop/portable-update.sh"));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LinuxUpdateInstaller::repairInterruptedSwap(const QString& folder, const QProcessEnvironment& environment) {
  if (!swapLeftBehind(QFile::encodeName(folder))) return;
  QByteArray script = portableScript();
  if (script.isEmpty()) return;
  QProcessEnvironment scriptEnv = environment;
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), folder);
  scriptEnv.remove(QStringLiteral("VANTOR_UPDATE_WORKDIR"));
  // The log and the lock go only into a work folder no one else can swap;
  // without one the repair runs unlogged.
  const QString work = workFolder(environment);
  if (QFileInfo(work).isDir() && !handoff::untrustedWorkFolders(work)) {
    scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work);
  }
  std::vector<QByteArray> variables;
  for (const QString& variable : scriptEnv.toStringList()) variables.push_back(QFile::encodeName(variable));
  std::vector<char*> envp;
  for (QByteArray& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The script is handed over as text: no file of it exists to be replaced.
  char shell[] = "/bin/sh";
  char command[] = "-c";
  char name[] = "portable-update.sh";
  char mode[] = "--repair";
  char* argv[] = {shell, command, script.data(), name, mode, nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, shell, nullptr, nullptr, argv, envp.data()) != 0) return;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void LinuxUpdateInstaller::repairInterruptedSwap(const QString& folder) {
  if (swapLeftBehind(QFile::encodeName(folder))) repairInterruptedSwap(folder, QProcessEnvironment::systemEnvironment());
}

QCoro::Task<InstallOutcome> LinuxUpdateInstaller::install(VerifiedPackage package) {
  const UpdateTarget target = currentTarget();
  if (target.kind == UpdateInstallKind::unsupported) {
    co_return InstallFailed{QStringLiteral("unsupported"), target.description};
  }
  if (package.key != kPortableKey) {
    co_return InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("portable copy got ") + package.key};
  }
  if (auto missing = unzipMissing(m_copy.environment)) co_return *std::move(missing);
  co_return co_await runPortableSwap(std::move(package), target);
}

QCoro::Task<InstallOutcome> LinuxUpdateInstaller::runPortableSwap(VerifiedPackage package, UpdateTarget target) {
  const QString work = target.workDirectory;
  // A running swap owns the hand-shake and result files: nothing of it is touched.
  if (swapRunning(handoff::inFolder(work, kSwapLockName))) {
    co_return handoff::launchFailed(QStringLiteral("another update is being installed"));
  }
  const QString script = handoff::inFolder(work, kSwapScriptName);
  handoff::PortableSwapStart start{std::move(package), work,        kMainExecutable,      m_copy.executablePath,
                                   m_copy.processId,   m_copy.environment, kSwapScriptName, portableScript(),
                                   kShell,             {script},    m_lifetime.token(),   kPollInterval,
                                   kScriptStartLimit};
  co_return co_await handoff::startPortableSwap(std::move(start), handoff::SwapServices{m_clock, m_files, m_launcher,
                                                                                        m_appQuit, m_handoffFolders});
}

}  // namespace vantor
