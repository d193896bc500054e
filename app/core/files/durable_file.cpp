/*
 * Replaces, appends to, renames and reads files for callers that need to know how the disk took
 * it. A replacing write creates a temporary file beside the target, fills and flushes it, renames
 * it over the target and then flushes the folder, in that order. The sweep later recognises
 * leftovers of such writes by name alone, so the code that builds the name and the pattern that
 * parses it must change together. Failed writes and renames surface as FileSystemException, while
 * the bounded read reports its failures in the returned value.
 */
#include "core/files/durable_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/files/plain_file.h"
#include "base/files/unique_fd.h"
#include "core/files/file_system_exception.h"

namespace vantor {

namespace {

constexpr QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// The mode requested at creation, from which the system takes the umask: 0666 under a umask of 022
// ends up as 0644.
constexpr QFileDevice::Permissions kUsual = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
constexpr int kNameAttempts = 16;
// 86,400,000 ms. Age is the fallback for leftovers whose process id cannot show that the writer
// has ended.
constexpr qint64 kStaleAfterMs = 24LL * 60 * 60 * 1000;

[[noreturn]] void fail(const QString& what, const QString& path, const QString& osMessage) {
  throw FileSystemException(what, path, osMessage);
}

QString errnoMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Two stages: flush() hands QFile's own buffer to the kernel, then fsync() pushes the kernel's
// pages to the device. fsync() alone would miss bytes still held in the QFile. Off Unix only the
// first stage runs.
void flushToDisk(QFile& file, const QString& path) {
  if (!file.flush()) fail(QStringLiteral("Cannot flush file"), path, file.errorString());
#ifdef Q_OS_UNIX
  if (::fsync(file.handle()) != 0) fail(QStringLiteral("Cannot flush file"), path, errnoMessage(errno));
#endif
}

void writeAll(QFile& file, const QByteArray& bytes, const QString& path) {
  // A short write counts as a failure, and so does the -1 that QFile returns on error, since
  // neither equals the size.
  if (file.write(bytes) != bytes.size()) fail(QStringLiteral("Cannot write file"), path, file.errorString());
  flushToDisk(file, path);
}

// The rename itself is only durable once the folder's entry is on disk.
void flushFolder(const QString& path) {
#ifdef Q_OS_UNIX
  // fsync() on a folder needs a descriptor, which QFile cannot supply because it does not open
  // folders.
  const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Best effort: the rename has already happened, so throwing here would report a failed write
  // although the path holds the new content.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#else
  Q_UNUSED(path);
#endif
}

// Only the file name, without its folder, because the sweep compares it with
// QFileInfo::fileName().
QString temporaryPrefixFor(const QString& path) { return QFileInfo(path).fileName() + QStringLiteral(".tmp-"); }

// For "a.json" in process 4211 this gives "a.json.tmp-4211-" and a random hexadecimal number.
// Staying in the target's folder keeps the later rename within one folder, and the decimal process
// id is what the sweep reads back.
QString freshTemporaryPath(const QString& path) {
  const QString suffix = QString::number(QCoreApplication::applicationPid()) + u'-' +
                         QString::number(QRandomGenerator::global()->generate64(), 16);
  return path + QStringLiteral(".tmp-") + suffix;
}

bool somethingAt(const QString& path) {
  const QFileInfo info(path);
  // exists() follows links and is false for a link to nothing, so isSymLink() is needed to see
  // that the name is taken.
  return info.exists() || info.isSymLink();
}

bool processIsGone(qint64 pid) {
#ifdef Q_OS_UNIX
  // kill() gives zero and negative ids a special meaning (process groups), so they must not reach
  // it. toLongLong() returns 0 for digits that overflow, which lands here too.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return true;
  // Signal 0 delivers nothing and only checks the target. ESRCH alone proves that the process is
  // gone; EPERM means it runs under another user.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
#else
  Q_UNUSED(pid);
  // Without a way to ask, the process counts as running, which leaves age as the sweep's only
  // ground for deletion.
  return false;
#endif
}

}  // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes, NewFileAccess access) {
  const QFileDevice::Permissions permissions = access == NewFileAccess::userOnly ? kUserOnly : kUsual;
  QString temporary;
  QFile file;
  // Has no end condition of its own: it leaves through the break or through fail(). Only a name
  // that is really taken earns another try, so a missing folder or a lack of rights fails on the
  // first attempt. At attempt 15 the test 15 + 1 < 16 is false, so a sixteenth collision fails as
  // well.
  for (int attempt = 0;; ++attempt) {
    temporary = freshTemporaryPath(path);
    file.setFileName(temporary);
    // NewOnly refuses an existing file instead of truncating it, and passing the permissions here
    // means the file never exists with wider ones.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) break;
    // Taken by another writer: draw another name.
    if (attempt + 1 < kNameAttempts && somethingAt(temporary)) continue;
    fail(QStringLiteral("Cannot open file"), temporary, file.errorString());
  }
  try {
    writeAll(file, bytes, temporary);
    file.close();
    std::error_code error;
    // Unlike QFile::rename(), this replaces an existing target. The error_code overload reports a
    // failure without throwing, so it can leave as FileSystemException like the others.
    std::filesystem::rename(QFile::encodeName(temporary).toStdString(), QFile::encodeName(path).toStdString(), error);
    if (error) fail(QStringLiteral("Cannot rename file"), temporary, QString::fromLocal8Bit(error.message()));
  } catch (...) {
    // Catches everything, so that an exception of another kind, such as a failed allocation, also
    // removes the temporary file. Closing twice is harmless, and a failed removal is left to the
    // sweep.
    file.close();
    QFile::remove(temporary);
    throw;
  }
  // Stays outside the try block: after the rename the temporary name no longer exists, so there is
  // nothing to clean up.
  flushFolder(path);
}

