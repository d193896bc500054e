// The repository end to end: the loopback HTTPS panel, the stand-in kernel,
// the encrypted state file and the file log.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>

#include "core/files/file_system_exception.h"
#include "repository_test_support.h"
#include "support/event_loop.h"
#include "support/subscription/repository_rig.h"
#include "support/test_paths.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// The end-to-end runs start kernels and TLS servers: allow them more time.
bool waitUntil(const std::function<bool()>& done) { return spinUntil(done, 20000); }



// Counts the writes that reach the rig's state store.
class CountingStore final : public StateStore {
 public:
  // The wrapper asks the rig for its file store on each call instead of holding on to one, and it
  // does not own the rig, which has to outlive it.
  explicit CountingStore(RepositoryRig& rig) : m_rig(rig) {}
  int updates = 0;
  QCoro::Task<StateLoadResult> load() override { return m_rig.fileStore().load(); }
  QCoro::Task<PersistedState> update(Transform transform) override {
    // Counted before the call is passed on, so an update that later fails counts as well.
    ++updates;
    return m_rig.fileStore().update(std::move(transform));
  }
  QCoro::Task<void> settled() override { return m_rig.fileStore().settled(); }

 private:
  RepositoryRig& m_rig;
};

// Each test gets its own temporary directory and a rig built on it. The rig sits behind a pointer
// so that a test can destroy it halfway and look at what is left on disk.
class RepositoryEndToEnd : public ::testing::Test {
 protected:
  DefaultSubscriptionRepository& repo() { return rig->repository(); }

  // Stores `subscriptions` as an earlier run would have left them.
  void storeEarlierRun(const QList<SubscriptionSource>& subscriptions) {
    // The transform ignores the state it is given and returns the captured one, so whatever was
    // stored before is replaced as a whole. Fields other than the subscriptions keep their
    // defaults.
    PersistedState state;
    state.subscriptions = subscriptions;
    runTask(rig->store().update([state](const PersistedState&) { return state; }));
  }

  // Declared before the rig because the rig's initializer reads its path. Members are destroyed in
  // reverse, so the directory is removed only after the rig has let go of it.
  QTemporaryDir dir;
  std::unique_ptr<RepositoryRig> rig = std::make_unique<RepositoryRig>(dir.path());
};

TEST_F(RepositoryEndToEnd, TagsAndSelectionSurviveARestart) {
  rig->serve(QStringLiteral("a"), RepositoryRig::shareLinks({"HK 01", "JP 01"}));
  rig->serve(QStringLiteral("b"), RepositoryRig::shareLinks({"HK 01", "US 01"}));
  runTask(repo().load());
  const QString a = repo().add(QStringLiteral("A"), rig->link(QStringLiteral("a"))).value;
  const QString b = repo().add(QStringLiteral("B"), rig->link(QStringLiteral("b"))).value;
  EXPECT_TRUE(runTask(repo().refresh(a), 30000));
  EXPECT_TRUE(runTask(repo().refresh(b), 30000));
  EXPECT_EQ(repo().snapshot().merged.tags(), (QStringList{"HK 01", "JP 01", "HK 01 (2)", "US 01"}));
  // Nothing has called select() yet: the selection comes from the refreshes themselves and is the
  // first merged tag.
  EXPECT_EQ(repo().snapshot().selectedTag, QStringLiteral("HK 01"));
  // The merged list reads the subscriptions' own nodes, not a copy of them.
  const NodeEntry renamed = repo().snapshot().merged.nodes[2];
  // The "(2)" that keeps merged tags unique is added to the tag only. Node 2 of the merged list is
  // the first node of B, and its display name stays as the panel sent it.
  EXPECT_EQ(renamed.displayName, QStringLiteral("HK 01"));
  // Comparing two const char* compares addresses, not text, so this holds only while both entries
  // share one buffer.
  EXPECT_EQ(renamed.rawLink.utf8().constData(), repo().snapshot().sources[1].nodes[0].rawLink.utf8().constData());
  // The write is followed to its end here, so the new selection is on disk before the rig goes
  // away.
  EXPECT_FALSE(failureOf<std::exception>(repo().select(QStringLiteral("HK 01 (2)"))));
  // Read while the rig still exists. The child process needs this key to open the encrypted file
  // and gets it as hex on its command line.
  const std::optional<QByteArray> key = rig->stateKey();
  ASSERT_TRUE(key.has_value());
  // Ends the first run, so that the child works on the directory alone.
  rig.reset();

  // A second process, as the next start of the client would be.
  QProcess child;
  child.start(QDir(vantor::test::testBinDir()).filePath(QStringLiteral("vantor-test-child")),
              {QStringLiteral("load-repository"), dir.path(), QString::fromLatin1(key->toHex())});
  // This is also false when the child could not be started, so the test stops before it reads an
  // exit code that means nothing.
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAllStandardOutput());
  ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
  EXPECT_EQ(output, QStringLiteral("unreadable: 0\n"
                                   "unavailable: 0\n"
                                   "tags: HK 01|JP 01|HK 01 (2)|US 01\n"
                                   "selected: HK 01 (2)\n"
                                   "subscription: HK 01\n"
                                   "subscription: HK 01\n"));

  QFile log(dir.filePath(QStringLiteral("logs/app.log")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The load in this process found an empty directory, so a line that counts 2 subscriptions and 2
  // + 2 = 4 nodes can only come from the child.
  EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("[INFO] subscription: 读盘：2 份订阅，合并 4 条线路")));
}

