#include "host/os/linux/qt_detached_launcher.h"

#include <QProcess>
#include <QProcessEnvironment>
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
  // Built from the system's own environment, which keeps every entry's bytes
  // (text rebuilt from them would turn bytes that are not UTF-8 into U+FFFD).
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const std::string& name : process::namesForThisProcessOnly()) environment.remove(QString::fromStdString(name));
  bool started = false;
  process::AtOwnScheduling([&] {
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setProcessEnvironment(environment);
    started = child.startDetached();
  });
  return started;
}

}  // namespace vantor::os