void sweepStaleTemporaries(const QString& path) {
  const QFileInfo target(path);
  const QString prefix = temporaryPrefixFor(path);
  // Must match the whole remainder of the name, so "a.json.tmp-old" is kept. The group captures
  // the process id; lower-case hexadecimal is what QString::number() produces.
  static const QRegularExpression kSuffix(QStringLiteral("^([0-9]+)-[0-9a-f]+$"));
  const QDir folder = target.absoluteDir();
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const QFileInfoList entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    if (!entry.fileName().startsWith(prefix)) continue;
    const auto match = kSuffix.match(entry.fileName().mid(prefix.size()));
    if (!match.hasMatch()) continue;
    const bool old = now - entry.lastModified().toMSecsSinceEpoch() > kStaleAfterMs;
    // A two-hour-old file of a running process stays; after 25 hours it goes even then, because
    // the system may have given the id to an unrelated process. The result of the removal is
    // ignored.
    if (old || processIsGone(match.captured(1).toLongLong())) QFile::remove(entry.absoluteFilePath());
  }
}

qint64 appendToFileDurably(const QString& path, const QByteArray& bytes) {
  const files::PlainOpen opened = files::OpenPlainFileForAppend(QFile::encodeName(path).toStdString(), 0600);
  if (opened.fd < 0) {
    // An error of 0 means the file was refused without a system error, so the name of the refusal
    // stands in for the system's message.
    fail(QStringLiteral("Cannot open file"), path,
         opened.error != 0 ? errnoMessage(opened.error)
                           : QString::fromLatin1(files::FileRefusalName(opened.refusal).data()));
  }
  // Several lines below can throw and none closes the descriptor, so they rely on this owner to do
  // it.
  files::UniqueFd fd(opened.fd);
  if (const int error = files::WriteAll(fd.get(), bytes.constData(), static_cast<std::size_t>(bytes.size())); error != 0) {
    fail(QStringLiteral("Cannot write file"), path, errnoMessage(error));
  }
  // A throw from here on does not mean that nothing was appended: the bytes have already been
  // handed to the kernel.
  if (::fsync(fd.get()) != 0) fail(QStringLiteral("Cannot flush file"), path, errnoMessage(errno));
  struct stat st {};
  // Asks the descriptor rather than the path, so the size belongs to the file just written even if
  // the path was renamed meanwhile.
  if (::fstat(fd.get(), &st) != 0) fail(QStringLiteral("Cannot read file size"), path, errnoMessage(errno));
  return static_cast<qint64>(st.st_size);
}

bool renameWithoutReplacing(const QString& from, const QString& to) {
  const QByteArray source = QFile::encodeName(from);
  const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX)
  // The kernel checks and moves in one step, so no other process can create the target in between.
  if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // Some file systems cannot do it in one step; fall through to check-then-rename.
  if (errno != EINVAL && errno != ENOSYS) fail(QStringLiteral("Cannot rename file"), from, errnoMessage(errno));
