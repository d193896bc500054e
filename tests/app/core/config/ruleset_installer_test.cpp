/*
 * Exercises the installer that copies nine rule set files from an asset source into a directory
 * and then writes a version stamp beside them. The stamp lists each file's name, size and SHA-256,
 * and a run compares it and the files with the assets to decide whether to copy. Most cases damage
 * or block an installed set, run ensureInstalled() again, and judge the result from file bytes,
 * inode numbers, asset load counts and log lines. The last two tests use the real bundle instead
 * of the fake source, and the final one also checks that the work stays off the event loop.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>


#include "config_test_printers.h"
#include "core/config/bundle_asset_source.h"
#include "core/config/file_ruleset_installer.h"
#include "support/fakes/fake_asset_source.h"
#include "support/file_bytes.h"
#include "support/held_workers.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using vantor::test::readBytes;
using vantor::test::writeBytes;

namespace {

const QStringList& files() { return FileRulesetInstaller::rulesetFiles(); }

// Inode numbers: a rewritten file (renamed over) gets a new one.
QList<quint64> inodes(const QString& dir) {
  // The order is that of files(), with the stamp last, so lists taken at different times compare
  // index by index. A name that cannot be examined gives 0, which keeps the positions aligned.
  QList<quint64> out;
  for (const QString& name : files() + QStringList{QStringLiteral(".ruleset-version")}) {
    struct stat st {};
    out << (::stat(QFile::encodeName(dir + u'/' + name).constData(), &st) == 0 ? static_cast<quint64>(st.st_ino) : 0);
  }
  return out;
}

// Gives each test its own temporary root, a fake source with nine known contents, and a log that
// can be inspected. The installers take these by argument, so a test can build several over the
// same directory to imitate separate processes.
class RulesetInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_root.isValid());
    // Neither this folder nor its parent exists yet, so a first install has to create both.
    dir = m_root.path() + QStringLiteral("/support/rulesets");
    // Entry i is "entry-" plus its digit plus 7*i filler bytes, so the sizes run 7, 14, 21 up to
    // 63. No two files share a size or a hash, and a swapped file would be noticed.
    for (qsizetype i = 0; i < files().size(); ++i) {
      assets.contents.insert(FileRulesetInstaller::assetKey(files()[i]),
                             QByteArray("entry-") + QByteArray::number(i) + QByteArray(static_cast<int>(i) * 7, 'x'));
    }
  }

  // Runs the task to its end. An empty result means the install failed, so EXPECT_TRUE on it
  // checks for a directory, not for its text.
  std::optional<QString> install(FileRulesetInstaller& installer) { return runTask(installer.ensureInstalled()); }
  QByteArray asset(qsizetype i) const { return assets.contents.value(FileRulesetInstaller::assetKey(files()[i])); }

  QTemporaryDir m_root;
  QString dir;
  FakeAssetSource assets;
  FakeDiagnosticLog log;
};

}  // namespace

TEST_F(RulesetInstallerTest, FirstInstallCopiesTheNineFilesThenStampsTheVersion) {
  FileRulesetInstaller installer(assets, dir, log);
  EXPECT_EQ(install(installer), QDir::toNativeSeparators(dir));
  for (qsizetype i = 0; i < files().size(); ++i) EXPECT_EQ(readBytes(dir + u'/' + files()[i]), asset(i));

  QList<QByteArray> contents;
  for (qsizetype i = 0; i < files().size(); ++i) contents << asset(i);
  const QString version = FileRulesetInstaller::versionText(contents);
  EXPECT_EQ(QString::fromUtf8(readBytes(dir + QStringLiteral("/.ruleset-version"))), version);
  const auto hex = [](const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
  };
  // The text begins with "v2", then has "|name:size:hash" per file in files() order. With the
  // fixture's contents the first size is 7, the second 14, and the ninth 7 + 8*7 = 63.
  EXPECT_TRUE(version.startsWith(QStringLiteral("v2|geosite-r1-ai.txt:7:") + hex(asset(0)) +
                                 QStringLiteral("|geosite-r1-appleproxy.txt:14:")));
  EXPECT_TRUE(version.endsWith(QStringLiteral("|geoip-r1-telegram.txt:63:") + hex(asset(8))));
  // One bar stands before each of the nine entries and none after the last.
  EXPECT_EQ(version.count(u'|'), 9);
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral("[INFO] ruleset: 规则集已安装（") + version + QStringLiteral("）")});
  EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.tmp-*")}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(RulesetInstallerTest, ACurrentInstallIsRecognisedWithoutWriting) {
  {
    // The inner scope destroys this installer, and with it the version it remembered, so the next
    // one must work from the disk and the assets.
    FileRulesetInstaller first(assets, dir, log);
    ASSERT_TRUE(install(first));
  }
  const QList<quint64> before = inodes(dir);
  // A crashed run's temporary file: no sweep when nothing is copied.
  writeBytes(dir + QStringLiteral("/geosite-r1-ai.txt.tmp-2147483647-1"), "x");
  log.clear();

  // A later process loads the assets once to learn the version, then writes nothing.
  FileRulesetInstaller later(assets, dir, log);
  // The first install already loaded the assets, so the counter restarts to measure the later
  // installer alone.
  assets.loads = 0;
  EXPECT_TRUE(install(later));
  EXPECT_EQ(assets.loads, 9);
  // The same installer again: the version it knows is enough.
  EXPECT_TRUE(install(later));
  EXPECT_EQ(assets.loads, 9);

  // Equal inodes, the stamp's included, show that nothing was replaced, even by a file with
  // identical bytes.
  EXPECT_EQ(inodes(dir), before);
  EXPECT_TRUE(log.lines().isEmpty());
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/geosite-r1-ai.txt.tmp-2147483647-1")));
}

TEST_F(RulesetInstallerTest, AnInterruptedInstallIsDoneAgain) {
  FileRulesetInstaller installer(assets, dir, log);
  ASSERT_TRUE(install(installer));
  // Crashed before the stamp: files written, version file missing, a temporary left.
  QFile::remove(dir + QStringLiteral("/.ruleset-version"));
  writeBytes(dir + QStringLiteral("/geosite-r1-cn.txt.tmp-2147483647-3"), "half");
  const QList<quint64> before = inodes(dir);
  log.clear();

  // The installer still remembers the version from its first run, yet the missing stamp alone is
  // enough to make it copy.
  EXPECT_EQ(install(installer), QDir::toNativeSeparators(dir));
  const QList<quint64> after = inodes(dir);
  // The replacement is created while the old file still exists, so the two cannot share an inode
  // number. The loop leaves out the stamp, whose earlier entry is 0.
  for (qsizetype i = 0; i < files().size(); ++i) EXPECT_NE(after[i], before[i]) << files()[i].toStdString();
  EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/.ruleset-version")));
  // Leftover temporaries are swept when a copy takes place, unlike in the run that finds the set
  // current.
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/geosite-r1-cn.txt.tmp-2147483647-3")));
  EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);
}

// The cases run one after another on the same installer and directory. Each must end fully
// repaired, because the next one starts from that state.
TEST_F(RulesetInstallerTest, StampsThatDoNotMatchCauseACopy) {
  FileRulesetInstaller installer(assets, dir, log);
  ASSERT_TRUE(install(installer));
  const QString stamp = dir + QStringLiteral("/.ruleset-version");
  const QByteArray version = readBytes(stamp);

  struct Damage {
    const char* what;
    std::function<void()> apply;
  };
  const Damage damages[] = {
      {"trailing line break", [&] { writeBytes(stamp, version + "\n"); }},
      {"undecodable stamp", [&] { writeBytes(stamp, QByteArray("v2\xff")); }},
      {"file deleted", [&] { QFile::remove(dir + QStringLiteral("/geoip-r1-cn.txt")); }},
      {"file grew", [&] { writeBytes(dir + QStringLiteral("/geoip-r1-cn.txt"), asset(7) + "more"); }},
      // Same size, other bytes: noticed through the hash in the stamp.
      {"same size, damaged", [&] {
         QByteArray bad = asset(4);
         // Entry 4 is 35 bytes long and stays so; only its first byte changes from 'e' to '#',
         // which a size check alone would miss.
         bad[0] = '#';
         writeBytes(dir + QStringLiteral("/geosite-r1-appledirect.txt"), bad);
       }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    d.apply();
    log.clear();
    EXPECT_TRUE(install(installer));
    EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);
    // The assets did not change, so the repaired stamp must be the same text as before.
    EXPECT_EQ(readBytes(stamp), version);
    for (qsizetype i = 0; i < files().size(); ++i) EXPECT_EQ(readBytes(dir + u'/' + files()[i]), asset(i));
  }
}

TEST_F(RulesetInstallerTest, WhatIsPlantedAtAnInstalledNameIsReplacedNotFollowedOrWaitedOn) {
  FileRulesetInstaller installer(assets, dir, log);
  ASSERT_TRUE(install(installer));
  const QString stamp = dir + QStringLiteral("/.ruleset-version");
  const QByteArray version = readBytes(stamp);
  const QString elsewhere = m_root.path() + QStringLiteral("/stamp-elsewhere");
  // A stamp that matches the assets. If the installer followed the link to it, the set would look
  // current and no copy would be logged.
  writeBytes(elsewhere, version);

  struct Plant {
    const char* what;
    QString at;
    // Receives the encoded path and returns the system call's result, where 0 means the object was
    // created.
    std::function<int(const QByteArray&)> make;
  };
  const QString cn = dir + QStringLiteral("/geoip-r1-cn.txt");
  const Plant plants[] = {
      {"stamp is a link to a current stamp", stamp,
       [&](const QByteArray& at) { return ::symlink(QFile::encodeName(elsewhere).constData(), at.constData()); }},
      {"stamp is a link to a device", stamp, [](const QByteArray& at) { return ::symlink("/dev/zero", at.constData()); }},
      {"stamp is a FIFO", stamp, [](const QByteArray& at) { return ::mkfifo(at.constData(), 0600); }},
      {"rule set is a link to a device", cn, [](const QByteArray& at) { return ::symlink("/dev/zero", at.constData()); }},
      {"rule set is a FIFO", cn, [](const QByteArray& at) { return ::mkfifo(at.constData(), 0600); }},
  };
  for (const Plant& p : plants) {
    SCOPED_TRACE(p.what);
    const QByteArray at = QFile::encodeName(p.at);
    // symlink and mkfifo refuse a name that exists, so the regular file left by the previous run
    // has to go first.
    ASSERT_EQ(::unlink(at.constData()), 0);
    ASSERT_EQ(p.make(at), 0);
    log.clear();
    EXPECT_EQ(runTask(installer.ensureInstalled(), 15000), QDir::toNativeSeparators(dir));
    EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);
    struct stat st {};
    // lstat looks at the name itself; stat would follow a remaining link and describe its target.
    ASSERT_EQ(::lstat(at.constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(readBytes(stamp), version);
    EXPECT_EQ(readBytes(cn), asset(7));
  }
  EXPECT_EQ(readBytes(elsewhere), version);
}

TEST_F(RulesetInstallerTest, ConcurrentCallersShareOneRun) {
  FileRulesetInstaller installer(assets, dir, log);
  // While the hold is set, a load from the fake source does not finish, which keeps the first run
  // open long enough for a second caller to arrive.
  assets.hold.emplace();
  TaskWatch<std::optional<QString>> first = watch(installer.ensureInstalled());
  TaskWatch<std::optional<QString>> second = watch(installer.ensureInstalled());
  drainPostedWork();
  EXPECT_FALSE(first.isDone());
  EXPECT_EQ(assets.loads, 1);  // the one run waits on its first asset

  assets.hold->complete();
  // Removed before the loop spins again, so the other eight loads go through without waiting.
  assets.hold.reset();
  ASSERT_TRUE(spinUntil([&] { return first.isDone() && second.isDone(); }));
  EXPECT_EQ(first.value(), QDir::toNativeSeparators(dir));
  EXPECT_EQ(second.value(), first.value());
  // Nine loads for two callers: a second run of its own would have brought the count to eighteen.
  EXPECT_EQ(assets.loads, 9);
  EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);

  // A call after the run finished starts a new one, which finds the set current.
  EXPECT_EQ(install(installer), first.value());
  EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);
}

TEST_F(RulesetInstallerTest, FailuresGiveNoneWithOneWarning) {
  // An asset that cannot be loaded: nothing is written.
  {
    // A copy of the source, so the missing entry does not affect the later blocks, which need the
    // full set.
    FakeAssetSource partial = assets;
    partial.contents.remove(FileRulesetInstaller::assetKey(files()[5]));
    FileRulesetInstaller installer(partial, dir, log);
    EXPECT_EQ(install(installer), std::nullopt);
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                               "[WARN] ruleset: 装不上：资源里没有 assets/rulesets/ 或文件不全（AssetLoadException）。"
                               "本次按「无规则」降级。")});
    // An absent directory also lists as empty, so this holds whether or not the installer had
    // created it.
    EXPECT_TRUE(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
  }
  // The directory cannot be made: a file stands where it should be.
  {
    log.clear();
    const QString blocked = m_root.path() + QStringLiteral("/blocked");
    // A regular file cannot have children, so making the "rulesets" folder below it must fail.
    writeBytes(blocked, "file");
    FileRulesetInstaller installer(assets, blocked + QStringLiteral("/rulesets"), log);
    EXPECT_EQ(install(installer), std::nullopt);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_TRUE(log.entries()[0].message.startsWith(QStringLiteral("装不上：建不出规则集目录（")));
    EXPECT_TRUE(log.entries()[0].message.endsWith(QStringLiteral("）。本次按「无规则」降级。")));
  }
  // A copy fails: a folder holds one file's name. Files written before it
  // stay, the stamp does not, and the next run tries again.
  {
    log.clear();
    FileRulesetInstaller installer(assets, dir, log);
    // A file cannot be renamed over a directory, and the inner folder keeps this one from being
    // empty. The expected message comes from the system's own is_a_directory text, not from a
    // fixed string.
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/geosite-r1-notcn.txt/inside")));
    EXPECT_EQ(install(installer), std::nullopt);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, LogLevel::warn);
    EXPECT_EQ(log.entries()[0].message, QStringLiteral("装不上：拷贝失败（") +
                                            QString::fromStdString(std::make_error_code(std::errc::is_a_directory).message()) +
                                            QStringLiteral("）。本次按「无规则」降级。"));
    EXPECT_EQ(readBytes(dir + QStringLiteral("/geosite-r1-ai.txt")), asset(0));
    // The stamp is written last, so a set that is only partly copied never carries one and the
    // next run does not take it for current.
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/.ruleset-version")));
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.tmp-*")}, QDir::Hidden | QDir::AllEntries).isEmpty());

    ASSERT_TRUE(QDir(dir + QStringLiteral("/geosite-r1-notcn.txt")).removeRecursively());
    // The same installer succeeds once the folder is gone, so a failed run is not remembered as
    // final.
    EXPECT_TRUE(install(installer));
    EXPECT_TRUE(QFile::exists(dir + QStringLiteral("/.ruleset-version")));
  }
}

TEST(BundledRulesets, TheNineFilesShipWithTheModule) {
  BundleAssetSource bundle;
  for (const QString& file : FileRulesetInstaller::rulesetFiles()) {
    SCOPED_TRACE(file.toStdString());
    const QByteArray bytes = runTask(bundle.load(FileRulesetInstaller::assetKey(file)));
    EXPECT_FALSE(bytes.isEmpty());
    EXPECT_TRUE(bytes.endsWith('\n'));
  }
  // An unknown key throws from the source itself; the installer is what turns such a failure into
  // an empty result and a warning.
  EXPECT_THROW(runTask(bundle.load(QStringLiteral("assets/rulesets/none.txt"))), AssetLoadException);

  QTemporaryDir root;
  FakeDiagnosticLog log;
  FileRulesetInstaller installer(bundle, root.path() + QStringLiteral("/rulesets"), log);
  EXPECT_TRUE(runTask(installer.ensureInstalled()));
  EXPECT_EQ(log.count(QStringLiteral("规则集已安装（v2|geosite-r1-ai.txt:")), 1);
}

TEST(BundledRulesets, ChecksAndCopiesLeaveTheLoopFree) {
  BundleAssetSource bundle;
  QTemporaryDir root;
  FakeDiagnosticLog log;
  const QString dir = root.path() + QStringLiteral("/rulesets");
  // With every worker taken, each step waits for one while the loop goes idle.
  const auto offTheLoop = [](FileRulesetInstaller& installer, const char* what) {
    HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto installing = watch(installer.ensureInstalled());
    drainPostedWork();
    EXPECT_FALSE(installing.isDone()) << what << " on the loop";
    held.release();
    ASSERT_TRUE(spinUntil([&installing] { return installing.isDone(); }, 60000));
    EXPECT_TRUE(installing.value()) << what;
  };
  {
    FileRulesetInstaller installer(bundle, dir, log);
    offTheLoop(installer, "copied");
    // The set is current and its version known, so no copy is due, yet the check of the files must
    // still wait for a worker.
    offTheLoop(installer, "checked against what it knows");
  }
  // A new installer knows no version, so this run also has to load and hash the assets before it
  // can check the files.
  FileRulesetInstaller later(bundle, dir, log);
  offTheLoop(later, "loaded, hashed and checked");
  // Of the three runs only the first copied; the other two passed through the checks alone.
  EXPECT_EQ(log.count(QStringLiteral("规则集已安装")), 1);
}
