#include "core/files/durable_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

#include "core/files/file_system_exception.h"

namespace vantor {

namespace {

constexpr QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

[[noreturn]] void fail(const QString& what, const QString& path, const QString& osMessage) {
  throw FileSystemException(what, path, osMessage);
}

void flushToDisk(QFile& file, const QString& path) {
  if (!file.flush()) fail(QStringLiteral("Cannot flush file"), path, file.errorString());
#ifdef Q_OS_UNIX
  if (::fsync(file.handle()) != 0) fail(QStringLiteral("Cannot flush file"), path, QString::fromLocal8Bit(std::strerror(errno)));
#endif
}

void writeAll(QFile& file, const QByteArray& bytes, const QString& path) {
  if (file.write(bytes) != bytes.size()) fail(QStringLiteral("Cannot write file"), path, file.errorString());
  flushToDisk(file, path);
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  const QString temporary = temporaryPathFor(path);
  try {
    {
      // A leftover would keep its old permissions.
      QFile::remove(temporary);
      QFile file(temporary);
      if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kUserOnly)) {
        fail(QStringLiteral("Cannot open file"), temporary, file.errorString());
      }
      writeAll(file, bytes, temporary);
    }
    std::error_code error;
    std::filesystem::rename(temporary.toStdString(), path.toStdString(), error);
    if (error) fail(QStringLiteral("Cannot rename file"), temporary, QString::fromLocal8Bit(error.message()));
  } catch (...) {
    QFile::remove(temporary);
    throw;
  }
}

void appendToFileDurably(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append, kUserOnly)) {
    fail(QStringLiteral("Cannot open file"), path, file.errorString());
  }
  writeAll(file, bytes, path);
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX)
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Some file systems cannot do it in one step; fall through to check-then-rename.
  if (errno != EINVAL && errno != ENOSYS) {
    fail(QStringLiteral("Cannot rename file"), from, QString::fromLocal8Bit(std::strerror(errno)));
  }
#endif
  if (QFile::exists(to)) return false;
  std::error_code error;
  std::filesystem::rename(source.toStdString(), target.toStdString(), error);
  if (error) fail(QStringLiteral("Cannot rename file"), from, QString::fromLocal8Bit(error.message()));
  return true;
}

}  // namespace vantor