TEST_F(RepositoryEndToEnd, ASecondRefreshCancelsAFirstThePanelHoldsBack) {
  rig->serve(QStringLiteral("a"), RepositoryRig::shareLinks({"HK 01", "JP 01"}));
  runTask(repo().load());
  const QString id = repo().add({}, rig->link(QStringLiteral("a"))).value;
  // Only the next answer for this path is held. The second refresh asks for the same path and is
  // answered normally.
  rig->holdNext(QStringLiteral("a"));
  TaskWatch<bool> first = watch(repo().refresh(id));
  // The first request must have reached the panel before the second refresh starts, or there would
  // be no download under way to cancel.
  ASSERT_TRUE(waitUntil([&] { return rig->requestsFor(QStringLiteral("a")) == 1; }));
  TaskWatch<bool> second = watch(repo().refresh(id));
  ASSERT_TRUE(waitUntil([&] { return first.isDone() && second.isDone(); }));
  // A refresh that was replaced ends with false, not with an exception. The checks below show that
  // it leaves neither an error in the snapshot nor a failure line in the log.
  EXPECT_FALSE(first.value());
  EXPECT_TRUE(second.value());
  EXPECT_TRUE(waitUntil([&] { return rig->openConnections() == 0; }));  // the held download was dropped
  EXPECT_EQ(repo().snapshot().merged.tags(), (QStringList{"HK 01", "JP 01"}));
  EXPECT_TRUE(repo().snapshot().refreshing.isEmpty());
  EXPECT_TRUE(repo().snapshot().errors.isEmpty());
  EXPECT_FALSE(rig->logText().contains(QStringLiteral("更新失败")));
}

