#include "host/os/linux/qt_detached_launcher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "base/process/child_environment.h"
#include "base/process/own_scheduling.h"

namespace vantor::os {

bool QtDetachedLauncher::Has(const std::string& program) {
  return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

bool QtDetachedLauncher::Start(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
  if (program.isEmpty()) return false;
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  QStringList environment;
  for (const std::string& entry : process::childEnvironment()) environment << QString::fromLocal8Bit(entry);
  bool started = false;
  process::AtOwnScheduling([&] {
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setEnvironment(environment);
    started = child.startDetached();
  });
  return started;
}

}  // namespace vantor::os
