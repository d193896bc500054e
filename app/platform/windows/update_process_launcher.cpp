/*
 * Starts a child process with posix_spawn and hands back an object that polls or kills it by pid.
 * start() turns the request into C arrays, sets the child's descriptors, folder, signals and
 * session, and throws when the spawn fails. The session makes the child the leader of its own
 * group, which terminate() relies on to reach its descendants there. exitCode() and terminate()
 * both go through reap(), which keeps the first result it learns.
 */
#include "platform/windows/update_process_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/process/own_scheduling.h"
#include "core/files/windows_error_code.h"
#include "platform/desktop/child_process_environment.h"

namespace vantor {
namespace {

class SpawnedProcess final : public UpdateProcess {
 public:
  explicit SpawnedProcess(pid_t pid) : m_pid(pid) {}

  qint64 pid() const override { return m_pid; }

  std::optional<int> exitCode() override {
    reap(WNOHANG);
    return m_exitCode;
  }

  void terminate() override {
    // A collected pid can be given to another process, so nothing is signalled once an exit code
    // is stored.
    if (reap(WNOHANG)) return;
    // The process leads its own group: the group goes with it.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    reap(0);
  }

 private:
  // True once the child has ended. With WNOHANG a running child makes waitpid return 0, which
  // matches neither branch and leaves the code empty; with 0 the call blocks. The result is stored
  // because a child can be collected only once. An exit with 3 stores 3, an end by SIGKILL stores
  // -1.
  bool reap(int options) {
    if (m_exitCode) return true;
    int status = 0;
    pid_t got = 0;
    do {
      got = ::waitpid(m_pid, &status, options);
    } while (got < 0 && errno == EINTR);
    if (got == m_pid) {
      m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (got < 0) {
      m_exitCode = -1;  // reaped elsewhere: the code is lost
    }
    return m_exitCode.has_value();
  }

  const pid_t m_pid;
  std::optional<int> m_exitCode;
};

class SpawnLauncher final : public UpdateProcessLauncher {
 public:
  std::unique_ptr<UpdateProcess> start(const UpdateProcessStart& request) override {
    const QByteArray program = QFile::encodeName(request.program);
    std::vector<QByteArray> arguments{program};
    for (const QString& argument : request.arguments) arguments.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // envp points into these strings, and a short one holds its characters inside the object, so
    // the vector must not change before the spawn.
    std::vector<std::string> environment = environmentBlock(request.environment);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const QByteArray folder = QFile::encodeName(request.workingDirectory);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!folder.isEmpty()) posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would otherwise carry over into the started program.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    int error = 0;
    // posix_spawn returns its error number instead of setting errno.
    process::AtOwnScheduling(
        [&] { error = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data()); });
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
      throw UpdateProcessStartError(QString::fromLocal8Bit(std::strerror(error)),
                                    windowsErrorFromErrno(error).value_or(0));
    }
    return std::make_unique<SpawnedProcess>(pid);
  }
};

}  // namespace

// m_what comes last because description() reads the other two members.
UpdateProcessStartError::UpdateProcessStartError(QString message, int code)
    : m_message(std::move(message)), m_code(code), m_what(description().toStdString()) {}

QString UpdateProcessStartError::description() const {
  return m_message + QStringLiteral(" (") + QString::number(m_code) + u')';
}

UpdateProcessLauncher& UpdateProcessLauncher::local() {
  static SpawnLauncher launcher;
  return launcher;
}

}  // namespace vantor