TEST_F(RepositoryEndToEnd, FourStalledPanelsDoNotHoldUpAHealthyOne) {
  runTask(repo().load());
  QList<TaskWatch<bool>> stalled;
  // Each round uses its own path and its own subscription, so no refresh replaces another and four
  // downloads stay open side by side.
  for (int i = 0; i < 4; ++i) {
    const QString path = QStringLiteral("stalled%1").arg(i);
    rig->serve(path, RepositoryRig::shareLinks({QStringLiteral("SG %1").arg(i)}));
    rig->holdNext(path);
    stalled << watch(repo().refresh(repo().add({}, rig->link(path)).value));
  }
  // The healthy refresh may start only when all four connections are open. Otherwise it could slip
  // through before the stalled ones take up anything.
  ASSERT_TRUE(waitUntil([&] { return rig->openConnections() == 4; }));
  rig->serve(QStringLiteral("healthy"), RepositoryRig::shareLinks({"HK 01", "JP 01"}));
  TaskWatch<bool> healthy = watch(repo().refresh(repo().add({}, rig->link(QStringLiteral("healthy"))).value));

  ASSERT_TRUE(waitUntil([&] { return healthy.isDone(); }));
  EXPECT_TRUE(healthy.value());
  EXPECT_EQ(repo().snapshot().merged.tags(), (QStringList{"HK 01", "JP 01"}));
  // Done while all four panels still hold their answers back.
  for (const TaskWatch<bool>& run : stalled) EXPECT_FALSE(run.isDone());
  EXPECT_EQ(rig->openConnections(), 4);

  rig->releaseHeld(QStringLiteral("stalled0"));
  ASSERT_TRUE(waitUntil([&] {
    return std::all_of(stalled.begin(), stalled.end(), [](const TaskWatch<bool>& run) { return run.isDone(); });
  }));
  for (const TaskWatch<bool>& run : stalled) EXPECT_TRUE(run.value());
  // One node from each of the four stalled panels and two from the healthy one: 4 + 2 = 6.
  EXPECT_EQ(repo().snapshot().merged.nodes.size(), 6);
}

TEST_F(RepositoryEndToEnd, AnEditOfTheLinkDuringARefreshInstallsNothing) {
  rig->serve(QStringLiteral("a"), RepositoryRig::shareLinks({"HK 01"}));
  rig->serve(QStringLiteral("b"), RepositoryRig::shareLinks({"JP 01"}));
  runTask(repo().load());
  const QString id = repo().add({}, rig->link(QStringLiteral("a"))).value;
  rig->holdNext(QStringLiteral("a"));
  TaskWatch<bool> running = watch(repo().refresh(id));
  // Makes sure the download of the old link is under way when the edit below replaces that link.
  ASSERT_TRUE(waitUntil([&] { return rig->requestsFor(QStringLiteral("a")) == 1; }));
  EXPECT_TRUE(repo().edit(id, {}, rig->link(QStringLiteral("b"))).value.urlChanged);
  // Released only after the edit, so the answer that now arrives belongs to a link the
  // subscription no longer has. Its node must not be installed under the new link.
  rig->releaseHeld(QStringLiteral("a"));
  ASSERT_TRUE(waitUntil([&] { return running.isDone(); }));
  EXPECT_FALSE(running.value());
  const SubscriptionsSnapshot& s = repo().snapshot();
  EXPECT_TRUE(s.sources.at(0).nodes.isEmpty());
  // Still unset, so the subscription goes on counting as never refreshed.
  EXPECT_EQ(s.sources.at(0).lastRefreshedAt, std::nullopt);
  EXPECT_TRUE(s.merged.nodes.isEmpty());
  EXPECT_TRUE(s.refreshing.isEmpty());
  EXPECT_TRUE(s.errors.isEmpty());
}

