/*
 * Replaces a file by way of a temporary one, so that a reader of the path finds either the old
 * content or the complete new one, or appends to a file in place. Both ways flush before
 * returning, and errors surface as FileSystemException with the path and a message.
 */
#include "core/storage/durable_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "core/storage/file_system_exception.h"

namespace vantor {

namespace {

// Applied when open creates the file; appending to an existing one leaves its permissions alone.
constexpr QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

[[noreturn]] void fail(const QString& what, const QString& path, const QString& osMessage) {
  throw FileSystemException(what, path, osMessage);
}

void flushToDisk(QFile& file, const QString& path) {
  // This only hands Qt's buffer to the system; fsync below then asks the system to push it to the
  // disk.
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
    // The block above has closed the file by now. Unlike QFile::rename, this call replaces an
    // existing target.
    std::filesystem::rename(temporary.toStdString(), path.toStdString(), error);
    if (error) fail(QStringLiteral("Cannot rename file"), temporary, QString::fromLocal8Bit(error.message()));
  } catch (...) {
    // Covers a failure at any step above, the rename included.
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

}  // namespace vantor
