/*
 * Works out the application's data, log and cache folders from the environment, and creates them
 * on request. The first step only builds paths; nothing touches the disk until
 * createAppDirectories is called with them.
 */
#include "platform/desktop/xdg_app_directories.h"

#include <QDir>
#include <QFileInfo>

namespace vantor {

namespace {

const QString kProduct = QStringLiteral("Vantor");

// With the variable unset and HOME=/home/u, ".cache" gives /home/u/.cache. An empty or relative
// HOME gives way to QDir::homePath().
QString baseFolder(const QProcessEnvironment& env, const QString& variable, const QString& underHome) {
  const QString value = env.value(variable);
  // The XDG rules ignore relative paths.
  if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
  const QString envHome = env.value(QStringLiteral("HOME"));
  const QString home = QDir::isAbsolutePath(envHome) ? envHome : QDir::homePath();
  return QDir::cleanPath(home + u'/' + underHome);
}

}  // namespace

AppDirectories xdgAppDirectories(const QProcessEnvironment& environment) {
  const QString data = baseFolder(environment, QStringLiteral("XDG_DATA_HOME"), QStringLiteral(".local/share"));
  const QString state = baseFolder(environment, QStringLiteral("XDG_STATE_HOME"), QStringLiteral(".local/state"));
  const QString cache = baseFolder(environment, QStringLiteral("XDG_CACHE_HOME"), QStringLiteral(".cache"));
  return AppDirectories{data + u'/' + kProduct, state + u'/' + kProduct + QStringLiteral("/logs"),
                        cache + u'/' + kProduct};
}

bool createAppDirectories(const AppDirectories& directories) {
  for (const QString& folder : {directories.support, directories.logs, directories.cache}) {
    // A folder that already exists keeps the permissions it has.
    if (QFileInfo(folder).isDir()) continue;
    // Stops at the first failure; folders made before it stay.
    if (!QDir().mkpath(folder)) return false;
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  return true;
}

}  // namespace vantor