TEST_F(RepositoryEndToEnd, NodesThatDisagreeWithTheirOutboundsAreClearedAtLoad) {
  SubscriptionSource damaged;
  damaged.id = EncryptedFileStateStore::randomId();
  damaged.url = rig->link(QStringLiteral("a"));
  // Three nodes against two outbounds: the lists cannot be matched up, which is the damage the
  // load has to notice.
  damaged.nodes = nodesNamed({"HK 01", "JP 01", "US 01"});
  damaged.outboundsJson = outboundsFor({"HK 01", "JP 01"});
  damaged.customName = QStringLiteral("Kept");
  SubscriptionSource sound;
  sound.id = EncryptedFileStateStore::randomId();
  sound.url = rig->link(QStringLiteral("b"));
  sound.nodes = nodesNamed({"SG 01"});
  sound.outboundsJson = outboundsFor({"SG 01"});
  storeEarlierRun({damaged, sound});

  rig->reopen();
  runTask(repo().load());
  const SubscriptionsSnapshot& s = repo().snapshot();
  EXPECT_TRUE(s.sources.at(0).nodes.isEmpty());
  EXPECT_EQ(s.sources.at(0).outboundsJson, std::nullopt);
  EXPECT_EQ(s.sources.at(0).customName, QStringLiteral("Kept"));
  // HK 01 and JP 01 did have outbounds, yet they are gone too: a damaged subscription loses all
  // its nodes, while the sound one beside it is untouched.
  EXPECT_EQ(s.merged.tags(), QStringList{"SG 01"});
  EXPECT_TRUE(rig->logText().contains(
      QStringLiteral("[WARN] subscription: 部分订阅的线路数据损坏，已清空，更新订阅即可恢复。（1 份）")));
}

TEST_F(RepositoryEndToEnd, AChangeWhileTheStoreLoadsIsWrittenOnceAfterwards) {
  SubscriptionSource earlier;
  earlier.id = EncryptedFileStateStore::randomId();
  earlier.url = rig->link(QStringLiteral("a"));
  storeEarlierRun({earlier});
  CountingStore counting(*rig);
  // From here on the repository reaches the file store through the counter. The earlier run was
  // stored before, so it is not part of the count.
  rig->reopen(&counting);

  TaskWatch<SubscriptionLoadReport> loading = watch(repo().load());
  // The load must still be pending at this point, or the add below would be an ordinary change
  // after loading.
  ASSERT_FALSE(loading.isDone());
  const Committed<QString> added = repo().add(QStringLiteral("New"), rig->link(QStringLiteral("b")));
  // The write of the added subscription has to wait for the load, so once it has finished the load
  // is done as well.
  EXPECT_FALSE(failureOf<std::exception>(added.written));
  ASSERT_TRUE(loading.isDone());
  EXPECT_EQ(counting.updates, 1);
  EXPECT_TRUE(rig->logText().contains(QStringLiteral("读盘期间新加的 1 份订阅已合并")));

  // Opens without the counter and reads the file again, to check what was really stored and not
  // only what memory held.
  rig->reopen();
  runTask(repo().load());
  ASSERT_EQ(repo().snapshot().sources.size(), 2);
  // Stored subscriptions come first and the one added during the load follows them.
  EXPECT_EQ(repo().snapshot().sources[0].id, earlier.id);
  EXPECT_EQ(repo().snapshot().sources[1].id, added.value);
}

TEST_F(RepositoryEndToEnd, AStoreThatRefusesWritesIsReportedAndTheChangeKept) {
  SubscriptionSource earlier;
  earlier.id = EncryptedFileStateStore::randomId();
  earlier.url = rig->link(QStringLiteral("a"));
  storeEarlierRun({earlier});
  // Set before the rig reopens, so the key cannot be read when the next load needs it.
  rig->keys().script.read.setFallbackFailure(SecureKeyStoreException(QStringLiteral("钥匙串暂时打不开")));
  rig->reopen();

  EXPECT_EQ(runTask(repo().load()), (SubscriptionLoadReport{false, true}));
  const Committed<QString> added = repo().add(QStringLiteral("New"), rig->link(QStringLiteral("b")));
  // The write is refused because the file could not be read. Writing now would replace the earlier
  // subscription with a list that never contained it.
  EXPECT_TRUE(failureOf<FileSystemException>(added.written));
  // Only the new subscription is in memory: the earlier one was not loaded, and the refused write
  // does not take the new one back.
  ASSERT_EQ(repo().snapshot().sources.size(), 1);
  EXPECT_EQ(repo().snapshot().sources[0].id, added.value);
  const QString log = rig->logText();
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 状态文件这次没能读出，原文件未动，下次启动再试（")));
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 订阅落盘失败：FileSystemException")));
}

}  // namespace
