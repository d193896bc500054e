// A portable copy's start as the client makes it: the repair of its own
// folder first, then a record of what the running process is. Tests copy it
// into a program folder as `vantor`, with its build appended to the file as a
// last line ("\nbuild old\n"), and read $STANDIN_RECORD/ran (written whole,
// by a rename):
//   build <the last line of the running file, read through /proc/self/exe>
//   file <the program file as the application sees it; empty once replaced>
#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <algorithm>

#include "platform/desktop/linux_update_installer.h"

namespace {

QByteArray ownBuild() {
  QFile self(QStringLiteral("/proc/self/exe"));
  if (!self.open(QIODevice::ReadOnly)) return QByteArray();
  const qint64 size = self.size();
  self.seek(std::max<qint64>(0, size - 64));
  const QByteArray tail = self.readAll();
  const qsizetype at = tail.lastIndexOf("\nbuild ");
  return at < 0 ? QByteArray() : tail.mid(at + 7).trimmed();
}

}  // namespace

int main(int argc, char** argv) {
  vantor::LinuxUpdateInstaller::repairOwnFolder();
  QCoreApplication app(argc, argv);
  const QByteArray folder = qgetenv("STANDIN_RECORD");
  if (folder.isEmpty()) return 2;
  const QByteArray record = "build " + ownBuild() + "\nfile " + QFile::encodeName(QCoreApplication::applicationFilePath()) + "\n";
  const QString temporary = QFile::decodeName(folder) + QStringLiteral("/ran.") + QString::number(::getpid());
  QFile out(temporary);
  if (!out.open(QIODevice::WriteOnly) || out.write(record) != record.size()) return 1;
  out.close();
  return ::rename(QFile::encodeName(temporary).constData(), (folder + "/ran").constData()) == 0 ? 0 : 1;
}
