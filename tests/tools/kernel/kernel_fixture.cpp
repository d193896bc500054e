#include "kernel_fixture.h"
#include "support/test_paths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

namespace vantor::test {

QList<QByteArray> CoreResult::lines() const {
  QList<QByteArray> result;
  for (const QByteArray& line : out.split('\n')) {
    if (!line.trimmed().isEmpty()) result << line.trimmed();
  }
  return result;
}

nlohmann::ordered_json CoreResult::json() const {
  return nlohmann::ordered_json::parse(out.toStdString(), nullptr, false);
}

QString corePath() { return (vantor::test::testBinDir() + QStringLiteral("/vantor-core")); }

CoreResult runCore(const QStringList& args, const QByteArray& input, const QMap<QString, QString>& env,
                   int limitMs) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
  process.setProcessEnvironment(environment);
  QElapsedTimer clock;
  clock.start();
  process.start(corePath(), args);
  CoreResult r;
  if (!process.waitForStarted(5000)) return r;
  process.write(input);
  process.closeWriteChannel();

  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  limit.start(limitMs);
  if (process.state() != QProcess::NotRunning) loop.exec();

  r.finished = process.state() == QProcess::NotRunning;
  if (!r.finished) {
    process.kill();
    process.waitForFinished(2000);
  }
  r.elapsedMs = clock.elapsed();
  r.crashed = process.exitStatus() == QProcess::CrashExit;
  r.exitCode = process.exitCode();
  r.out = process.readAllStandardOutput();
  r.err = process.readAllStandardError();
  return r;
}

}  // namespace vantor::test
