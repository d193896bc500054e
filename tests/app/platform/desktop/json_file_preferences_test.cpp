/*
 * Opens preference stores kept in one JSON file and checks which values survive a reopening, which
 * files are set aside and which saves are refused. A write can be read back at once, while its
 * task answers later whether the file was saved; the saving is done on worker threads. Tests about
 * that timing occupy the workers first, then let them go and spin the loop until the task is done.
 * Opens of one path share a living store, so a test drops its store before it reads the file
 * afresh. The last two tests put the settings and latency layers on top.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>
#include <QTemporaryDir>

#include <functional>

#include <nlohmann/json.hpp>

#include <malloc.h>
#include <sys/stat.h>

#include "base/async/worker_pool.h"
#include "core/runtime/latency_memory.h"
#include "core/storage/default_preferences_store.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "platform/desktop/json_file_preferences.h"
#include "support/deep_json.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/file_bytes.h"
#include "support/held_workers.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::FakeDiagnosticLog;
using vantor::test::deepJson;
using vantor::test::kHostileDepth;
using vantor::test::runTask;
using PrefValue = PlatformPreferences::Value;
using vantor::test::readBytes;
using vantor::test::writeBytes;

namespace {

// A node name as providers write them, `bytes` long in UTF-8.
QString longNodeName(int i, int bytes) {
  // The number is padded to five digits, so names stay distinct and equally long up to 99999. The
  // prefix takes 70 bytes, and each dash adds one, so 169 is reached exactly with 99 dashes. A
  // prefix already longer than `bytes` is returned uncut.
  QString name = QStringLiteral("🇭🇰 香港 %1 | IPLC 专线 | 倍率 1.0x | 解锁流媒体 | ").arg(i, 5, 10, QChar(u'0'));
  while (name.toUtf8().size() < bytes) name += u'-';
  return name;
}

}  // namespace

TEST(JsonFilePreferences, ValuesSurviveReopeningWithTheirKinds) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  // The support folder does not exist yet, so the first save has to create it.
  const QString path = dir.filePath(QStringLiteral("support/preferences.json"));
  {
    // The block ends the store's life, so the reopening below reads the disk and not the values in
    // memory.
    auto store = JsonFilePreferences::open(path, log);
    EXPECT_EQ(store->value(QStringLiteral("vantor.mode")), std::nullopt);
    auto a = vantor::test::watch(store->setValue(QStringLiteral("vantor.mode"), QStringLiteral("global")));
    // This number does not fit in 32 bits, so a store that narrowed integers would fail here.
    auto b = vantor::test::watch(store->setValue(QStringLiteral("vantor.clock.offsetMs"), qint64(-9'000'000'000)));
    auto c = vantor::test::watch(store->setValue(QStringLiteral("vantor.autoConnect"), true));
    // Reads see the writes at once, before the save has happened.
    EXPECT_EQ(store->value(QStringLiteral("vantor.autoConnect")), PrefValue(true));
    EXPECT_FALSE(QFile::exists(path));
    // Removing a key that was never there still answers true. Running the loop for it also brings
    // the three earlier writes to their end, so their values can be read on the next line.
    EXPECT_TRUE(runTask(store->remove(QStringLiteral("gone"))));
    EXPECT_TRUE(a.value() && b.value() && c.value());
  }
  // Only the owner may read or write the file. Qt reports the current user's rights beside the
  // owner's, hence four flags for two permissions.
  EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_FALSE(QFile::exists(path + QStringLiteral(".tmp")));

  auto reopened = JsonFilePreferences::open(path, log);
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.mode")), PrefValue(QStringLiteral("global")));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.clock.offsetMs")), PrefValue(qint64(-9'000'000'000)));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.autoConnect")), PrefValue(true));
}

TEST(JsonFilePreferences, UnknownKindsReadAsNoneAndUnreadableFilesAreKept) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  // The last number is 2^64-1, which a qint64 cannot hold: it has to read as none and not wrap to
  // -1. The neighbour "ok" shows that an unknown kind costs only its own key.
  writeBytes(path, R"({"d":1.5,"l":[1],"big":18446744073709551615,"ok":"x"})");
  auto store = JsonFilePreferences::open(path, log);
  EXPECT_EQ(store->value(QStringLiteral("d")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("l")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("big")), std::nullopt);
  EXPECT_EQ(store->value(QStringLiteral("ok")), PrefValue(QStringLiteral("x")));

  // While this store lives, another open of the path would share it and never look at the new
  // bytes.
  store.reset();

  writeBytes(path, "not json");
  auto fresh = JsonFilePreferences::open(path, log);
  EXPECT_EQ(fresh->value(QStringLiteral("ok")), std::nullopt);
  EXPECT_EQ(readBytes(path + QStringLiteral(".unreadable")), QByteArray("not json"));
  // After the bad file is moved away the path is free, and saving works as on a first start.
  EXPECT_TRUE(runTask(fresh->setValue(QStringLiteral("k"), true)));
  // The whole log is compared, so the first open, with its unknown kinds, must have logged
  // nothing.
  EXPECT_EQ(log.lines(), QStringList{QStringLiteral(
                             "[WARN] storage: 偏好文件解不开（不是 JSON 对象），已改名为 preferences.json.unreadable，"
                             "从默认设置开始")});
  fresh.reset();

  // An earlier copy is never replaced: the next one is numbered.
  writeBytes(path, "[1]");
  // "[1]" is valid JSON but not an object, so it is set aside like broken text.
  auto third = JsonFilePreferences::open(path, log);
  EXPECT_EQ(readBytes(path + QStringLiteral(".unreadable")), QByteArray("not json"));
  EXPECT_EQ(readBytes(path + QStringLiteral(".unreadable-2")), QByteArray("[1]"));
  EXPECT_TRUE(log.contains(QStringLiteral("已改名为 preferences.json.unreadable-2")));
}

TEST(JsonFilePreferences, EveryOpenOfOneFileSharesOneStoreSoNoWriteIsLost) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  {
    auto engine = JsonFilePreferences::open(path, log);
    // The same file in another spelling: sharing has to go by the file meant and not by the path's
    // text.
    auto updater = JsonFilePreferences::open(dir.path() + QStringLiteral("/./preferences.json"), log);
    EXPECT_EQ(engine, updater);
    // Two separate stores would each save their own set of values, and the later save would erase
    // the key written through the other.
    EXPECT_TRUE(runTask(engine->setValue(QStringLiteral("vantor.mode"), QStringLiteral("global"))));
    EXPECT_TRUE(runTask(updater->setValue(QStringLiteral("vantor.update.lastCheckMs"), qint64(42))));
    EXPECT_EQ(engine->value(QStringLiteral("vantor.update.lastCheckMs")), PrefValue(qint64(42)));
  }
  // Both handles are gone by now, so this open takes the two keys from the disk.
  auto nextRun = JsonFilePreferences::open(path, log);
  EXPECT_EQ(nextRun->value(QStringLiteral("vantor.mode")), PrefValue(QStringLiteral("global")));
  EXPECT_EQ(nextRun->value(QStringLiteral("vantor.update.lastCheckMs")), PrefValue(qint64(42)));
}

TEST(JsonFilePreferences, AFileThatCannotBeReadIsNeverWrittenOver) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  // A link to itself exists but cannot be opened, as a file without permission cannot.
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  ASSERT_TRUE(QFile::link(path, path));
  auto store = JsonFilePreferences::open(path, log);
  EXPECT_TRUE(store->savesRefused());
  EXPECT_EQ(store->value(QStringLiteral("vantor.mode")), std::nullopt);
  // Both answer false, even the removal of an absent key, which succeeds on a store that may save.
  // The caller thus learns that the change will not last.
  EXPECT_FALSE(runTask(store->setValue(QStringLiteral("vantor.mode"), QStringLiteral("global"))));
  EXPECT_FALSE(runTask(store->remove(QStringLiteral("vantor.mode"))));
  // The second open is refused saves as well, yet adds no log entry: the count below stays at one.
  auto again = JsonFilePreferences::open(path, log);
  EXPECT_FALSE(runTask(again->setValue(QStringLiteral("vantor.theme"), QStringLiteral("dark"))));

  EXPECT_EQ(QFile::symLinkTarget(path), path);
  // System makes the listing include links that lead nowhere. The link must be the only entry,
  // with no temporary file and no set-aside copy beside it.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("preferences.json")});
  ASSERT_EQ(log.entries().size(), 1u);
  EXPECT_EQ(log.entries()[0].level, LogLevel::error);
  EXPECT_TRUE(log.entries()[0].message.startsWith(QStringLiteral("偏好文件读不出（")));
  EXPECT_TRUE(log.entries()[0].message.endsWith(QStringLiteral("），本次用默认设置，改动不写盘")));
}

TEST(JsonFilePreferences, WhatIsNotAFileOfSensibleSizeIsSetAsideWithoutWaiting) {
  struct Case {
    const char* why;
    std::function<void(const QString&)> make;
    QString reason;
  };
  // Reading any of these as plain text would do harm: opening the FIFO blocks until a writer
  // comes, the device never ends, and the sparse file would be pulled into memory. The kind and
  // size therefore have to be checked before reading.
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       QStringLiteral("不是普通文件")},
      {"a link to an endless device", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
       QStringLiteral("不是普通文件")},
      {"a huge sparse file",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // The file claims 16 GiB, far over the 67108864 bytes named in the reason, but takes up
         // almost no disk space.
         ASSERT_TRUE(f.resize(qint64(1) << 34));
       },
       QStringLiteral("大于 67108864 字节")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDiagnosticLog log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    c.make(path);
    auto store = JsonFilePreferences::open(path, log);
    // exists() follows links, so the second check accepts a moved link by itself, wherever it
    // leads.
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".unreadable")) ||
                QFileInfo(path + QStringLiteral(".unreadable")).isSymLink());
    EXPECT_TRUE(log.contains(QStringLiteral("偏好文件解不开（") + c.reason + QStringLiteral("）")));
    EXPECT_TRUE(runTask(store->setValue(QStringLiteral("vantor.mode"), QStringLiteral("global"))));
    // The save must have made a new regular file instead of writing into the FIFO or through the
    // link.
    EXPECT_TRUE(QFileInfo(path).isFile());
  }
}

TEST(JsonFilePreferences, MalformedTextCostsOnlyItsOwnValue) {
  struct Case {
    const char* why;
    QByteArray member;
    std::optional<PrefValue> value;
  };
  const Case cases[] = {
      {"an invalid byte", "\"bad\":\"a\xff\"", PrefValue(QStringLiteral("a\uFFFD"))},
      {"a lone high surrogate escape", R"("bad":"\uD800x")", PrefValue(QStringLiteral("\uFFFDx"))},
      {"a lone low surrogate escape", R"("bad":"\uDC00")", PrefValue(QStringLiteral("\uFFFD"))},
      {"a surrogate pair stays", R"("bad":"\uD83D\uDE00")", PrefValue(QString::fromUtf8("\xF0\x9F\x98\x80"))},
      {"an unknown escape", R"("bad":"a\qb")", PrefValue(QStringLiteral("a\uFFFDb"))},
      {"a raw control character", "\"bad\":\"a\tb\"", PrefValue(QStringLiteral("a\tb"))},
      {"a number beyond a double", R"("bad":1e400)", std::nullopt},
      {"a negative one", R"("bad":-1e400)", std::nullopt},
      {"four hundred digits", "\"bad\":" + QByteArray(400, '9'), std::nullopt},
      {"nesting far past the limit", "\"bad\":" + QByteArray::fromStdString(deepJson(kHostileDepth)), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeDiagnosticLog log;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    // The bad member stands between two good ones, so a reader that stops at the damage loses
    // autoConnect, and one that throws everything away loses the theme too.
    writeBytes(path, "{\"vantor.theme\":\"dark\"," + c.member + ",\"vantor.autoConnect\":true}");
    auto store = JsonFilePreferences::open(path, log);
    EXPECT_EQ(store->value(QStringLiteral("bad")), c.value);
    EXPECT_EQ(store->value(QStringLiteral("vantor.theme")), PrefValue(QStringLiteral("dark")));
    EXPECT_EQ(store->value(QStringLiteral("vantor.autoConnect")), PrefValue(true));
    // Such damage is repaired silently: no log entry, and the file is not set aside.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".unreadable")));
  }
}

TEST(JsonFilePreferences, ADeeplyNestedValueIsDroppedSoSavingNeverWalksIt) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  writeBytes(path, QByteArray::fromStdString(R"({"ok":"x","deep":)" + deepJson(kHostileDepth) + R"(,"mode":"rule"})"));
  auto store = JsonFilePreferences::open(path, log);
  // Any save writes the whole set of values, so a deep one still held would be walked here, one
  // level of recursion for each level of nesting.
  EXPECT_TRUE(runTask(store->setValue(QStringLiteral("k"), true)));
  // The ordered type compares the order too: old keys keep their places, the new one goes last,
  // and "deep" is gone.
  EXPECT_EQ(nlohmann::ordered_json::parse(readBytes(path).toStdString()),
            nlohmann::ordered_json::parse(R"({"ok":"x","mode":"rule","k":true})"));
}

TEST(JsonFilePreferences, SavesAreMadeOffTheLoopAndTheLastWriteStays) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  {
    auto store = JsonFilePreferences::open(path, log);
    // Control characters are written as escapes one by one: slow text to make.
    // With every worker taken, the save waits for one while the loop goes idle.
    vantor::test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto big = vantor::test::watch(store->setValue(QStringLiteral("big"), QString(500'000, QChar(0x01))));
    vantor::test::drainPostedWork();
    EXPECT_FALSE(big.isDone()) << "saved on the loop";
    EXPECT_FALSE(QFileInfo::exists(path));
    // The workers have to be let go before spinning, or the save could never get one.
    held.release();
    vantor::test::spinUntil([&big] { return big.isDone(); }, 10000);
    ASSERT_TRUE(big.isDone());
    EXPECT_TRUE(big.value());

    // Writes in turn after turn, while earlier saves are still being written.
    std::vector<vantor::test::TaskWatch<bool>> writes;
    // Each turn of the loop gives the latest write a chance to start while earlier ones are under
    // way. They share one key, so a save landing out of order would leave a number below 20 in the
    // file.
    for (qint64 i = 1; i <= 20; ++i) {
      writes.push_back(vantor::test::watch(store->setValue(QStringLiteral("n"), i)));
      QCoreApplication::processEvents();
    }
    vantor::test::spinUntil([&writes] { return writes.back().isDone(); }, 10000);
    // Only the last write was waited for. The earlier ones must be done by then too, each with its
    // own answer.
    for (auto& write : writes) {
      ASSERT_TRUE(write.isDone());
      EXPECT_TRUE(write.value());
    }
  }
  auto reopened = JsonFilePreferences::open(path, log);
  EXPECT_EQ(reopened->value(QStringLiteral("n")), PrefValue(qint64(20)));
  EXPECT_EQ(reopened->value(QStringLiteral("big")), PrefValue(QString(500'000, QChar(0x01))));
}

TEST(JsonFilePreferences, ALongTextIsMadeIntoFileTextOffTheLoop) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  // 3 MB once in UTF-8, as a memory of thousands of latencies can be.
  const QString text(1'000'000, QChar(0x4E2D));
  {
    auto store = JsonFilePreferences::open(path, log);
    // A small save first, so there is a file whose bytes can be seen to stay the same while the
    // long one waits.
    ASSERT_TRUE(runTask(store->setValue(QStringLiteral("n"), qint64(1))));
    const QByteArray before = readBytes(path);
    // With every worker taken, the save waits for one while the loop goes
    // idle, and the store holds the text as it was set: nothing of it was
    // converted on the loop.
    vantor::test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto saved = vantor::test::watch(store->setValue(QStringLiteral("latency"), text));
    vantor::test::drainPostedWork();
    EXPECT_FALSE(saved.isDone()) << "saved on the loop";
    EXPECT_EQ(readBytes(path), before);
    const std::optional<PrefValue> kept = store->value(QStringLiteral("latency"));
    ASSERT_TRUE(kept && std::holds_alternative<QString>(*kept));
    // Copies of a QString share one buffer until one is changed, so equal pointers prove the text
    // was never remade. constData() matters here, since data() could detach and give a new
    // address.
    EXPECT_EQ(std::get<QString>(*kept).constData(), text.constData()) << "converted on the loop";
    held.release();
    vantor::test::spinUntil([&saved] { return saved.isDone(); }, 20000);
    ASSERT_TRUE(saved.isDone());
    EXPECT_TRUE(saved.value());
  }
  auto reopened = JsonFilePreferences::open(path, log);
  EXPECT_EQ(reopened->value(QStringLiteral("latency")), PrefValue(text));
  EXPECT_EQ(reopened->value(QStringLiteral("n")), PrefValue(qint64(1)));
}

TEST(JsonFilePreferences, AStoreThatGoesWhileASaveIsWrittenLeavesTheFileWhole) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  auto store = JsonFilePreferences::open(path, log);
  // Two writes are under way when the store goes. The large one makes the save slow enough to be
  // caught in the middle.
  auto big = vantor::test::watch(store->setValue(QStringLiteral("big"), QString(500'000, QChar(0x01))));
  auto n = vantor::test::watch(store->setValue(QStringLiteral("n"), qint64(7)));
  QCoreApplication::processEvents();  // the save is being made on a worker
  store.reset();
  // The next run reads the file at once.
  EXPECT_EQ(JsonFilePreferences::open(path, log)->value(QStringLiteral("n")), PrefValue(qint64(7)));
  // The callers' tasks outlive the store and must still get their answers.
  vantor::test::spinUntil([&n] { return n.isDone(); }, 10000);
  ASSERT_TRUE(n.isDone() && big.isDone());
  EXPECT_TRUE(n.value());
}

TEST(JsonFilePreferences, ASaveThatCannotHappenAnswersFalse) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  // The folder the file should go in is a file.
  writeBytes(dir.filePath(QStringLiteral("blocked")), "x");
  auto store = JsonFilePreferences::open(dir.filePath(QStringLiteral("blocked/preferences.json")), log);
  EXPECT_FALSE(runTask(store->setValue(QStringLiteral("k"), true)));
  // A failed save does not take the value back: it holds for this run and is lost with the store.
  EXPECT_EQ(store->value(QStringLiteral("k")), PrefValue(true));
}

TEST(JsonFilePreferences, ASaveBesideLongTextsTakesNoCopyOfThemOnTheLoop) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  auto store = JsonFilePreferences::open(path, log);
  constexpr int kTexts = 2;
  // 3 << 19 is 1,572,864 characters, 3 MiB in memory at two bytes each but half that in the file.
  // Two such texts make 3,145,728 bytes of JSON, still below the 4,194,304 a save may write; a
  // third would go over.
  const QString text(3 << 19, u'x');
  std::vector<vantor::test::TaskWatch<bool>> texts;
  for (int i = 0; i < kTexts; ++i) {
    texts.push_back(vantor::test::watch(store->setValue(QStringLiteral("text-%1").arg(i), text)));
  }
  vantor::test::spinUntil([&texts] { return texts.back().isDone(); }, 60000);
  ASSERT_TRUE(texts.back().isDone());

  // The turn that starts the save of one small value: the save holds the
  // store's values while a worker writes them, and shares their texts instead
  // of a copy of 3 MiB. Every worker is held meanwhile, so the heap seen is
  // the loop's alone, not the text a worker is already making.
  const auto heapInUse = [] {
    // Large blocks are mapped on their own and counted in hblkhd, not in uordblks. Without the
    // sum, a copy of a long text could go unseen.
    const struct mallinfo2 m = ::mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
  };
  const int workers = vantor::workerPool()->maxThreadCount();
  // One semaphore counts the workers that have arrived, the other keeps them there. Both live on
  // this stack, so the workers must be released before the test returns.
  QSemaphore held;
  QSemaphore release;
  for (int i = 0; i < workers; ++i) {
    vantor::startOnWorker([&held, &release] {
      held.release();
      release.acquire();
    });
  }
  // Taking all the permits waits until the last worker is parked. A measurement begun earlier
  // could include a worker's own memory.
  held.acquire(workers);
  auto write = vantor::test::watch(store->setValue(QStringLiteral("n"), qint64(1)));
  // Measured after setValue, so only the loop turn that starts the save is counted.
  const qint64 before = heapInUse();
  QCoreApplication::processEvents();
  const qint64 grown = heapInUse() - before;
  // Released before the check, so a failure cannot leave the pool blocked.
  release.release(workers);
  // The bound of 1 MiB leaves room for small bookkeeping but is under the 3 MiB that a copy of
  // even one text would take.
  EXPECT_LT(grown, qint64(1) << 20);
  vantor::test::spinUntil([&write] { return write.isDone(); }, 60000);
  ASSERT_TRUE(write.isDone());
  EXPECT_TRUE(write.value());

  const auto saved = nlohmann::ordered_json::parse(readBytes(path).toStdString());
  EXPECT_EQ(saved, nlohmann::ordered_json({{"text-0", text.toStdString()}, {"text-1", text.toStdString()}, {"n", 1}}));
}

TEST(JsonFilePreferences, AFileTheNextOpenWouldSetAsideIsNeverWritten) {
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  auto store = JsonFilePreferences::open(path, log);
  ASSERT_TRUE(runTask(store->setValue(QStringLiteral("vantor.language"), QStringLiteral("en"))));
  const QByteArray before = readBytes(path);

  // The text alone equals the limit, so its key and quotes push the file over it.
  EXPECT_FALSE(runTask(store->setValue(QStringLiteral("big"), QString(JsonFilePreferences::kMaxFileBytes, u'x'))));
  EXPECT_TRUE(log.contains(QStringLiteral("偏好文件将大于 4194304 字节，这次改动未写盘，文件保持原样")));
  EXPECT_EQ(readBytes(path), before);
  // Once the value is gone again, saves go on.
  EXPECT_TRUE(runTask(store->remove(QStringLiteral("big"))));
  EXPECT_TRUE(runTask(store->setValue(QStringLiteral("vantor.theme"), QStringLiteral("dark"))));
  store.reset();

  auto reopened = JsonFilePreferences::open(path, log);
  // The new file was never over the limit, so the reopening has nothing to set aside.
  EXPECT_FALSE(log.contains(QStringLiteral("偏好文件解不开")));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.language")), PrefValue(QStringLiteral("en")));
  EXPECT_EQ(reopened->value(QStringLiteral("vantor.theme")), PrefValue(QStringLiteral("dark")));
}

// 40 subscriptions of 500 nodes with 169-byte names: the remembered
// latencies of one round once took 4.3 MB of the file, which the next start
// set aside with every setting.
TEST(JsonFilePreferences, TheSettingsSurviveARestartBesideTheLatenciesOfManyLongNamedNodes) {
  constexpr int kNodes = 20000;
  constexpr qint64 kNowMs = 1'772'352'000'000;
  QMap<QString, int> results;
  QSet<QString> tags;
  for (int i = 0; i < kNodes; ++i) {
    const QString tag = longNodeName(i, 169);
    // Latencies run from 40 to 939 and repeat after 900 nodes, enough to show a value attached to
    // the wrong name.
    results.insert(tag, 40 + i % 900);
    tags.insert(tag);
  }
  const LatencyMemory::FingerprintOf fingerprintOf = [](const QString& tag) -> std::optional<QString> {
    // Sixteen hex digits for each name. qHash gives equal results within one process, so the
    // fingerprints still match when the memory is read back below. Names and fingerprints alone
    // come to 20000 × 185 bytes, 3.7 MB, before any punctuation.
    return QStringLiteral("%1").arg(qHash(tag), 16, 16, QChar(u'0'));
  };
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  const AppPreferences chosen =
      AppPreferences{}.withLanguage(AppLanguage::english).withAppearance(Appearance::dark).withAutoConnect(true);
  {
    SharedPreferencesKeyValueStore keyValues(JsonFilePreferences::open(path, log), log);
    // The settings are saved first, so they are what a too generous latency save would endanger.
    runTask(DefaultPreferencesStore(keyValues).write(chosen));
    LatencyMemory memory(keyValues);
    // The second round, one millisecond later, has to replace the first and not add to it, so the
    // size is checked after each.
    for (const qint64 round : {0, 1}) {
      runTask(memory.recordRound(results, true, fingerprintOf, timeFromEpochMs(kNowMs + round), tags));
      EXPECT_LE(QFileInfo(path).size(), JsonFilePreferences::kMaxFileBytes);
    }
    EXPECT_EQ(memory.visible(fingerprintOf, timeFromEpochMs(kNowMs + 1)), results);  // all of them, for this run
  }
  EXPECT_LE(QFileInfo(path).size(), JsonFilePreferences::kMaxFileBytes);

  // The first store is gone, so all that follows comes from the file, as on a new start.
  SharedPreferencesKeyValueStore keyValues(JsonFilePreferences::open(path, log), log);
  EXPECT_FALSE(log.contains(QStringLiteral("偏好文件")));
  EXPECT_EQ(DefaultPreferencesStore(keyValues).read(), chosen);
  // The next run shows as many of the values as fit beside the settings.
  const QMap<QString, int> remembered = LatencyMemory(keyValues).visible(fingerprintOf, timeFromEpochMs(kNowMs + 1));
  // Not all nodes fit, but more than 6666 must: a memory that saved next to nothing would also
  // pass the size checks. The loop then holds each kept value against the original.
  EXPECT_GT(remembered.size(), kNodes / 3);
  for (auto it = remembered.cbegin(); it != remembered.cend(); ++it) ASSERT_EQ(results.value(it.key()), it.value());
}

// An older build wrote the remembered latencies of every node beside the
// settings, with no bound: 30,000 long names took the file past what a save
// may write. The first start of this build keeps every setting and lets the
// latencies go, once: the file it saves is read as any other.
TEST(JsonFilePreferences, AnOlderBuildsOversizedFileKeepsItsSettingsAndLosesWhatMadeItBig) {
  constexpr qint64 kNowMs = 1'772'352'000'000;
  LatencyEntries remembered;
  for (int i = 0; i < 30000; ++i) {
    const QString fingerprint = QStringLiteral("%1").arg(i, 16, 16, QChar(u'0'));
    // 30000 names of 169 bytes with 16-digit fingerprints are over 5.5 MB, beyond the 4,194,304
    // bytes a save may write.
    remembered.set(longNodeName(i, 169), LatencyEntry{timeFromEpochMs(kNowMs), fingerprint, 80});
  }
  FakeDiagnosticLog log;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("preferences.json"));
  // These choices have to mirror the theme, mode, autoConnect and language members written into
  // the old file below.
  const AppPreferences chosen = AppPreferences{}
                                    .withLanguage(AppLanguage::english)
                                    .withAppearance(Appearance::dark)
                                    .withRoutingMode(RoutingMode::global)
                                    .withAutoConnect(true);
  // The latencies are encoded with the larger limit for old files, so they are not trimmed to what
  // a save may write. They stand among the settings, with keys after them, so dropping them must
  // not cost what follows.
  const nlohmann::ordered_json old{
      {"vantor.theme", "dark"},
      {"vantor.mode", "global"},
      {"vantor.autoConnect", true},
      {"latency.remembered.v1", LatencyMemory::encode(remembered, JsonFilePreferences::kMaxOldFileBytes).toStdString()},
      {"vantor.language", "en"},
      {"vantor.clock.offsetMs", 250}};
  writeBytes(path, QByteArray::fromStdString(old.dump(2) + '\n'));
  // Without this the file might be an ordinary one, and the test would pass without trimming
  // anything.
  ASSERT_GT(QFileInfo(path).size(), JsonFilePreferences::kMaxFileBytes);

  {
    auto store = JsonFilePreferences::open(path, log);
    SharedPreferencesKeyValueStore keyValues(store, log);
    EXPECT_EQ(DefaultPreferencesStore(keyValues).read(), chosen);
    EXPECT_EQ(keyValues.getInt(QStringLiteral("vantor.clock.offsetMs")), 250);
    // The largest member is dropped whole, not cut down, so its key reads as absent.
    EXPECT_EQ(keyValues.getString(QString::fromLatin1(LatencyMemory::kKey)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("偏好文件大于 4194304 字节（旧版本写下的），已丢掉其中最大的 latency.remembered.v1，其余设置照旧")));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".unreadable")));
    // Saved as it now stands without waiting for a change.
    ASSERT_TRUE(vantor::test::spinUntil(
        [&path] { return QFileInfo(path).size() <= JsonFilePreferences::kMaxFileBytes; }, 60000));
  }
  // A log of its own holds only what the second open says: a line about the preferences file here
  // would mean it was treated as oversized or unreadable again.
  FakeDiagnosticLog later;
  SharedPreferencesKeyValueStore keyValues(JsonFilePreferences::open(path, later), later);
  EXPECT_FALSE(later.contains(QStringLiteral("偏好文件")));
  EXPECT_EQ(DefaultPreferencesStore(keyValues).read(), chosen);
  EXPECT_EQ(keyValues.getInt(QStringLiteral("vantor.clock.offsetMs")), 250);
}
