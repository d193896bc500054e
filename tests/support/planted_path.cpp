/*
 * Puts an awkward file system object at a path, lets a test run code against it, then tells
 * whether that code reached through the name to what lies behind it. Link targets live in a
 * temporary folder owned by the fixture, separate from the planted path. returnsWithin() runs the
 * code on a worker thread and uses releasePipe() to free it when it hangs on a pipe that has no
 * other end.
 */
#include "support/planted_path.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "support/file_bytes.h"

namespace vantor::test {

namespace {

QString victimPath(const QTemporaryDir& elsewhere) { return elsewhere.filePath(QStringLiteral("victim")); }
// Nothing is created under this name, so a file found there later came through the dangling link.
QString nothingPath(const QTemporaryDir& elsewhere) { return elsewhere.filePath(QStringLiteral("nothing")); }

}  // namespace

const std::vector<Planted>& allPlanted() {
  static const std::vector<Planted> all{Planted::link, Planted::danglingLink, Planted::namedPipe, Planted::folder,
                                        Planted::linkToDevZero};
  return all;
}

const char* plantedName(Planted kind) {
  switch (kind) {
    case Planted::link: return "a link to another file";
    case Planted::danglingLink: return "a dangling link";
    case Planted::namedPipe: return "a named pipe";
    case Planted::folder: return "a folder";
    case Planted::linkToDevZero: return "a link to /dev/zero";
  }
  return "?";
}

PlantedPath::PlantedPath(Planted kind, QString path, QByteArray victimBytes)
    : m_kind(kind), m_path(std::move(path)), m_victimBytes(std::move(victimBytes)) {
  // The parent folder has to exist before anything can be planted in it.
  QDir().mkpath(QFileInfo(m_path).absolutePath());
  const QByteArray name = QFile::encodeName(m_path);
  switch (kind) {
    case Planted::link:
      writeBytes(victimPath(m_elsewhere), m_victimBytes);
      EXPECT_TRUE(QFile::link(victimPath(m_elsewhere), m_path));
      break;
    case Planted::danglingLink:
      EXPECT_TRUE(QFile::link(nothingPath(m_elsewhere), m_path));
      break;
    case Planted::namedPipe:
      ::signal(SIGPIPE, SIG_IGN);
      EXPECT_EQ(::mkfifo(name.constData(), 0600), 0);
      break;
    case Planted::folder:
      EXPECT_TRUE(QDir().mkdir(m_path));
      break;
    case Planted::linkToDevZero:
      EXPECT_TRUE(QFile::link(QStringLiteral("/dev/zero"), m_path));
      break;
  }
}

PlantedPath::~PlantedPath() {
  // The pipe is opened by name, so this must come before the unlink.
  releasePipe();
  const QByteArray name = QFile::encodeName(m_path);
  // unlink removes a link itself, never its target. Linux answers EISDIR for a folder, which is
  // then removed with its contents.
  if (::unlink(name.constData()) != 0 && errno == EISDIR) QDir(m_path).removeRecursively();
}

bool PlantedPath::behindUntouched() const {
  switch (m_kind) {
    case Planted::link: {
      struct stat st {};
      // lstat does not follow links, so a link put in the victim's place counts as a change even
      // if it leads to equal bytes.
      return ::lstat(QFile::encodeName(victimPath(m_elsewhere)).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
             readBytes(victimPath(m_elsewhere)) == m_victimBytes;
    }
    case Planted::danglingLink: {
      struct stat st {};
      return ::lstat(QFile::encodeName(nothingPath(m_elsewhere)).constData(), &st) != 0 && errno == ENOENT;
    }
    case Planted::folder:
      // A name that is no longer a folder passes too; a folder still there must be empty, hidden
      // and system entries included.
      return !QFileInfo(m_path).isDir() ||
             QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty();
    case Planted::namedPipe:
    case Planted::linkToDevZero:
      return true;
  }
  return false;
}

void PlantedPath::releasePipe() {
  if (m_kind != Planted::namedPipe) return;
  // Opening for both reading and writing supplies both ends at once, so it frees a blocked reader
  // or writer and does not wait itself on Linux.
  const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
}

bool returnsWithin(const std::function<void()>& fn, PlantedPath& planted, int limitMs) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  // Capturing by reference works because the worker is joined before these locals go.
  std::thread worker([&fn, &done] {
    try {
      fn();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  const bool inTime = returned.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
  if (!inTime) planted.releasePipe();
  // This wait has no limit, so `fn` must end by itself or once the pipe is released.
  worker.join();
  // get() rethrows what `fn` threw. After a timeout it is not called, so a late failure is dropped
  // and only false comes back.
  if (inTime) returned.get();
  return inTime;
}

}  // namespace vantor::test
