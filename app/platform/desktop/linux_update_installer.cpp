#include "platform/desktop/linux_update_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/async/run_heavy.h"
#include "base/process/own_scheduling.h"
#include "core/update/update_file_system.h"
#include "platform/desktop/account_directory.h"
#include "platform/desktop/child_process_environment.h"
#include "platform/desktop/desktop_app_quit.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/windows/update_handoff.h"
#include "platform/windows/update_process_launcher.h"

namespace vantor {
namespace {

const QString kSwapScriptName = QStringLiteral("portable-update.sh");
const QString kSwapLogName = QStringLiteral("portable-update.log");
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

// True while a swap script holds the program folder's lock, whichever work
// folder it reports to.
bool swapRunning(const QString& programFolder) {
  const int fd = ::open(QFile::encodeName(programFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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

// One line in the swap script's log of `work` (a file of its own there, never
// through a link or into a pipe), else on stderr.
void logRepair(const QString& work, const QString& message) {
  const QByteArray line = (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz ")) + message)
                              .toUtf8();
  if (!work.isEmpty()) {
    const int fd = ::open(QFile::encodeName(handoff::inFolder(work, kSwapLogName)).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      const QByteArray bytes = line + "\r\n";
      const bool written = ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size();
      ::close(fd);
      if (written) return;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  std::fprintf(stderr, "portable-update: %s\n", line.constData());
}

// Waits for `pid` until `limit`; false when it still runs then. Without
// pidfd_open (kernels before 5.3) it waits as long as `pid` runs.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int ready = 0;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd watch{pidfd, POLLIN, 0};
      ready = ::poll(&watch, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    ::close(pidfd);
    if (ready == 0) return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

// A folder that keeps the update out, and why (one line for the log and
// failure details).
struct FolderVerdict {
  QString folder;
  QString description;
};

// The program folder and every folder above it, up to the root, judged by the
// one rule the swap script relies on: another user who owns one of them or
// may write it (folderWriters: its mode and ACL, groups by number) could put a
// file of theirs at a name between two moves, plant or swap what an
// interrupted swap left there, or put another folder in its place. The program
// folder must be the user's or root's and closed to others, sticky or not;
// every folder above it the user's or root's, and closed to others or sticky,
// as the folders above the work folder are. Root may own them: who can act as
// root can do anything as the user already. The script re-checks what was
// judged (ProgramFolderJudgement::judged) and never judges by itself, so its
// verdict cannot differ from this one, whatever tools the system lacks.
struct ProgramFolderJudgement {
  std::optional<FolderVerdict> refusal;
  QString why;     // the refusal as a repair's log says it
  QString judged;  // the script's VANTOR_UPDATE_FOLDERS
};

// One folder as stat prints it for the script: "%d:%i:%u:%g:%a".
QString folderWord(const struct stat& entry) {
  return QString::number(static_cast<quint64>(entry.st_dev)) + u':' + QString::number(static_cast<quint64>(entry.st_ino)) +
         u':' + QString::number(entry.st_uid) + u':' + QString::number(entry.st_gid) + u':' +
         QString::number(entry.st_mode & 07777, 8);
}

ProgramFolderJudgement judgeProgramFolder(const QString& folder, const AccountDirectory& accounts) {
  ProgramFolderJudgement out;
  const auto refuse = [&out](const QString& at, bool program, const QString& why) {
    out.refusal = FolderVerdict{at, program ? QStringLiteral("program folder ") + at + why
                                            : QStringLiteral("folder ") + at + QStringLiteral(" above the program folder") + why};
    out.why = program ? QStringLiteral("program folder") + why : QStringLiteral("folder ") + at + QStringLiteral(" above it") + why;
    return out;
  };
  char* resolved = ::realpath(QFile::encodeName(folder).constData(), nullptr);
  if (resolved == nullptr) return refuse(folder, true, QStringLiteral(" cannot be read"));
  QString path = QFile::decodeName(resolved);
  ::free(resolved);
  // From the program folder up to the root; judged from the root down, so the
  // highest folder others may change is named.
  QStringList chain{path};
  while (path != u'/') {
    const qsizetype cut = path.lastIndexOf(u'/');
    path = cut <= 0 ? QStringLiteral("/") : path.left(cut);
    chain.append(path);
  }
  const uid_t user = ::geteuid();
  QStringList words;
  for (qsizetype i = chain.size() - 1; i >= 0; --i) {
    const bool program = i == 0;
    const QString& at = chain[i];
    const QByteArray native = QFile::encodeName(at);
    struct stat entry {};
    if (::stat(native.constData(), &entry) != 0 || !S_ISDIR(entry.st_mode)) {
      return refuse(at, program, QStringLiteral(" cannot be read"));
    }
    if (entry.st_uid != user && entry.st_uid != 0) return refuse(at, program, QStringLiteral(" belongs to another user"));
    const FolderWriters writers = folderWriters(native, entry, accounts, user);
    if (writers == FolderWriters::unreadable) return refuse(at, program, QStringLiteral(" cannot be read"));
    if (writers == FolderWriters::others && (program || (entry.st_mode & S_ISVTX) == 0)) {
      return refuse(at, program, QStringLiteral(" can be written by other users"));
    }
    words.prepend(folderWord(entry));
  }
  out.judged = words.join(u' ');
  return out;
}

// What keeps updates off, if anything: the work folder, else the program
// folder or one above it; otherwise what the script re-checks. Lists accounts
// when a folder is group-writable: run off the loop.
struct FolderQuestion {
  QString work;
  QString program;
  const AccountDirectory* accounts = nullptr;
};
ProgramFolderJudgement judgeFolders(const FolderQuestion& question) {
  if (auto refusal = handoff::workFolderRefusal(question.work, question.accounts)) {
    ProgramFolderJudgement out;
    out.refusal = FolderVerdict{refusal->folder, refusal->description};
    return out;
  }
  return judgeProgramFolder(question.program, *question.accounts);
}

}  // namespace

LinuxUpdateInstaller::RunningCopy LinuxUpdateInstaller::RunningCopy::current() {
  return RunningCopy{QCoreApplication::applicationFilePath(), childProcessEnvironment(),
                     QCoreApplication::applicationPid()};
}

LinuxUpdateInstaller::LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy,
                                           UpdateProcessLauncher& launcher, UpdateFileSystem& files,
                                           const AccountDirectory& accounts)
    : m_appQuit(std::move(appQuit)),
      m_clock(clock),
      m_copy(std::move(copy)),
      m_launcher(launcher),
      m_files(files),
      m_accounts(accounts) {}

LinuxUpdateInstaller::LinuxUpdateInstaller(std::shared_ptr<DesktopAppQuit> appQuit, Clock& clock, RunningCopy copy)
    : LinuxUpdateInstaller(std::move(appQuit), clock, std::move(copy), UpdateProcessLauncher::local(),
                           UpdateFileSystem::local(), AccountDirectory::system()) {}

LinuxUpdateInstaller::~LinuxUpdateInstaller() { m_lifetime.end(); }

QString LinuxUpdateInstaller::workFolder(const QProcessEnvironment& environment) {
  return handoff::inFolder(xdgAppDirectories(environment).cache, QStringLiteral("update"));
}

QCoro::Task<LinuxUpdateInstaller::JudgedTarget> LinuxUpdateInstaller::currentTarget() {
  const LifetimeToken life = m_lifetime.token();
  const QString work = workFolder(m_copy.environment);
  const QString folder = handoff::folderOf(m_copy.executablePath);
  ProgramFolderJudgement judgement;
  try {
    QCoro::Task<ProgramFolderJudgement> judging =
        runHeavy(&judgeFolders, FolderQuestion{work, folder, &m_accounts}, kHeavyThreshold + 1);
    judgement = co_await std::move(judging);
  } catch (...) {
    co_return JudgedTarget{UpdateTarget::fallback(), QString()};
  }
  if (life.expired()) co_return JudgedTarget{UpdateTarget::fallback(), QString()};
  if (judgement.refusal) {
    UpdateTarget fallback = UpdateTarget::fallback();
    fallback.description = judgement.refusal->description;
    fallback.refusedFolder = judgement.refusal->folder;
    co_return JudgedTarget{fallback, QString()};
  }
  const QString result = handoff::swapResult(m_files, work);
  co_return JudgedTarget{UpdateTarget{UpdateInstallKind::windowsPortable, false, {kPortableKey}, work,
                                      QStringLiteral(".zip"), QStringLiteral("linux portable copy at ") + folder,
                                      QString(), handoff::swapOutcome(result, folder, result)},
                         judgement.judged};
}

QCoro::Task<UpdateTarget> LinuxUpdateInstaller::target() {
  const LifetimeToken life = m_lifetime.token();
  const JudgedTarget judged = co_await currentTarget();
  const UpdateTarget& target = judged.target;
  if (life.expired()) co_return target;
  // Asked once at start: the copies of earlier hand-offs go.
  QCoro::Task<void> sweeping =
      handoff::sweepHandoffs(handoff::HandoffSweep{target.workDirectory, m_handoffFolders, &m_accounts});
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

std::optional<QString> LinuxUpdateInstaller::judgedFolders(const QString& folder, const AccountDirectory& accounts) {
  ProgramFolderJudgement judgement = judgeProgramFolder(folder, accounts);
  if (judgement.refusal) return std::nullopt;
  return std::move(judgement.judged);
}

void LinuxUpdateInstaller::repairInterruptedSwap(const QString& folder, const QProcessEnvironment& environment,
                                                 std::chrono::milliseconds limit, const AccountDirectory& accounts) {
  if (!swapLeftBehind(QFile::encodeName(folder))) return;
  QByteArray script = portableScript();
  if (script.isEmpty()) return;
  QProcessEnvironment scriptEnv = environment;
  scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_APPDIR"), folder);
  scriptEnv.remove(QStringLiteral("VANTOR_UPDATE_WORKDIR"));
  // The log goes only into a work folder no one else can swap; without one
  // the repair writes to stderr. The program folder is locked either way.
  QString work = workFolder(environment);
  if (QFileInfo(work).isDir() && !handoff::untrustedWorkFolders(work, &accounts)) {
    scriptEnv.insert(QStringLiteral("VANTOR_UPDATE_WORKDIR"), work);
  } else {
    work.clear();
  }
  // What another user may change is not ours to put back; the script acts
  // only on the folders judged here.
  const ProgramFolderJudgement judgement = judgeProgramFolder(folder, accounts);
  if (judgement.refusal) {
    logRepair(work, QStringLiteral("left alone (") + judgement.why + QStringLiteral("): ") + folder);
    return;
  }
  scriptEnv.insert(kFoldersVariable, judgement.judged);
  std::vector<std::string> variables = environmentBlock(scriptEnv);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  // The script is handed over as text: no file of it exists to be replaced.
  char shell[] = "/bin/sh";
  char command[] = "-c";
  char name[] = "portable-update.sh";
  char mode[] = "--repair";
  char* argv[] = {shell, command, script.data(), name, mode, nullptr};
  // A group of its own, so that a repair over its limit ends with all it started.
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  int spawned = 0;
  process::AtOwnScheduling([&] { spawned = ::posix_spawn(&pid, shell, nullptr, &attributes, argv, envp.data()); });
  ::posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    logRepair(work, QStringLiteral("could not start the repair of ") + folder + QStringLiteral(": ") +
                        QString::fromLocal8Bit(std::strerror(spawned)));
    return;
  }
  if (endsWithin(pid, limit)) return;
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  logRepair(work, QStringLiteral("the repair of ") + folder + QStringLiteral(" did not end within ") +
                      QString::number(limit.count() / 1000.0) + QStringLiteral(" s and was stopped; the program starts as the folder is"));
}

void LinuxUpdateInstaller::repairInterruptedSwap(const QString& folder) {
  if (swapLeftBehind(QFile::encodeName(folder))) repairInterruptedSwap(folder, childProcessEnvironment());
}

void LinuxUpdateInstaller::repairOwnFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  repairInterruptedSwap(QFile::decodeName(QByteArray::fromStdString(program.parent_path().native())));
}

QCoro::Task<InstallOutcome> LinuxUpdateInstaller::install(VerifiedPackage package) {
  const LifetimeToken life = m_lifetime.token();
  JudgedTarget judged = co_await currentTarget();
  const UpdateTarget& target = judged.target;
  if (life.expired()) co_return handoff::launchFailed(QStringLiteral("installer closed"));
  if (!target.refusedFolder.isEmpty()) {
    co_return InstallFailed{QStringLiteral("unsafeFolder"), target.description, target.refusedFolder};
  }
  if (target.kind == UpdateInstallKind::unsupported) {
    co_return InstallFailed{QStringLiteral("unsupported"), target.description};
  }
  if (package.key != kPortableKey) {
    co_return InstallFailed{QStringLiteral("packageMismatch"), QStringLiteral("portable copy got ") + package.key};
  }
  if (auto missing = unzipMissing(m_copy.environment)) co_return *std::move(missing);
  co_return co_await runPortableSwap(std::move(package), std::move(judged));
}

QCoro::Task<InstallOutcome> LinuxUpdateInstaller::runPortableSwap(VerifiedPackage package, JudgedTarget judged) {
  const QString work = judged.target.workDirectory;
  // A running swap owns the hand-shake and result files: nothing of it is touched.
  if (swapRunning(handoff::folderOf(m_copy.executablePath))) {
    co_return handoff::launchFailed(QStringLiteral("another update is being installed"));
  }
  const QString script = handoff::inFolder(work, kSwapScriptName);
  // The script swaps only folders still as they were judged.
  QProcessEnvironment environment = m_copy.environment;
  environment.insert(kFoldersVariable, judged.folders);
  handoff::PortableSwapStart start{std::move(package), work,        kMainExecutable,      m_copy.executablePath,
                                   m_copy.processId,   environment, kSwapScriptName,      portableScript(),
                                   kShell,             {script},    m_lifetime.token(),   kPollInterval,
                                   kScriptStartLimit};
  // Named first: g++ 12 destroys an aggregate built inside co_await twice.
  handoff::SwapServices services{m_clock, m_files, m_launcher, m_appQuit, m_handoffFolders, &m_accounts};
  co_return co_await handoff::startPortableSwap(std::move(start), std::move(services));
}

}  // namespace vantor
