#include "kernel_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include "support/event_loop.h"
#include "support/test_paths.h"

namespace vantor::test {

namespace {

QCoro::Task<std::optional<QString>> answer(std::optional<QString> path) { co_return path; }

}  // namespace

QString standInKernel() { return (vantor::test::testBinDir() + QStringLiteral("/vantor-core")); }

CoreCli::KernelLocator fixedLocator(std::optional<QString> path) {
  return [path] { return answer(path); };
}

QString writeScriptKernel(const QString& folder, const QString& name, const QByteArray& body) {
  const QString path = QDir(folder).filePath(name);
  QFile file(path);
  // If the open fails, the path is still returned, with no new script behind it.
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write("#!/bin/sh\n" + body + "\n");
    file.close();
    // Set after the close, since Linux refuses to execute a file still open for writing.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return path;
}

ScopedEnv::ScopedEnv(const EnvValues& values) {
  for (const auto& [name, value] : values) {
    const QByteArray key(name);
    // Saved before the overwrite; nullopt keeps "was unset" apart from "was empty".
    m_saved.emplace_back(key, qEnvironmentVariableIsSet(name) ? std::optional<QByteArray>(qgetenv(name))
                                                              : std::nullopt);
    qputenv(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  // Backwards, for names listed twice: A unset, then set to 1 and 2, saves nullopt and 1; undoing
  // 1 first leaves A unset.
  for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
    if (it->second) {
      qputenv(it->first.constData(), *it->second);
    } else {
      qunsetenv(it->first.constData());
    }
  }
}

QList<qint64> childKernelPids() {
  QList<qint64> pids;
  const QString self = QString::number(::getpid());
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    if (!isPid) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    // A process can end between the listing and this open.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    // "pid (comm) state ppid ..."; comm may hold blanks, so split after ')'.
    const QString line = QString::fromUtf8(stat.readAll());
    const qsizetype open = line.indexOf(u'(');
    const qsizetype close = line.lastIndexOf(u')');
    if (open < 0 || close < open) continue;
    const QString comm = line.mid(open + 1, close - open - 1);
    // "42 (vantor-core) S 7 1" leaves "S", "7", "1", so index 1 is the parent's pid.
    const QStringList rest = line.mid(close + 2).split(u' ');
    if (rest.size() > 1 && rest.at(1) == self && comm == QLatin1String("vantor-core")) pids << pid;
  }
  return pids;
}

bool pumpUntil(const std::function<bool()>& done, int limitMs) { return spinUntil(done, limitMs); }

}  // namespace vantor::test
