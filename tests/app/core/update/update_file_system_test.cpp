/*
 * Checks that the local update file system works only on real files and folders: a planted object
 * at a file's name makes reads, hashing and appends fail promptly, and a linked work folder yields
 * no listing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/update/update_file_system.h"
#include "support/file_bytes.h"
#include "support/planted_path.h"

using namespace vantor;
using vantor::test::Planted;
using vantor::test::PlantedPath;
using vantor::test::returnsWithin;

// The ledger and the partial package are read and appended on the event loop:
// whatever sits at their names is refused at once, never followed or waited on.
TEST(LocalUpdateFileSystem, SomethingElseAtAFilesNameIsRefusedWithoutWaiting) {
  QTemporaryDir work;
  UpdateFileSystem& files = UpdateFileSystem::local();
  const QString ledger = work.filePath(QStringLiteral("download.json"));
  for (const Planted kind : vantor::test::allPlanted()) {
    SCOPED_TRACE(vantor::test::plantedName(kind));
    PlantedPath planted(kind, ledger);
    // Both results start as "unset", so the nullopt checks below pass only if each call really ran
    // and returned nothing.
    std::optional<QByteArray> read = QByteArray("unset");
    std::optional<QString> digest = QStringLiteral("unset");
    bool appendRefused = false;
    EXPECT_TRUE(returnsWithin([&] { read = files.readSmall(ledger, 4096); }, planted));
    EXPECT_TRUE(returnsWithin([&] { digest = files.sha256Of(ledger); }, planted));
    // Reads report a refusal as nullopt, but an append must report it by throwing UpdateFileError,
    // from either the open or the write.
    EXPECT_TRUE(returnsWithin(
        [&] {
          try {
            files.openForWriting(ledger, true)->write("appended");
          } catch (const UpdateFileError&) {
            appendRefused = true;
          }
        },
        planted));
    EXPECT_EQ(read, std::nullopt);
    EXPECT_EQ(digest, std::nullopt);
    EXPECT_TRUE(appendRefused);
    EXPECT_TRUE(planted.behindUntouched());
  }
}

TEST(LocalUpdateFileSystem, AWorkFolderThatIsALinkListsNothing) {
  QTemporaryDir root;
  const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
  vantor::test::writeBytes(elsewhere + QStringLiteral("/keep.zip"), "someone else's");
  const QString work = root.filePath(QStringLiteral("work"));
  ASSERT_TRUE(QFile::link(elsewhere, work));
  // The refusal is nullopt, not an empty list, and keep.zip behind the link must not show up.
  EXPECT_EQ(UpdateFileSystem::local().list(work), std::nullopt);

  // Removing the link leaves its target alone. A real folder under the same name then lists
  // normally, so it was the link that caused the refusal.
  ASSERT_TRUE(QFile::remove(work));
  ASSERT_TRUE(QDir().mkpath(work));
  vantor::test::writeBytes(work + QStringLiteral("/a.part"), "x");
  const auto entries = UpdateFileSystem::local().list(work);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().name, QStringLiteral("a.part"));
}