#endif
  // Reached on other systems, and on Linux after EINVAL or ENOSYS. A link to nothing at the target
  // counts as taken.
  if (somethingAt(to)) return false;
  std::error_code error;
  std::filesystem::rename(source.toStdString(), target.toStdString(), error);
  if (error) fail(QStringLiteral("Cannot rename file"), from, QString::fromLocal8Bit(error.message()));
  return true;
}

RegularFileRead readRegularFile(const QString& path, qint64 maxBytes) {
  using Outcome = RegularFileRead::Outcome;
  RegularFileRead out;
  // Clears the bytes, so a file that fails midway never hands its partial content to the caller.
  const auto failed = [&out](Outcome outcome, const QString& message = QString()) {
    out.outcome = outcome;
    out.message = message;
    out.bytes.clear();
    return out;
  };
#ifdef Q_OS_UNIX
  const QByteArray name = QFile::encodeName(path);
  // Look before opening: opening a device or a FIFO can itself block or act.
  struct stat before {};
  // stat() follows links, so a link to a regular file is readable here. ENOTDIR means that a
  // parent in the path is not a folder, hence also "missing".
  if (::stat(name.constData(), &before) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return failed(Outcome::missing);
    return failed(Outcome::failed, errnoMessage(errno));
  }
  if (!S_ISREG(before.st_mode)) return failed(Outcome::notRegular);
  if (before.st_size > maxBytes) return failed(Outcome::tooLarge);

  // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the file's place, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return failed(Outcome::missing);
    return failed(Outcome::failed, errnoMessage(errno));
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Whatever was swapped in between the look and the open is judged again.
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return failed(Outcome::failed, errnoMessage(errno));
  if (!S_ISREG(opened.st_mode)) return failed(Outcome::notRegular);
  if (opened.st_size > maxBytes) return failed(Outcome::tooLarge);

  // One byte past the limit tells a file that grew while it was read.
  out.bytes.resize(static_cast<qsizetype>(std::min<qint64>(opened.st_size, maxBytes) + 1));
#ifdef MADV_HUGEPAGE
  // A file of tens of megabytes is read into huge pages where the system lends
  // them: faulting in small pages one by one costs more than the read.
  constexpr quintptr kHuge = quintptr(2) << 20;
  // Rounds the start up and the end down to 2 MiB, so that only whole huge pages inside the buffer
  // are advised. Data at 0x300010 with 0x900000 bytes gives 0x400000 to 0xC00000, 8 MiB.
  const auto first = (reinterpret_cast<quintptr>(out.bytes.data()) + kHuge - 1) & ~(kHuge - 1);
  const auto last = (reinterpret_cast<quintptr>(out.bytes.data()) + quintptr(out.bytes.size())) & ~(kHuge - 1);
  // A small buffer may hold no whole huge page, which leaves last at or below first. The result is
  // ignored because this is only advice, and it has to come before the reads touch the pages.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
  qsizetype filled = 0;
  for (;;) {
    // A full buffer does not prove the end of the file. One that reports size 0 but has content
    // starts with 1 byte and grows to 1 * 2 + 4096 = 4098, capped at the limit plus one. The limit
    // is tested first, because at the cap the buffer could not grow and a zero-length read would
    // look like the end.
    if (filled == out.bytes.size()) {
      if (filled > maxBytes) return failed(Outcome::tooLarge);
      out.bytes.resize(std::min<qsizetype>(filled * 2 + 4096, static_cast<qsizetype>(maxBytes) + 1));
    }
    const ssize_t n = ::read(fd, out.bytes.data() + filled, static_cast<size_t>(out.bytes.size() - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(Outcome::failed, errnoMessage(errno));
    }
    if (n == 0) break;
    filled += n;
  }
  if (filled > maxBytes) return failed(Outcome::tooLarge);
  out.bytes.truncate(filled);
  out.outcome = Outcome::read;
  return out;
#else
  const QFileInfo info(path);
  if (!info.exists()) return failed(Outcome::missing);
  if (!info.isFile()) return failed(Outcome::notRegular);
  if (info.size() > maxBytes) return failed(Outcome::tooLarge);
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return failed(Outcome::failed, file.errorString());
  // Asks for one byte more than allowed, so that an oversized file shows itself without being read
  // whole.
  out.bytes = file.read(maxBytes + 1);
  if (file.error() != QFileDevice::NoError) return failed(Outcome::failed, file.errorString());
  if (out.bytes.size() > maxBytes) return failed(Outcome::tooLarge);
  out.outcome = Outcome::read;
  return out;
#endif
}

}  // namespace vantor
