/*
 * Exercises EncryptedFileStateStore through load and update: decrypting the state file, queueing
 * updates, sealing and writing, and the failures of file, key and key store. The stores a test
 * makes share the fixture's folder, keys, clock and log, so a second store plays the part of a
 * restart. A load ends as ok, as unreadable, where the file is renamed aside and writing goes on,
 * or as unavailable, where the file stays put and writes are refused. Jobs are queued, so a test
 * either runs a task to its end or watches it while moving the clock or the workers.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>

#include "core/storage/encrypted_file_state_store.h"
#include "core/files/file_system_exception.h"
#include "core/storage/state_file_cipher.h"
#include "state_file_fixture.h"
#include "support/deep_json.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_secure_key_store.h"
#include "support/held_workers.h"
#include "support/run_task.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace std::chrono_literals;
using namespace vantor::test;
using vantor::test::failureOf;
using vantor::test::FakeClock;
using vantor::test::FakeDiagnosticLog;
using vantor::test::FakeSecureKeyStore;
using vantor::test::readBytes;
using vantor::test::runTask;
using vantor::test::sampleState;
using vantor::test::watch;
using vantor::test::writeBytes;


TEST_F(StateStoreTest, NoFileGivesTheEmptyStateAndWritesNothingUntilAnUpdate) {
  auto store = makeStore();
  const StateLoadResult first = runTask(store->load());
  EXPECT_EQ(first.status, StateLoadStatus::ok);
  EXPECT_EQ(first.state, PersistedState::empty());
  // A fresh state starts at revision 2, whereas a stored file without this member is read as
  // revision 1.
  EXPECT_EQ(first.state.subscriptionFetchRevision, 2);
  EXPECT_EQ(first.error, std::nullopt);
  EXPECT_FALSE(QFile::exists(statePath()));
  // Without a file there is nothing to decrypt, so loading must not touch the key store at all.
  EXPECT_EQ(keys.script.read.calls(), 0);

  // An update queued between two loads does not change what load gives.
  auto updated = watch(store->update(withOneSubscription));
  // Queued behind an update that adds a subscription, yet it must give the same result as the
  // first load.
  auto second = watch(store->load());
  // An update that changes nothing, used to drain the queue: jobs run in order, so once this one
  // is done the two before it are done too.
  runTask(store->update([](const PersistedState& s) { return s; }));
  ASSERT_TRUE(updated.isDone() && second.isDone());
  EXPECT_EQ(second.value(), first);
  EXPECT_EQ(updated.value().subscriptions.size(), 1);
  EXPECT_TRUE(QFile::exists(statePath()));
  // The mask keeps the read bits of group and others, so zero means that neither may read the
  // file.
  EXPECT_EQ(QFile::permissions(statePath()) & (QFile::ReadOther | QFile::ReadGroup), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] storage: 生成新的状态密钥")));
  // The first write had no key to use, so one was made: 32 bytes, the key size of AES-256.
  EXPECT_EQ(keys.keys.value(kKeyName).size(), 32);
}

// The lambdas record how many subscriptions they were given. b must see 1, the result of a, and
// not the 0 that was on disk when both were queued.
TEST_F(StateStoreTest, UpdatesRunInOrderAndAReadIsSharedByLaterUpdates) {
  auto store = makeStore();
  QStringList seen;
  auto a = watch(store->update([&](const PersistedState& s) {
    seen << QStringLiteral("a:%1").arg(s.subscriptions.size());
    return withOneSubscription(s);
  }));
  auto b = watch(store->update([&](const PersistedState& s) {
    seen << QStringLiteral("b:%1").arg(s.subscriptions.size());
    return s.copyWith({.selectedTag = QStringLiteral("t")});
  }));
  EXPECT_TRUE(seen.isEmpty());  // nothing runs inside the call that queued it
  // Waiting for this load is enough to finish a and b, because it stands behind them in the queue.
  runTask(store->load());
  ASSERT_TRUE(a.isDone() && b.isDone());
  EXPECT_EQ(seen, (QStringList{QStringLiteral("a:0"), QStringLiteral("b:1")}));
  EXPECT_EQ(b.value().selectedTag, QStringLiteral("t"));
  // Later writes keep using the key the first one made.
  const PersistedState c =
      runTask(store->update([](const PersistedState& s) { return s.copyWith({.subscriptionFetchRevision = 3}); }));
  // Three updates have been written by now, but the key was stored once.
  EXPECT_EQ(keys.script.write.calls(), 1);

  // A second store over the same folder and key store reads it back.
  auto again = makeStore();
  // The new store has no memory of the first one, so equality with c shows that the last update
  // reached the disk.
  const StateLoadResult loaded = runTask(again->load());
  EXPECT_EQ(loaded.status, StateLoadStatus::ok);
  EXPECT_EQ(loaded.state, c);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] storage: 状态文件读出：1 份订阅、0 条规则")));
}

// Each case damages one layer, from the header through the ciphertext, the JSON and the data
// version to the key. The outcome must be the same throughout: status unreadable, a reason of its
// own, and the file moved aside, not deleted.
TEST_F(StateStoreTest, ReadFailuresThatProveTheFileBad) {
  struct Case {
    const char* why;
    std::function<void(StateStoreTest&)> prepare;
    QString reason;
  };
  // Returns a step that writes the given bytes unsealed. They are captured by value because the
  // step runs later, in the loop, and the folder is created first because the loop has just
  // removed it.
  const auto raw = [](QByteArray bytes) {
    return [bytes](StateStoreTest& t) {
      QDir().mkpath(t.support());
      writeBytes(t.statePath(), bytes);
    };
  };
  // Six fixed bytes and a 12-byte name make 18. The smallest file adds a 12-byte nonce and a
  // 16-byte tag, 46 bytes in all, so 27 extra bytes are one too few and 28 just pass the size
  // check. The literals with a zero byte need their explicit length, or they would end there.
  const QByteArray header = StateFileCipher::buildHeader(kKeyName);  // n = 12
  const Case cases[] = {
      {"one byte short of the smallest file", raw(header + QByteArray(27, '\0')), QStringLiteral("文件头不对")},
      {"wrong magic", raw("VNSX" + header.mid(4) + QByteArray(28, '\0')), QStringLiteral("文件头不对")},
      {"empty key name", raw(QByteArray("VNST\x01\x00", 6) + QByteArray(40, '\0')), QStringLiteral("文件头不对")},
      {"key name not UTF-8", raw(QByteArray("VNST\x01\x02\xff\xfe", 8) + QByteArray(28, '\0')),
       QStringLiteral("文件头不对")},
      {"newer format", raw(QByteArray("VNST\x02", 5) + header.mid(5) + QByteArray(28, '\0')),
       QStringLiteral("格式版本 2 比 App 新")},
      {"smallest file, wrong tag", raw(header + QByteArray(28, '\0')), QStringLiteral("密文校验失败（损坏或钥匙不对）")},
      {"plaintext not JSON", [](StateStoreTest& t) { t.writeStateFile("{\"a\":"); }, QStringLiteral("明文不是合法 JSON")},
      {"plaintext not UTF-8", [](StateStoreTest& t) { t.writeStateFile("{\"a\":\"\xff\"}"); },
       QStringLiteral("明文不是合法 JSON")},
      {"plaintext an array", [](StateStoreTest& t) { t.writeStateFile("[]"); }, QStringLiteral("明文不是 JSON 对象")},
      {"plaintext nested too deep",
       [](StateStoreTest& t) {
         // The object is well formed apart from its depth, so what is refused here is the nesting,
         // and it is reported like any other invalid JSON.
         t.writeStateFile(QByteArray::fromStdString(R"({"schemaVersion":1,"x":)" +
                                                    vantor::test::deepJson(vantor::test::kHostileDepth) + "}"));
       },
       QStringLiteral("明文不是合法 JSON")},
      {"newer data", [](StateStoreTest& t) { t.writeStateFile(R"({"schemaVersion":2})"); },
       QStringLiteral("数据版本 2 比 App 新")},
      {"no upgrade", [](StateStoreTest& t) { t.writeStateFile(R"({"schemaVersion":0})"); },
       QStringLiteral("迁移失败：StateMigrationException")},
      {"key missing", [](StateStoreTest& t) { t.writeStateFile("{}", QStringLiteral("gone")); },
       QStringLiteral("密钥丢失")},
      {"key of 16 bytes",
       [](StateStoreTest& t) {
         // The key is found but has the wrong length, which has to be told apart from a missing
         // key.
         t.keys.keys.insert(QStringLiteral("short"), QByteArray(16, 'k'));
         t.writeStateFile("{}", QStringLiteral("short"));
       },
       QStringLiteral("密钥长度不对")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The folder is emptied for each case so that the set-aside name is free; the clock gives the
    // same stamp every time, and a left-over file would force a different name.
    QDir(support()).removeRecursively();
    // Drops the short key a case may have added and leaves the regular one.
    keys.keys = {{kKeyName, kKey}};
    c.prepare(*this);
    auto store = makeStore();
    const StateLoadResult result = runTask(store->load());
    EXPECT_EQ(result.status, StateLoadStatus::unreadable);
    EXPECT_EQ(result.error, c.reason);
    EXPECT_FALSE(QFile::exists(statePath()));
    EXPECT_EQ(setAsideFiles(), QStringList{QStringLiteral("state.json.enc.unreadable-") + kStamp});
  }
}

// A missing schemaVersion is not an error, unlike the explicit 0 in the table above. The entry has
// no id either, so the expected ID-1 is handed out during loading.
TEST_F(StateStoreTest, AFileWithoutSchemaVersionReadsAsVersionOne) {
  keys.keys.insert(kKeyName, kKey);
  writeStateFile(R"({"subscriptions":[{"url":"https://a.example/"}]})");
  auto store = makeStore();
  const StateLoadResult result = runTask(store->load());
  EXPECT_EQ(result.status, StateLoadStatus::ok);
  ASSERT_EQ(result.state.subscriptions.size(), 1);
  EXPECT_EQ(result.state.subscriptions[0].id, QStringLiteral("ID-1"));
  EXPECT_EQ(result.state.subscriptionFetchRevision, 1);
}

// The store takes over the key name it found in the file's header, even when that key is gone. The
// new key goes under that name, not under the default one, and the next file names it again.
TEST_F(StateStoreTest, AMissingKeyIsMadeAnewUnderTheFilesName) {
  writeStateFile("{}", QStringLiteral("uukvk-ssf-e7-r1"));
  auto store = makeStore();
  EXPECT_EQ(runTask(store->load()).error, QStringLiteral("密钥丢失"));
  runTask(store->update(withOneSubscription));
  EXPECT_EQ(keys.keys.keys(), QStringList{QStringLiteral("uukvk-ssf-e7-r1")});
  EXPECT_EQ(StateFileCipher::parseHeader(readBytes(statePath()))->keyName, QStringLiteral("uukvk-ssf-e7-r1"));
}

TEST_F(StateStoreTest, ABusyKeyStoreLeavesTheFileUntouchedAndRefusesWrites) {
  keys.keys.insert(kKeyName, kKey);
  writeStateFile(QByteArray::fromStdString(PersistedStateCodec::encodeText(sampleState())));
  const QByteArray before = readBytes(statePath());
  // Makes every read fail as busy, so the retries cannot succeed.
  keys.script.read.setFallbackFailure(SecureKeyStoreBusyException(QStringLiteral("锁屏中")));

  auto store = makeStore();
  auto load = watch(store->load());
  // The waits between the tries add up to 2500 ms: one millisecond earlier the load is still
  // pending, and at the full time it gives up after the fourth read.
  clock.advance(2499ms);
  EXPECT_FALSE(load.isDone());
  clock.advance(1ms);
  ASSERT_TRUE(load.isDone());
  EXPECT_EQ(keys.script.read.calls(), 4);
  const StateLoadResult result = load.value();
  // Busy says nothing about the file itself, so the result is unavailable and not unreadable, and
  // the file keeps its name.
  EXPECT_EQ(result.status, StateLoadStatus::unavailable);
  EXPECT_EQ(result.error, QStringLiteral("系统密钥库暂时取不出钥匙：锁屏中"));
  EXPECT_EQ(result.state, PersistedState::empty());
  EXPECT_EQ(log.lines(),
            (QStringList{QStringLiteral("[WARN] storage: 系统密钥库暂时取不出钥匙（第 1 次）：锁屏中，稍后重试"),
                         QStringLiteral("[WARN] storage: 系统密钥库暂时取不出钥匙（第 2 次）：锁屏中，稍后重试"),
                         QStringLiteral("[WARN] storage: 系统密钥库暂时取不出钥匙（第 3 次）：锁屏中，稍后重试"),
                         QStringLiteral("[ERROR] storage: 状态文件这次没能读出（系统密钥库暂时取不出钥匙：锁屏中），"
                                        "原文件未动、本次不写盘，下次启动再试")}));

  // Even once the key store answers again, this run writes nothing.
  keys.script.read.setFallback(std::nullopt);
  // The refusal lasts as long as this store. It started from an empty state without having seen
  // the file, so a write now would replace good data with almost nothing.
  const auto refused = failureOf<FileSystemException>(store->update(withOneSubscription));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), QStringLiteral("状态文件这次没能读出（或解不开又没能改名留存），本次不写盘"));
  EXPECT_EQ(readBytes(statePath()), before);
  EXPECT_TRUE(setAsideFiles().isEmpty());
}

// Other failures of the key store also leave the file alone, but without a retry: one failure is
// queued per round and the key is in place, so a second read would have succeeded.
TEST_F(StateStoreTest, AKeyStoreThatCannotBeReachedLeavesTheFileUntouched) {
  keys.keys.insert(kKeyName, kKey);
  writeStateFile("{}");
  const QByteArray before = readBytes(statePath());
  const std::pair<std::function<void()>, QString> failures[] = {
      {[this] { keys.script.read.pushFailure(SecureKeyStoreException(QStringLiteral("bridge/secure 没有注册"))); },
       QStringLiteral("读密钥失败：SecureKeyStoreException")},
      {[this] { keys.script.read.pushFailure(std::runtime_error("channel closed")); },
       QStringLiteral("读密钥失败：runtime_error")},
  };
  // A new store per round is needed, since a store whose load was unavailable keeps refusing
  // writes.
  for (const auto& [fail, reason] : failures) {
    SCOPED_TRACE(reason.toStdString());
    fail();
    auto store = makeStore();
    const StateLoadResult result = runTask(store->load());
    EXPECT_EQ(result.status, StateLoadStatus::unavailable);
    EXPECT_EQ(result.error, reason);
    EXPECT_THROW(runTask(store->update(withOneSubscription)), FileSystemException);
    EXPECT_EQ(readBytes(statePath()), before);
    EXPECT_TRUE(setAsideFiles().isEmpty());
  }

  // The next run reads it.
  auto nextRun = makeStore();
  EXPECT_EQ(runTask(nextRun->load()).status, StateLoadStatus::ok);
}

// The same exception class as in the test before, but with keyUnusable as its kind. That kind
// makes the difference: waiting for another run cannot help, so the file is set aside and a new
// key is used.
TEST_F(StateStoreTest, AKeyThatCanNeverBeOpenedAgainSetsTheFileAsideAndLaterChangesStay) {
  // The key store answers for the old key, every time, that its protected bytes will not open.
  class DeadKeyStore final : public SecureKeyStore {
   public:
    explicit DeadKeyStore(FakeSecureKeyStore& inner) : m_inner(inner) {}
    QCoro::Task<std::optional<QByteArray>> read(QString name) override {
      // Fails for the old name alone, so that a key under a new name can be stored and read back.
      if (name == kKeyName) {
        throw SecureKeyStoreException(QStringLiteral("DPAPI 解不开（unreadable）："), SecureKeyFailure::keyUnusable);
      }
      co_return co_await m_inner.read(name);
    }
    QCoro::Task<void> write(QString name, QByteArray bytes) override { return m_inner.write(name, bytes); }

   private:
    FakeSecureKeyStore& m_inner;
  };
  DeadKeyStore deadKeys(keys);
  writeStateFile(QByteArray::fromStdString(PersistedStateCodec::encodeText(sampleState())));
  const QByteArray before = readBytes(statePath());
  // Builds the store by hand because the key store has to be chosen here; the settings are
  // otherwise spelled out with real random ids.
  const auto storeOn = [&](SecureKeyStore& keyStore) {
    return std::make_unique<EncryptedFileStateStore>(support(), keyStore, log, clock, &EncryptedFileStateStore::randomId,
                                                     &allRules);
  };

  auto firstRun = storeOn(deadKeys);
  const StateLoadResult result = runTask(firstRun->load());
  EXPECT_EQ(result.status, StateLoadStatus::unreadable);
  EXPECT_EQ(result.error, QStringLiteral("读密钥失败：SecureKeyStoreException"));
  EXPECT_EQ(readBytes(statePath() + QStringLiteral(".unreadable-") + kStamp), before);
  EXPECT_EQ(runTask(firstRun->update(withOneSubscription)).subscriptions.size(), 1);
  // The fresh name is the default name, "-r" and the clock's time in milliseconds. The old name
  // cannot be reused, because reading it keeps failing.
  const QString fresh = QStringLiteral("uukvk-ssf-e7-r%1").arg(kStartMs);
  EXPECT_EQ(StateFileCipher::parseHeader(readBytes(statePath()))->keyName, fresh);

  // The second run finds the fresh name in the file's header and reads that key, so the dead one
  // no longer stands in the way and the change survives the restart.
  auto secondRun = storeOn(deadKeys);
  const StateLoadResult next = runTask(secondRun->load());
  EXPECT_EQ(next.status, StateLoadStatus::ok);
  ASSERT_EQ(next.state.subscriptions.size(), 1);
  EXPECT_EQ(next.state.subscriptions[0].id, QStringLiteral("S"));
}

// Opening a FIFO for reading can block until a writer appears, and /dev/zero has no end, so the
// kind and size of the file must be settled before its content is read. The ASSERT macros inside
// the lambdas leave just the lambda, which must therefore return void.
TEST_F(StateStoreTest, WhatIsNotARegularFileOfSensibleSizeIsSetAsideWithoutWaiting) {
  struct Case {
    const char* why;
    std::function<void(const QString&)> make;
    QString reason;
  };
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0); },
       QStringLiteral("读文件失败：不是普通文件")},
      {"a link to an endless device",
       [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path)); },
       QStringLiteral("读文件失败：不是普通文件")},
      {"a folder", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }, QStringLiteral("读文件失败：不是普通文件")},
      {"a huge sparse file",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         // 1 << 34 is 16 GiB, far above the limit of 268435456 bytes (256 MiB). resize on a file
         // system with sparse files takes up next to no disk space.
         ASSERT_TRUE(f.resize(qint64(1) << 34));
       },
       QStringLiteral("读文件失败：大于 268435456 字节")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    QDir(support()).removeRecursively();
    QDir().mkpath(support());
    c.make(statePath());
    auto store = makeStore();
    const StateLoadResult result = runTask(store->load());
    EXPECT_EQ(result.status, StateLoadStatus::unreadable);
    EXPECT_EQ(result.error, c.reason);
    // Lists with explicit filters because QDir::System is needed for a FIFO to show up, and
    // AllEntries for the folder.
    EXPECT_EQ(QDir(support()).entryList({QStringLiteral("state.json.enc.unreadable-*")},
                                        QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("state.json.enc.unreadable-") + kStamp});
    // Once the odd entry has been moved away the path is free, and an ordinary file is written
    // there.
    EXPECT_EQ(runTask(store->update(withOneSubscription)).subscriptions.size(), 1);
    EXPECT_TRUE(QFileInfo(statePath()).isFile());
  }
}

TEST_F(StateStoreTest, AStateTooLargeToBeReadBackIsNotWritten) {
  // The temporary store lives until the end of the whole expression, so it is still there while
  // runTask waits for the update.
  runTask(makeStore()->update(withOneSubscription));
  const QByteArray before = readBytes(statePath());
  const qint64 limit = before.size();  // exactly what the small state takes
  const QString refusal = QStringLiteral("状态文件超过 %1 字节，不写盘").arg(limit);

  // The limit is inclusive: the file is exactly this long and still loads.
  auto store = makeStore({.maxFileBytes = limit});
  EXPECT_EQ(runTask(store->load()).state.subscriptions.size(), 1);
  // The larger state is refused at writing time, since a file above the limit would be set aside
  // by the next load.
  const auto tooLarge =
      failureOf<FileSystemException>(store->update([](const PersistedState&) { return sampleState(); }));
  ASSERT_TRUE(tooLarge);
  EXPECT_EQ(tooLarge->message(), refusal);
  EXPECT_EQ(readBytes(statePath()), before);
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] storage: 状态文件写盘失败：") + refusal));
  // The refusal was for that one state. A state that fits is written afterwards, so the store is
  // not locked.
  EXPECT_EQ(runTask(store->update(withOneSubscription)).subscriptions.size(), 1);
}

TEST_F(StateStoreTest, ASlowKeyStoreIsWaitedFor) {
  keys.keys.insert(kKeyName, kKey);
  writeStateFile(QByteArray::fromStdString(PersistedStateCodec::encodeText(sampleState())));
  // The key arrives after 20 seconds on the fake clock. Slowness is not a failure: the load stays
  // pending and then ends as ok, with no time limit cutting it short before that.
  keys.script.read.push(kKey, 20s);
  auto store = makeStore();
  auto load = watch(store->load());
  clock.advance(19s);
  EXPECT_FALSE(load.isDone());
  clock.advance(1s);
  ASSERT_TRUE(load.isDone());
  EXPECT_EQ(load.value().status, StateLoadStatus::ok);
  EXPECT_EQ(load.value().state, sampleState());
}

TEST_F(StateStoreTest, AnUnusableStoredKeyMovesToAFreshName) {
  // A 16-byte key cannot be used, but it may belong to something else, so it must stay as it is
  // while a 32-byte key is made under the fresh name.
  keys.keys.insert(kKeyName, QByteArray(16, 'k'));
  auto store = makeStore();
  runTask(store->update(withOneSubscription));
  const QString fresh = QStringLiteral("uukvk-ssf-e7-r%1").arg(kStartMs);
  EXPECT_EQ(keys.keys.value(fresh).size(), 32);
  EXPECT_EQ(keys.keys.value(kKeyName), QByteArray(16, 'k'));
  EXPECT_EQ(StateFileCipher::parseHeader(readBytes(statePath()))->keyName, fresh);

  // Bytes of the wrong length under the fresh name too: no usable name.
  QDir(support()).removeRecursively();
  // The folder was removed, so the second store starts again from the default name. It tries the
  // fresh name next, which is the same as before because the clock has not moved, finds 8 bytes
  // there and gives up without writing.
  keys.keys = {{kKeyName, QByteArray(16, 'k')}, {fresh, QByteArray(8, 'k')}};
  auto second = makeStore();
  const auto noName = failureOf<SecureKeyStoreException>(second->update(withOneSubscription));
  ASSERT_TRUE(noName);
  EXPECT_EQ(noName->message(), QStringLiteral("没有可用的钥匙名"));
  EXPECT_FALSE(QFile::exists(statePath()));

  // A failing read switches names once, with a warning.
  QDir(support()).removeRecursively();
  keys.keys.clear();
  // The failure is queued for one read, so the default name fails and the fresh name answers. With
  // no file at stake this is a warning and a change of name, not a refusal to write.
  keys.script.read.pushFailure(SecureKeyStoreException(QStringLiteral("DPAPI 解出来是空的")));
  log.clear();
  auto third = makeStore();
  runTask(third->update(withOneSubscription));
  EXPECT_EQ(third->keyName(), fresh);
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] storage: 读状态密钥失败：SecureKeyStoreException，改用新钥匙")));
}

TEST_F(StateStoreTest, FailedWritesChangeNothing) {
  // The header holds the length of the name in one byte, so 255 is the longest that fits and 256
  // must fail before anything is written.
  auto longName = makeStore({.keyName = QString(256, u'k')});
  const auto tooLong = failureOf<std::invalid_argument>(longName->update(withOneSubscription));
  ASSERT_TRUE(tooLong);
  EXPECT_STREQ(tooLong->what(), "密钥名太长");
  EXPECT_FALSE(QFile::exists(statePath()));

  // The target turns out to be a folder: the rename fails and the temporary file goes.
  auto store = makeStore();
  // Loads first, while the path is still empty; a folder already in place would be set aside by
  // the load and the write would then succeed.
  EXPECT_EQ(runTask(store->load()).status, StateLoadStatus::ok);
  // The folder is given a child because a non-empty folder cannot be replaced by a rename.
  QDir().mkpath(statePath() + QStringLiteral("/inside"));
  const auto renameFailed = failureOf<FileSystemException>(store->update(withOneSubscription));
  ASSERT_TRUE(renameFailed);
  EXPECT_FALSE(renameFailed->reason().isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] storage: 状态文件写盘失败：") + renameFailed->reason()));
  // Hidden is included so that a temporary file with a leading dot would be found too.
  EXPECT_TRUE(QDir(support()).entryList({QStringLiteral("*.tmp*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_TRUE(runTask(store->load()).state.subscriptions.isEmpty());

  // Nothing was refused: once the way is clear the next write lands.
  QDir(statePath()).removeRecursively();
  EXPECT_EQ(runTask(store->update(withOneSubscription)).subscriptions.size(), 1);
  EXPECT_TRUE(QFileInfo(statePath()).isFile());
}

// A threshold of 0 sends even this small state to the background, for the write and for the read,
// so that path is covered without a large file.
TEST_F(StateStoreTest, LargeStatesTakeTheBackgroundRoad) {
  auto store = makeStore({.backgroundThreshold = 0});
  runTask(store->update([](const PersistedState&) { return sampleState(); }));
  auto reader = makeStore({.backgroundThreshold = 0});
  EXPECT_EQ(runTask(reader->load()).state, sampleState());
}

namespace {

// About 7 million characters of outbound text: seconds of sealing or
// opening work if it ever ran on the event loop.
PersistedState hugeState() {
  QString outbounds = QStringLiteral("[");
  for (int i = 0; i < 60000; ++i) {
    if (i > 0) outbounds += u',';
    // arg replaces both places marked %1 with the same number, so entry 7 has the tag "节点 7" and
    // the password "p7".
    outbounds += QStringLiteral(R"({"type":"shadowsocks","tag":"节点 %1","server":"192.0.2.1","password":"p%1"})").arg(i);
  }
  outbounds += u']';
  QList<SubscriptionSource> sources;
  // Both subscriptions use the one text built above; QString shares its buffer, so the copies cost
  // little in memory.
  for (int i = 0; i < 2; ++i) {
    SubscriptionSource source;
    source.id = QStringLiteral("S%1").arg(i);
    source.url = QStringLiteral("https://%1.example/").arg(i);
    source.outboundsJson = outbounds;
    sources << source;
  }
  return PersistedState::empty().copyWith({.subscriptions = sources});
}

}  // namespace

TEST_F(StateStoreTest, LargeStatesAreSavedAndLoadedOffTheEventLoop) {
  const PersistedState huge = hugeState();
  // With every worker taken, the loop goes idle while each step waits for
  // one: sealing and writing; reading, then opening.
  auto writer = makeStore();
  {
    // Held in a block of its own so that these workers are released before the second half takes
    // them again.
    vantor::test::HeldWorkers held;
    ASSERT_TRUE(held.holding());
    auto saving = vantor::test::watch(writer->update([huge](const PersistedState&) { return huge; }));
    // At least one step must have waited for a worker. Had the sealing run on the event loop, the
    // update would have finished without needing any.
    EXPECT_GE(vantor::test::workerSteps(held, saving), 1);
    ASSERT_TRUE(saving.isDone());
    saving.value();
  }

  auto reader = makeStore();
  vantor::test::HeldWorkers held;
  ASSERT_TRUE(held.holding());
  auto loading = vantor::test::watch(reader->load());
  // Two steps this time, because reading the file and opening it are handed to the workers
  // separately.
  EXPECT_GE(vantor::test::workerSteps(held, loading), 2);
  ASSERT_TRUE(loading.isDone());
  EXPECT_EQ(loading.value().state, huge);
}

namespace {

bool abandonedFailure(std::exception_ptr error) {
  try {
    // A task that ended without an error gives a null pointer, which must not be passed to
    // rethrow_exception; it counts as not abandoned, as does an exception of another type.
    if (error) std::rethrow_exception(error);
  } catch (const Abandoned&) {
    return true;
  } catch (...) {
  }
  return false;
}

}  // namespace

// The store may go while a job waits on the key store; the job and the ones
// queued behind it then end as abandoned and touch nothing of it.
TEST_F(StateStoreTest, AStoreDestroyedWhileItsJobsWaitAbandonsThem) {
  // The next key read stays open until the gate is completed, which leaves time to destroy the
  // store in the middle of it.
  auto gate = keys.script.read.pushHeld();
  auto store = makeStore();
  auto writing = watch(store->update(withOneSubscription));
  auto queued = watch(store->update(withOneSubscription));
  // Waits until the first job has really reached the key store; destroying the store earlier would
  // test a job that had not started.
  ASSERT_TRUE(spinUntil([&] { return keys.script.read.calls() == 1; }));
  store.reset();
  // The answer comes after the store is gone. The first job wakes up here and has to notice that
  // before it uses any member.
  gate.complete(std::nullopt);
  ASSERT_TRUE(spinUntil([&] { return writing.isDone() && queued.isDone(); }));
  EXPECT_TRUE(abandonedFailure(writing.error()));
  EXPECT_TRUE(abandonedFailure(queued.error()));
  EXPECT_FALSE(QFile::exists(statePath()));
  // An empty answer would normally lead to a new key being made, so an empty map shows that the
  // job stopped at once.
  EXPECT_TRUE(keys.keys.isEmpty());

  // Reading an existing file, the same.
  keys.keys.insert(kKeyName, kKey);
  writeStateFile(QByteArray::fromStdString(PersistedStateCodec::encodeText(sampleState())));
  auto readGate = keys.script.read.pushHeld();
  auto reader = makeStore();
  auto load = watch(reader->load());
  // The count goes on from the first half of the test, so 2 means that this load has made its own
  // first read.
  ASSERT_TRUE(spinUntil([&] { return keys.script.read.calls() == 2; }));
  reader.reset();
  // The key is the right one, so a load that carried on would end as ok instead of abandoned.
  readGate.complete(kKey);
  ASSERT_TRUE(spinUntil([&] { return load.isDone(); }));
  EXPECT_TRUE(abandonedFailure(load.error()));
  EXPECT_TRUE(setAsideFiles().isEmpty());
}

// In a version 4 UUID the third group starts with 4 and the fourth with 8, 9, A or B; the pattern
// fixes both and rules out lower-case letters.
TEST(StateStoreIds, RandomIdsAreVersionFourUpperCaseHex) {
  const QRegularExpression form(
      QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"));
  const QString a = EncryptedFileStateStore::randomId();
  EXPECT_TRUE(form.match(a).hasMatch()) << a.toStdString();
  // Two calls in a row must differ, so a constant or a cached value would be noticed.
  EXPECT_NE(a, EncryptedFileStateStore::randomId());
}

// A file written by an earlier build (sampleState() under the key beside it)
// must keep reading back, and write back the same plaintext.
TEST(StateFileFixture, AFileFromAnEarlierBuildReadsBackUnchanged) {
  const QString data = (vantor::test::testDataDir() + QStringLiteral("/state"));
  QTemporaryDir dir;
  QDir().mkpath(dir.filePath(QStringLiteral("support")));
  QDir().mkpath(dir.filePath(QStringLiteral("keys")));
  const QByteArray file = readBytes(data + QStringLiteral("/state.json.enc"));
  ASSERT_FALSE(file.isEmpty());
  // Works on a copy, because a store may rename or rewrite its file and the stored sample has to
  // stay as it is.
  writeBytes(dir.filePath(QStringLiteral("support/state.json.enc")), file);
  // The key file carries the name that the state file's header refers to, which is how the store
  // finds it.
  writeBytes(dir.filePath(QStringLiteral("keys/uukvk-ssf-e7.key")), readBytes(data + QStringLiteral("/keys/uukvk-ssf-e7.key")));

  QtClock clock;
  vantor::test::FileKeyStore keys(dir.filePath(QStringLiteral("keys")));
  FakeDiagnosticLog log;
  EncryptedFileStateStore store(dir.filePath(QStringLiteral("support")), keys, log, clock,
                                &EncryptedFileStateStore::randomId, &allRules);
  const StateLoadResult result = runTask(store.load());
  ASSERT_EQ(result.status, StateLoadStatus::ok);
  EXPECT_EQ(result.state, sampleState());

  const auto header = StateFileCipher::parseHeader(file);
  ASSERT_TRUE(header.has_value());
  const QByteArray key = runTask(keys.read(header->keyName)).value();
  // Compares the bytes and not just the values: encoding the loaded state again must give the
  // plaintext inside the original file, so a change in member order or formatting fails here even
  // when the state itself is equal.
  EXPECT_EQ(QByteArray::fromStdString(PersistedStateCodec::encodeText(result.state)),
            StateFileCipher::open(file, header->length, key));
}
