#include "host/os/linux/qt_detached_launcher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "base/process/child_environment.h"

namespace vantor::os {

bool QtDetachedLauncher::Has(const std::string& program) {
  return !QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty();
}

bool QtDetachedLauncher::Start(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  const QString program = QStandardPaths::findExecutable(QString::fromStdString(command.front()));
  if (program.isEmpty()) return false;
  QProcess child;
  child.setProgram(program);
  QStringList arguments;
  for (std::size_t i = 1; i < command.size(); ++i) arguments << QString::fromStdString(command[i]);
  child.setArguments(arguments);
  QStringList environment;
  for (const std::string& entry : process::childEnvironment()) environment << QString::fromLocal8Bit(entry);
  child.setEnvironment(environment);
  return child.startDetached();
}

}  // namespace vantor::os
