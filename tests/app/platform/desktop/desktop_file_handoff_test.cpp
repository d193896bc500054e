/*
 * Exercises DesktopFileHandoff, which moves an exported file into the downloads folder the host
 * names and then asks the host to reveal it. A typical test makes a source with exportFile, queues
 * the host's answers, runs handOff and compares the result with the files left on disk and the
 * calls the host recorded. The file system under the hand-off does real work in a temporary
 * folder, with a forced copy error or a record of threads added on top. Answers are queued before
 * the hand-off runs, because it puts its questions to the host while running.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>
#include <optional>

#include "channels/bridge/tray.h"
#include "channels/messenger.h"
#include "platform/desktop/desktop_file_handoff.h"
#include "support/failure_of.h"
#include "support/fake_host.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::failureOf;
using vantor::test::FakeHost;
using vantor::test::runTask;

namespace {

using Answer = FakeHost::Answer;
using vantor::test::writeBytes;

// The real file system, except that a copy fails with `copyErrno` after it
// has written its first chunk.
class FaultyFiles final : public HandoffFileSystem {
 public:
  // While empty, copies behave normally. Once set it stays in force for later copies too, until it
  // is changed or reset.
  std::optional<int> copyErrno;

 protected:
  void writeChunk(int fd, const char* data, qint64 size) override {
    // The real write comes first, so the failure strikes a target that already exists and holds
    // data. Throwing earlier would leave little for the cleanup check to prove.
    HandoffFileSystem::writeChunk(fd, data, size);
    if (copyErrno) throw HandoffFileError::fromErrno(*copyErrno);
  }
};

// The real file system, noting the thread of every operation; each chunk
// of a copy also burns some CPU, as a slow disk would hold its caller.
class WatchedFiles final : public HandoffFileSystem {
 public:
  // The real call is evaluated as note's argument, so a query is recorded once it has returned.
  // The void operations record first, so they are counted even when they throw.
  bool exists(const QString& path) override { return note(HandoffFileSystem::exists(path)); }
  bool isFile(const QString& path) override { return note(HandoffFileSystem::isFile(path)); }
  void createFolder(const QString& path) override {
    note(true);
    HandoffFileSystem::createFolder(path);
  }
  void copy(const QString& from, const QString& to) override {
    note(true);
    HandoffFileSystem::copy(from, to);
  }
  void remove(const QString& path) override {
    note(true);
    HandoffFileSystem::remove(path);
  }
  // Guards threads, which is filled from whichever thread runs an operation; code that reads the
  // list takes this lock too.
  std::mutex mutex;
  // Holds one entry per noted operation or chunk, repeats included, so its size counts operations
  // and not distinct threads.
  std::vector<QThread*> threads;

 protected:
  void writeChunk(int fd, const char* data, qint64 size) override {
    note(true);
    HandoffFileSystem::writeChunk(fd, data, size);
  }

 private:
  // Hands its argument back unchanged, so a query can be recorded inside its own return statement;
  // void operations pass a dummy true.
  bool note(bool result) {
    std::lock_guard lock(mutex);
    threads.push_back(QThread::currentThread());
    return result;
  }
};

// Declaration order matters here: host and handoff are built from messenger, and handoff also
// takes files, so those members must come first and are destroyed last.
class DesktopFileHandoffTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  Messenger messenger;
  FakeHost host{messenger};
  // Shared with handoff, so setting copyErrno through this pointer changes how the next hand-off's
  // copy ends.
  std::shared_ptr<FaultyFiles> files = std::make_shared<FaultyFiles>();
  DesktopFileHandoff handoff{std::make_shared<DesktopBridge>(MethodChannel(messenger.module(), bridge::tray::kChannel)), files};

  // Only composes the path. The folder does not exist in a fresh fixture, which lets a test start
  // without it.
  QString downloads() const { return dir.filePath(QStringLiteral("home/Downloads")); }
  QString exportFile(const QString& name, const QByteArray& content = QByteArrayLiteral("log")) {
    const QString path = dir.filePath(QStringLiteral("cache/") + name);
    writeBytes(path, content);
    return path;
  }
  // Queues a single reply, so a test that hands off several times calls this again before each
  // one.
  void answerDownloads() { host.push(bridge::tray::kChannel, bridge::tray::kDownloadsDirectory, Answer::value(Value(downloads().toStdString()))); }

  // Meant for hand-offs that must fail: it unwraps the caught exception straight away, so there
  // has to be one.
  FileHandoffException handOffFailure(const QString& path) {
    return failureOf<FileHandoffException>(handoff.handOff(path)).value();
  }
};

// The plain name and "(2)" are both taken, so the search has to go on to "(3)" and leave the two
// old files alone.
TEST_F(DesktopFileHandoffTest, TheFileMovesToTheFirstFreeNameAndIsRevealed) {
  writeBytes(QDir(downloads()).filePath(QStringLiteral("vantor-diag.zip")), "old");
  writeBytes(QDir(downloads()).filePath(QStringLiteral("vantor-diag (2).zip")), "old");
  const QString source = exportFile(QStringLiteral("vantor-diag.zip"), QByteArrayLiteral("zip bytes"));
  answerDownloads();
  host.push(bridge::tray::kChannel, bridge::tray::kRevealFile, Answer::value(true));

  const FileHandoffResult result = runTask(handoff.handOff(source));
  const QString target = QDir(downloads()).filePath(QStringLiteral("vantor-diag (3).zip"));
  EXPECT_EQ(result, FileHandoffResult(FileHandoffSaved{target, true}));
  QFile copied(target);
  ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
  EXPECT_EQ(copied.readAll(), QByteArrayLiteral("zip bytes"));
  // This is a move: once the target holds the bytes, the source must be gone.
  EXPECT_FALSE(QFile::exists(source));
  // The host is told the numbered name that was really written. The source's own name would point
  // it at the old file.
  EXPECT_EQ(host.argumentsOf(bridge::tray::kChannel, bridge::tray::kRevealFile).at(0), Value(Value::Map{{"path", Value(target.toStdString())}}));
}

// The number goes in front of the last dot, so a.tar.gz becomes "a.tar (2).gz". For .profile that
// dot is the first character, which leaves an empty stem and gives " (2).profile". A name without
// a dot gets the number at its end.
TEST_F(DesktopFileHandoffTest, CandidateNames) {
  struct Case {
    QString name;
    QStringList taken;
    QString expected;
  };
  const Case cases[] = {
      {QStringLiteral("report"), {QStringLiteral("report")}, QStringLiteral("report (2)")},
      {QStringLiteral("a.tar.gz"), {QStringLiteral("a.tar.gz")}, QStringLiteral("a.tar (2).gz")},
      {QStringLiteral(".profile"), {QStringLiteral(".profile")}, QStringLiteral(" (2).profile")},
      {QStringLiteral("x.log"), {}, QStringLiteral("x.log")},
  };
  for (const Case& c : cases) {
    QTemporaryDir folder;
    for (const QString& name : c.taken) QDir().mkpath(folder.filePath(name));  // a folder takes a name too
    EXPECT_EQ(handoff.freeTarget(folder.path(), c.name), std::optional<QString>(folder.filePath(c.expected)))
        << c.name.toStdString();
  }
}

TEST_F(DesktopFileHandoffTest, NinetyNineTakenNamesFail) {
  writeBytes(QDir(downloads()).filePath(QStringLiteral("d.zip")), "x");
  // Together with d.zip this takes 99 names, the last being "d (99).zip". The hand-off must then
  // give up and not try "(100)".
  for (int n = 2; n <= 99; ++n) writeBytes(QDir(downloads()).filePath(QStringLiteral("d (%1).zip").arg(n)), "x");
  const QString source = exportFile(QStringLiteral("d.zip"));
  answerDownloads();
  EXPECT_EQ(handOffFailure(source).message(), QStringLiteral("没能存进「下载」文件夹（同名的文件已有 99 份）。"));
  EXPECT_TRUE(QFile::exists(source));
}

TEST_F(DesktopFileHandoffTest, FileWorkRunsOffTheEventLoop) {
  auto watched = std::make_shared<WatchedFiles>();
  // A hand-off of its own, since the fixture's is tied to FaultyFiles and records no threads.
  DesktopFileHandoff offLoop{std::make_shared<DesktopBridge>(MethodChannel(messenger.module(), "bridge/tray")), watched};
  // 3 * 65536 is 196608 bytes, enough for the three chunk writes counted below.
  const QString source = exportFile(QStringLiteral("diag.zip"), QByteArray(3 * 65536, 'd'));
  answerDownloads();
  host.push("bridge/tray", "revealFile", Answer::value(Value(true)));

  const FileHandoffResult result = runTask(offLoop.handOff(source));

  EXPECT_EQ(result, FileHandoffResult(FileHandoffSaved{QDir(downloads()).filePath(QStringLiteral("diag.zip")), true}));
  EXPECT_FALSE(QFile::exists(source));
  std::lock_guard lock(watched->mutex);
  // The minimum keeps the loop after it from passing on an empty or partial record, while extra
  // file operations would not break the test.
  EXPECT_GE(watched->threads.size(), 8u);  // is-file, folder, exists, copy, three chunks, remove
  for (QThread* thread : watched->threads) EXPECT_NE(thread, QThread::currentThread());
}

TEST_F(DesktopFileHandoffTest, AFailedCopyKeepsTheSourceAndLeavesNoTarget) {
  struct Case {
    int error;
    QString message;
    QString detailStart;
  };
  // Several errno values share a sentence: EACCES and EPERM both read as missing permission,
  // ENOSPC and EDQUOT as a full disk. EBUSY gets the plain sentence with no reason. The number in
  // the detail is a mapped one and not the errno itself, as EACCES and EPERM both give 5.
  const Case cases[] = {
      {EACCES, QStringLiteral("没能存进「下载」文件夹（没有写入权限）。"), QStringLiteral("os error 5: ")},
      {EPERM, QStringLiteral("没能存进「下载」文件夹（没有写入权限）。"), QStringLiteral("os error 5: ")},
      {EROFS, QStringLiteral("没能存进「下载」文件夹（磁盘是只读的）。"), QStringLiteral("os error 19: ")},
      {ENOSPC, QStringLiteral("没能存进「下载」文件夹（磁盘空间不够）。"), QStringLiteral("os error 112: ")},
      {EDQUOT, QStringLiteral("没能存进「下载」文件夹（磁盘空间不够）。"), QStringLiteral("os error 112: ")},
      {EBUSY, QStringLiteral("没能存进「下载」文件夹。"), QStringLiteral("os error 32: ")},
  };
  // 200000 bytes is more than the three-chunk file of the thread test, so a failure after the
  // first chunk leaves the copy incomplete.
  const QString source = exportFile(QStringLiteral("diag.zip"), QByteArray(200000, 'z'));
  // The rounds share one source and one folder. That works because a failed copy keeps the source,
  // and a target left by one round would show up in its folder listing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    files->copyErrno = c.error;
    answerDownloads();
    const FileHandoffException failure = handOffFailure(source);
    EXPECT_EQ(failure.message(), c.message);
    ASSERT_TRUE(failure.detail().has_value());
    EXPECT_TRUE(failure.detail()->startsWith(c.detailStart)) << failure.detail()->toStdString();
    // Longer than the prefix, so some text must follow the number.
    EXPECT_GT(failure.detail()->size(), c.detailStart.size());
    EXPECT_TRUE(QFile::exists(source));
    // Hidden entries are listed as well, so a leftover under a dot name would also be caught.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
  }
}

TEST_F(DesktopFileHandoffTest, MissingSourceAndDownloadsFolder) {
  EXPECT_EQ(handOffFailure(dir.filePath(QStringLiteral("gone.zip"))).message(),
            QStringLiteral("导出的文件不见了，请再导出一次。"));
  // The source is checked before the host is asked, so a missing file costs no channel call.
  EXPECT_TRUE(host.calls().empty());

  const QString source = exportFile(QStringLiteral("diag.zip"));
  const QString noFolder = QStringLiteral("找不到「下载」文件夹，没能保存；可以用「复制日志」。");
  // Whitespace, empty text, null, a number and a channel error all count as having no folder, and
  // none of them may be used as a path.
  for (const Answer& answer : {Answer::value(Value(" \t\n")), Answer::value(Value("")), Answer::null(),
                               Answer::value(Value(42)), Answer::error("no_known_folder")}) {
    host.push(bridge::tray::kChannel, bridge::tray::kDownloadsDirectory, answer);
    EXPECT_EQ(handOffFailure(source).message(), noFolder) << answer.result.debugText();
  }
  host.removeChannel(bridge::tray::kChannel);
  EXPECT_EQ(handOffFailure(source).message(), noFolder);
  EXPECT_TRUE(QFile::exists(source));
}

TEST_F(DesktopFileHandoffTest, OnlyARegularExportIsCopied) {
  const QString real = exportFile(QStringLiteral("real.zip"), QByteArrayLiteral("secret bytes"));
  const QString link = dir.filePath(QStringLiteral("cache/link.zip"));
  // The link leads to an ordinary file, so a check that follows links would accept it; the copy
  // has to look at the link itself.
  ASSERT_TRUE(QFile::link(real, link));
  const QString device = dir.filePath(QStringLiteral("cache/device.zip"));
  // Reading /dev/zero never reaches an end, so a copy that followed this link would go on writing
  // until something else stopped it.
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
  // Straight at the copy, as a swap after the caller's check would leave it.
  for (const QString& source : {link, device}) {
    EXPECT_THROW(files->copy(source, dir.filePath(QStringLiteral("out.zip"))), HandoffFileError) << source.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("out.zip"))));
  }
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("cache/fifo.zip")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);  // would block for ever
  EXPECT_THROW(files->copy(QFile::decodeName(fifo), dir.filePath(QStringLiteral("out.zip"))), HandoffFileError);
  // A link planted at the target is never written through.
  const QString planted = dir.filePath(QStringLiteral("planted.zip"));
  // victim does not exist, so the link dangles. An existence check that follows links reports the
  // name as free, while a plain create would make victim through it.
  ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("victim")), planted));
  EXPECT_THROW(files->copy(real, planted), HandoffFileError);
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("victim"))));
}

TEST_F(DesktopFileHandoffTest, WithoutRevealTheFileIsStillSaved) {
  const QString source = exportFile(QStringLiteral("diag.zip"));
  answerDownloads();
  // A Downloads folder that does not exist yet is made.
  const FileHandoffResult result = runTask(handoff.handOff(source));
  EXPECT_EQ(result, FileHandoffResult(FileHandoffSaved{QDir(downloads()).filePath(QStringLiteral("diag.zip")), false}));
  // Reveal was asked for once although no answer was queued for it. Its failure only turns the
  // second field of FileHandoffSaved to false and does not undo the save.
  EXPECT_EQ(host.callCount(bridge::tray::kChannel, bridge::tray::kRevealFile), 1u);
}

}  // namespace
