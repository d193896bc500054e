/*
 * Exercises atomic writes, the sweep of leftover temporaries and size-limited reads against real
 * files, each test in its own temporary folder. A write goes to a temporary file beside the target
 * and is then renamed over it, so the tests compare the folder's listing as well as the content.
 * The sweep handles temporaries that a write left behind. Failed writes throw FileSystemException,
 * whereas reads report an Outcome. The tests call umask, stat and mkfifo, so they need a POSIX
 * system.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"
#include "support/failure_of.h"
#include "support/file_bytes.h"

using namespace vantor;
using Outcome = RegularFileRead::Outcome;
using vantor::test::failureOf;
using vantor::test::readBytes;
using vantor::test::writeBytes;

namespace {

// Hidden and System bring in dot files, pipes and broken links, so a leftover of an unusual kind
// would show up too. Sorting by name lets callers compare with a fixed list.
QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A process id no process can have (above the kernel's largest).
const QString kGonePid = QStringLiteral("2147483647");

}  // namespace

TEST(DurableFile, AWriteReplacesTheTargetWithTheRequestedAccessAndLeavesNothingBeside) {
  QTemporaryDir dir;
  const QString secret = dir.filePath(QStringLiteral("secret"));
  const QString shared = dir.filePath(QStringLiteral("shared"));
  // The old content is longer, so overwriting in place without truncating would leave a visible
  // tail.
  writeBytes(secret, "old content, longer than the new one");
  // The umask belongs to the whole process. Fixing it at 022 makes the usual access predictable
  // (0666 without 022 is 0644), and the old value is put back before any assertion can leave the
  // test.
  const mode_t before = ::umask(022);
  writeFileAtomically(secret, "new");
  writeFileAtomically(shared, "data", NewFileAccess::usual);
  ::umask(before);

  EXPECT_EQ(readBytes(secret), QByteArray("new"));
  EXPECT_EQ(readBytes(shared), QByteArray("data"));
  struct stat s {};
  ASSERT_EQ(::stat(QFile::encodeName(secret).constData(), &s), 0);
  // The mask 0777 drops the file-type bits that st_mode also carries.
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &s), 0);
  EXPECT_EQ(s.st_mode & 0777, 0644u);
  EXPECT_EQ(entries(dir.path()), (QStringList{QStringLiteral("secret"), QStringLiteral("shared")}));
}

TEST(DurableFile, SomethingNamedLikeATemporaryFileDoesNotBlockWrites) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("prefs.json"));
  // A non-empty folder cannot be replaced by a file or removed with a plain unlink, so a writer
  // relying on the fixed name ".tmp" would fail here.
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral(".tmp/inside")));
  writeBytes(path + QStringLiteral(".tmp-1-0"), "someone else's");
  writeFileAtomically(path, "mine");
  EXPECT_EQ(readBytes(path), QByteArray("mine"));
  EXPECT_EQ(readBytes(path + QStringLiteral(".tmp-1-0")), QByteArray("someone else's"));
}

TEST(DurableFile, ConcurrentWritersNeverLoseAWriteTheyReportedDone) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state"));
  constexpr int kRounds = 200;
  std::atomic<int> failures{0};
  // Each write repeats one letter and has its own length, 4096 to 4295 bytes, so a mix of two
  // writes can be recognised. The exception is caught inside the thread because one escaping it
  // would end the process; the counter is atomic because both threads may raise it.
  const auto writer = [&](char fill) {
    for (int i = 0; i < kRounds; ++i) {
      try {
        writeFileAtomically(path, QByteArray(4096 + i, fill));
      } catch (const FileSystemException&) {
        ++failures;
      }
    }
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  a.join();
  b.join();

  EXPECT_EQ(failures.load(), 0);
  const QByteArray last = readBytes(path);
  ASSERT_FALSE(last.isEmpty());
  // The file must equal its own first byte repeated over its whole length. The check for emptiness
  // has to come first, since last[0] needs a byte to read.
  EXPECT_EQ(last, QByteArray(last.size(), last[0])) << "a file mixed from two writes";
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("state")});
}

TEST(DurableFile, AWriteWhoseRenameFailsThrowsAndLeavesNoTemporary) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("target"));
  // A file cannot be renamed over a folder, so the write gets as far as its last step and fails
  // there, with the temporary already on disk.
  ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
  const auto e = failureOf<FileSystemException>([&] { writeFileAtomically(path, "bytes"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message(), QStringLiteral("Cannot rename file"));
  EXPECT_FALSE(e->reason().isEmpty());
  EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("target")});
  EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(DurableFile, TheSweepTakesOnlyStaleTemporariesOfItsOwnFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("state.json.enc"));
  const QString ours = QString::number(QCoreApplication::applicationPid());
  struct Entry {
    QString name;
    bool folder;
    bool old;
    bool swept;
  };
  // A temporary goes when its name fits the target, a process id and a suffix, and either that
  // process is gone or the file is old. Row one is new but its process is gone; row two belongs to
  // this live process but is two days old. Process 1 is alive, so its new file stays. The "-zz"
  // row is both old and orphaned and still stays, so the form of the suffix matters.
  const Entry table[] = {
      {QStringLiteral("state.json.enc.tmp-") + kGonePid + QStringLiteral("-ab12"), false, false, true},
      {QStringLiteral("state.json.enc.tmp-") + ours + QStringLiteral("-cd34"), false, true, true},
      // A write in progress, here or in another live process.
      {QStringLiteral("state.json.enc.tmp-") + ours + QStringLiteral("-ef56"), false, false, false},
      {QStringLiteral("state.json.enc.tmp-1-ef56"), false, false, false},
      // Not ours to delete.
      {QStringLiteral("state.json.enc.tmp-") + kGonePid + QStringLiteral("-zz"), false, true, false},
      {QStringLiteral("state.json.enc.tmp-") + kGonePid + QStringLiteral("-ab13"), true, false, false},
      {QStringLiteral("state.json.enc.tmp"), false, true, false},
      {QStringLiteral("other.tmp-") + kGonePid + QStringLiteral("-ab12"), false, true, false},
      {QStringLiteral("state.json.enc"), false, true, false},
  };
  const QDateTime twoDaysAgo = QDateTime::currentDateTimeUtc().addDays(-2);
  for (const Entry& e : table) {
    const QString at = dir.filePath(e.name);
    if (e.folder) {
      ASSERT_TRUE(QDir().mkpath(at));
    } else {
      writeBytes(at, "x");
    }
    if (e.old) {
      QFile f(at);
      ASSERT_TRUE(f.open(QIODevice::ReadWrite));
      ASSERT_TRUE(f.setFileTime(twoDaysAgo, QFileDevice::FileModificationTime));
    }
  }
  sweepStaleTemporaries(path);
  for (const Entry& e : table) {
    // Comparing with !e.swept checks both directions: stale entries are gone and all others are
    // still there.
    EXPECT_EQ(QFileInfo::exists(dir.filePath(e.name)), !e.swept) << e.name.toStdString();
  }
}

TEST(DurableFile, OnlyRegularFilesWithinTheLimitAreRead) {
  QTemporaryDir dir;
  const auto at = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
  writeBytes(at("ten"), "0123456789");
  writeBytes(at("empty"), "");
  ASSERT_TRUE(QFile::link(at("ten"), at("link-to-ten")));
  ASSERT_TRUE(QFile::link(at("nothing-here"), at("dangling")));
  // The device yields bytes without end, so reading until the end of the file would not return.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), at("zeros")));
  // A link to itself can't be resolved. That is an error, not a missing file, and the table
  // expects failed for it.
  ASSERT_TRUE(QFile::link(at("loop"), at("loop")));
  ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0600), 0);
  ASSERT_TRUE(QDir().mkpath(at("folder")));
  {
    // Resizing sets the length without writing data, so the test needs hardly any disk space. The
    // inner block closes the file before it is read.
    QFile sparse(at("sparse"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(qint64(1) << 34));  // 16 GiB of holes
  }

  struct Case {
    const char* name;
    qint64 limit;
    Outcome outcome;
    QByteArray bytes;
  };
  // The limit is inclusive: ten bytes pass with a limit of 10 and are too large with 9. Links are
  // followed, so what counts is the target's kind, and a dangling link is the same as a missing
  // file.
  const Case cases[] = {
      {"ten", 10, Outcome::read, "0123456789"},
      {"ten", 9, Outcome::tooLarge, {}},
      {"empty", 0, Outcome::read, {}},
      {"link-to-ten", 100, Outcome::read, "0123456789"},
      {"missing", 100, Outcome::missing, {}},
      {"dangling", 100, Outcome::missing, {}},
      {"zeros", 100, Outcome::notRegular, {}},
      {"fifo", 100, Outcome::notRegular, {}},  // no writer: opening it would wait forever
      {"folder", 100, Outcome::notRegular, {}},
      {"sparse", 4 << 20, Outcome::tooLarge, {}},
      {"loop", 100, Outcome::failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegularFileRead read = readRegularFile(at(c.name), c.limit);
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.bytes, c.bytes);
    // A message must be present exactly when the outcome is failed; the other refusals carry none.
    EXPECT_EQ(read.message.isEmpty(), c.outcome != Outcome::failed);
  }
}
