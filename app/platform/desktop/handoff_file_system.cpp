/*
 * Does the hand-off's file work with POSIX calls and Qt's path encoding. Failed creating, copying
 * and removing throw HandoffFileError, built from errno, whereas the two queries just answer
 * false. copy sends its data through the virtual writeChunk, so a subclass can make a copy fail
 * midway and exercise the clean-up.
 */
#include "platform/desktop/handoff_file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"
#include "core/files/windows_error_code.h"

namespace vantor {

namespace {

// Call it directly after the failed system call, before anything else can change errno.
[[noreturn]] void failWithErrno() { throw HandoffFileError::fromErrno(errno); }

void writeAll(int fd, const char* data, ssize_t size) {
  if (const int error = files::WriteAll(fd, data, static_cast<std::size_t>(size)); error != 0) {
    throw HandoffFileError::fromErrno(error);
  }
}

}  // namespace

// The last initializer reads m_osMessage, not the moved-from parameter, so m_osMessage must stay
// declared before m_what.
HandoffFileError::HandoffFileError(std::optional<int> windowsError, QString osMessage)
    : m_windowsError(windowsError), m_osMessage(std::move(osMessage)), m_what(m_osMessage.toStdString()) {}

HandoffFileError HandoffFileError::fromErrno(int error) {
  return HandoffFileError(windowsErrorFromErrno(error), QString::fromLocal8Bit(std::strerror(error)));
}

bool HandoffFileSystem::exists(const QString& path) {
  struct stat info {};
  // Any lstat failure reads as absent, not only a missing name.
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Unlike exists, this follows links: a link to a regular file counts as a file.
bool HandoffFileSystem::isFile(const QString& path) { return QFileInfo(path).isFile(); }

void HandoffFileSystem::createFolder(const QString& path) {
  if (QFileInfo(path).isDir()) return;
  const QString parent = QFileInfo(path).absolutePath();
  if (parent != path) createFolder(parent);
  // EEXIST is accepted because someone else may create the folder after the check above. For
  // /a/b/c with only /a present, the recursion makes b, then c.
  if (::mkdir(QFile::encodeName(path).constData(), 0755) != 0 && errno != EEXIST) failWithErrno();
}

void HandoffFileSystem::copy(const QString& from, const QString& to) {
  // Our own export, a regular file: a link, FIFO or device put in its place
  // is refused, never followed or waited on.
  const files::PlainOpen opened =
      files::OpenPlainFile(QFile::encodeName(from).toStdString(), std::numeric_limits<std::uint64_t>::max());
  if (opened.fd < 0) {
    throw HandoffFileError::fromErrno(opened.refusal == files::FileRefusal::Symlink ? ELOOP
                                      : opened.refusal == files::FileRefusal::NotRegular ? EINVAL
                                                                                         : opened.error);
  }
  files::UniqueFd source(opened.fd);
  const QByteArray targetName = QFile::encodeName(to);
  // O_EXCL refuses a name already taken, even by a link. This open stays outside the try block:
  // the clean-up there would otherwise delete a file that this copy did not create.
  files::UniqueFd target(::open(targetName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (target.get() < 0) failWithErrno();
  try {
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
      if (n < 0) {
        // A signal interrupted the read before any data came, so it is simply repeated.
        if (errno == EINTR) continue;
        failWithErrno();
      }
      if (n == 0) break;
      writeChunk(target.get(), buffer.data(), n);
    }
    if (::fsync(target.get()) != 0) failWithErrno();
    // Closed explicitly, since a write error may surface only here and must still remove the
    // target.
    if (const int error = target.close(); error != 0) throw HandoffFileError::fromErrno(error);
  } catch (...) {
    // A half file in Downloads would pass for a good export.
    ::unlink(targetName.constData());
    throw;
  }
}

void HandoffFileSystem::writeChunk(int fd, const char* data, qint64 size) { writeAll(fd, data, static_cast<ssize_t>(size)); }

void HandoffFileSystem::remove(const QString& path) {
  // Removes a link itself, not what it points to; a missing name is an error.
  if (::unlink(QFile::encodeName(path).constData()) != 0) failWithErrno();
}

}  // namespace vantor
