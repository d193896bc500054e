/*
 * Drives the repository's commands with a scripted store, fetcher and parser. A command changes
 * the snapshot and publishes it at once, then queues a write whose outcome the caller can follow
 * through the returned value. Tests hold the store before or after it reads the state to decide
 * which changes share a write, and drain posted work before claiming that nothing was written. The
 * last group destroys the repository while a load, download, conversion or write is pending, then
 * lets that work go on and checks that it ends without effect.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <stdexcept>

#include "core/files/file_system_exception.h"
#include "repository_test_support.h"
#include "support/failure_of.h"

using namespace vantor;
using namespace vantor::test;

namespace {

const QString kRepoUrlA = QStringLiteral("https://a.example.com/sub?token=1");
const QString kRepoUrlB = QStringLiteral("https://b.example.com/sub?token=2");

// A command that throws no VantorFailure leaves nothing to unwrap, so value() throws and the test
// fails instead of comparing a made-up code. messageOf works the same way.
FailureCode codeOf(const std::function<void()>& command) { return failureOf<VantorFailure>(command).value().code(); }

QString messageOf(const std::function<void()>& command) { return failureOf<VantorFailure>(command).value().message(); }

// The merged tags are HK 01, JP 01 and US 01. The selected JP 01 belongs to A and is not the first
// tag, so a selection that was kept can be told from one that fell back to the start of the list.
// Only A carries usage data, a profile and a refresh time, which the edit tests expect to be kept
// or dropped.
PersistedState twoStored() {
  PersistedState state;
  SubscriptionSource a = storedSource(QStringLiteral("A"), kRepoUrlA, {"HK 01", "JP 01"});
  a.userInfo = SubscriptionUserInfo{1, 2, 100, std::nullopt, false};
  a.userInfoFetchedAt = timeFromEpochMs(1000);
  a.profile = SubscriptionProfile{QStringLiteral("Provider"), std::nullopt};
  a.lastRefreshedAt = timeFromEpochMs(2000);
  state.subscriptions = {a, storedSource(QStringLiteral("B"), kRepoUrlB, {"US 01"})};
  state.selectedTag = QStringLiteral("JP 01");
  return state;
}

class CommandsTest : public RepositoryTest {};

TEST_F(CommandsTest, AddPublishesAndStoresANewSubscription) {
  // The blanks and the line break around the name and the link are there to be trimmed; the checks
  // below expect the bare values.
  const Committed<QString> added = repo->add(QStringLiteral("  Work \n"), QStringLiteral("  ") + kRepoUrlA);
  // The form of a random (version 4) UUID in capitals: the third group starts with 4 and the
  // fourth with 8, 9, A or B.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"))
                  .match(added.value)
                  .hasMatch())
      << added.value.toStdString();
  ASSERT_EQ(published.size(), 1);
  const SubscriptionSource s = published[0].sources.at(0);
  EXPECT_EQ(s.id, added.value);
  EXPECT_EQ(s.url, kRepoUrlA);
  EXPECT_EQ(s.customName, QStringLiteral("Work"));
  // The source of a name matters later: a name given while adding yields to the provider's title,
  // an edited one does not.
  EXPECT_EQ(s.customNameSource, CustomNameSource::added);
  EXPECT_TRUE(s.autoUpdate);
  EXPECT_EQ(s.frequencyHours, 24);
  EXPECT_TRUE(s.nodes.isEmpty());
  EXPECT_EQ(published[0].merged, MergedNodes::empty());
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] subscription: 添加第 1 份订阅")));

  // Following the write to its end comes first, because the store records it only then.
  EXPECT_FALSE(failureOf<std::exception>(added.written));
  ASSERT_EQ(store.writes.size(), 1);
  EXPECT_EQ(store.writes[0].subscriptions, QList<SubscriptionSource>{s});
  EXPECT_EQ(fetcher.fetchCall.calls(), 0);  // adding does not refresh

  // A name of blanks alone is trimmed to nothing and stored as no name, with no source either, not
  // as an empty string.
  const QString second = repo->add(QStringLiteral(" "), kRepoUrlB).value;
  EXPECT_EQ(source(1).customName, std::nullopt);
  EXPECT_EQ(source(1).customNameSource, std::nullopt);
  EXPECT_NE(second, added.value);
}

TEST_F(CommandsTest, AddRefusesInvalidAndDuplicateLinksWithoutChangingAnything) {
  repo->add({}, kRepoUrlA);
  // Forgets the snapshot of the successful add, so that the check below sees only what the refused
  // ones would publish.
  published.clear();
  EXPECT_EQ(codeOf([&] { repo->add({}, QStringLiteral("ftp://a.example.com")); }), FailureCode::invalidSubscriptionUrl);
  // The link is trimmed before it is compared, so extra blanks do not get a duplicate past the
  // check.
  EXPECT_EQ(codeOf([&] { repo->add({}, QStringLiteral(" ") + kRepoUrlA + QStringLiteral("\n")); }),
            FailureCode::duplicateSubscription);
  EXPECT_EQ(messageOf([&] { repo->add({}, kRepoUrlA); }), QStringLiteral("这份订阅已经添加"));
  EXPECT_TRUE(published.isEmpty());
  EXPECT_EQ(repo->snapshot().sources.size(), 1);
}

TEST_F(CommandsTest, EditChecksTheIdAndOtherSubscriptionsLinks) {
  loadState(twoStored());
  // The link already belongs to A, so two complaints would be possible. The unknown id is checked
  // first and decides the failure.
  EXPECT_EQ(messageOf([&] { repo->edit(QStringLiteral("nope"), {}, kRepoUrlA); }), QStringLiteral("这份订阅已被移除"));
  EXPECT_EQ(codeOf([&] { repo->edit(QStringLiteral("nope"), {}, kRepoUrlA); }), FailureCode::subscriptionRemoved);
  EXPECT_EQ(codeOf([&] { repo->edit(QStringLiteral("A"), {}, kRepoUrlB); }), FailureCode::duplicateSubscription);
  EXPECT_EQ(messageOf([&] { repo->edit(QStringLiteral("A"), {}, kRepoUrlB); }), QStringLiteral("这份订阅链接已经添加"));
  EXPECT_EQ(codeOf([&] { repo->edit(QStringLiteral("A"), {}, QStringLiteral("http://")); }),
            FailureCode::invalidSubscriptionUrl);
  EXPECT_TRUE(published.isEmpty());

  // A subscription may keep its own link: the duplicate check looks only at the others, and the
  // link does not count as changed.
  EXPECT_FALSE(repo->edit(QStringLiteral("A"), QStringLiteral("Provider"), kRepoUrlA).value.urlChanged);
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] subscription: 编辑第 1 份订阅")));
}

// The text typed into the name field, and the custom name and name source expected after the edit.
struct NameCase {
  QString typed;
  std::optional<QString> customName;
  std::optional<CustomNameSource> customNameSource;
};

class EditNameTest : public RepositoryTest, public ::testing::WithParamInterface<NameCase> {};

// Starts from the custom name "Mine", given while adding, which is hidden behind the provider's
// title. The name on show is therefore "Provider", and that is what the typed text is compared
// with.
TEST_P(EditNameTest, SetsKeepsOrClearsTheCustomName) {
  PersistedState state = twoStored();
  state.subscriptions[0].customName = QStringLiteral("Mine");
  state.subscriptions[0].customNameSource = CustomNameSource::added;
  loadState(state);  // shows the provider's title "Provider"
  repo->edit(QStringLiteral("A"), GetParam().typed, kRepoUrlA);
  EXPECT_EQ(source(0).customName, GetParam().customName);
  EXPECT_EQ(source(0).customNameSource, GetParam().customNameSource);
  // The link stays the same, so the usage data must survive an edit of the name.
  EXPECT_EQ(source(0).userInfo, state.subscriptions[0].userInfo);
}

// " Provider " is trimmed to the name already on show, so nothing was edited and "Mine" stays with
// its source. " Home " differs and becomes an edited name. Blanks alone clear both the name and
// its source.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditNameTest,
    ::testing::Values(NameCase{QStringLiteral(" Provider "), QStringLiteral("Mine"), CustomNameSource::added},
                      NameCase{QStringLiteral(" Home "), QStringLiteral("Home"), CustomNameSource::edited},
                      NameCase{QStringLiteral(" \n "), std::nullopt, std::nullopt}));

TEST_F(CommandsTest, EditOfTheUrlDropsUsageDataAndKeepsNodes) {
  loadState(twoStored());
  const QString newUrl = QStringLiteral("https://c.example.com/x");
  EXPECT_TRUE(repo->edit(QStringLiteral("A"), {}, newUrl).value.urlChanged);
  const SubscriptionSource a = source(0);
  EXPECT_EQ(a.url, newUrl);
  EXPECT_EQ(a.userInfo, std::nullopt);
  EXPECT_EQ(a.userInfoFetchedAt, std::nullopt);
  EXPECT_EQ(a.profile, std::nullopt);
  // Usage data, profile and refresh time describe the old link and go with it. Without a refresh
  // time the subscription counts as never refreshed.
  EXPECT_EQ(a.lastRefreshedAt, std::nullopt);
  // The nodes and their outbounds stay, so the merged list does not run empty between the edit and
  // the next refresh.
  EXPECT_EQ(a.nodes, twoStored().subscriptions[0].nodes);
  EXPECT_EQ(a.outboundsJson, twoStored().subscriptions[0].outboundsJson);
  EXPECT_TRUE(log.contains(QStringLiteral("编辑第 1 份订阅（地址已更换）")));
}

TEST_F(CommandsTest, ChangesBeforeTheStoreStartsShareOneWrite) {
  loadState(twoStored());
  // Holds the store just before it asks the repository for the state. Changes made until the gate
  // opens can still travel with the write already queued.
  Completer<void> gate = store.beforeTransform.pushHeld();
  const PendingWrite first = repo->setFrequency(QStringLiteral("A"), 12);
  drainPostedWork();  // the write is queued but has not read the repository yet
  const PendingWrite second = repo->setAutoUpdate(QStringLiteral("B"), false);
  QCoro::Task<void> removal = repo->remove(QStringLiteral("B"));
  gate.complete();
  EXPECT_FALSE(failureOf<std::exception>(std::move(removal)));
  EXPECT_TRUE(first.isCompleted());
  EXPECT_TRUE(second.isCompleted());
  // Three commands, one write. It carries the state as it was when the gate opened: A with 12
  // hours, and no B, so the change to B's auto update has nothing left to apply to.
  ASSERT_EQ(store.writes.size(), 1);
  ASSERT_EQ(store.writes[0].subscriptions.size(), 1);
  EXPECT_EQ(store.writes[0].subscriptions[0].frequencyHours, 12);
  EXPECT_EQ(store.writes[0].selectedTag, QStringLiteral("JP 01"));
}

TEST_F(CommandsTest, AChangeAfterTheStoreReadTheStateGetsASecondWrite) {
  loadState(twoStored());
  // Holds the store after it has taken the state, so the write under way can no longer pick up a
  // later change.
  Completer<void> gate = store.afterTransform.pushHeld();
  const PendingWrite first = repo->select(QStringLiteral("HK 01"));
  drainPostedWork();
  // Proves that the state was read with HK 01 selected. Without this the second select might still
  // join the first write.
  ASSERT_EQ(store.transformsRun, 1);
  const PendingWrite second = repo->select(QStringLiteral("US 01"));
  gate.complete();
  EXPECT_FALSE(failureOf<std::exception>(second));
  ASSERT_EQ(store.writes.size(), 2);
  EXPECT_EQ(store.writes[0].selectedTag, QStringLiteral("HK 01"));
  EXPECT_EQ(store.writes[1].selectedTag, QStringLiteral("US 01"));
}

TEST_F(CommandsTest, RemovingTheSubscriptionOfTheSelectedNodeLeavesNoSelection) {
  loadState(twoStored());
  runTask(repo->remove(QStringLiteral("B")));
  // JP 01 belongs to A, so removing B leaves the selection alone.
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("JP 01"));
  EXPECT_TRUE(log.contains(QStringLiteral("[INFO] subscription: 移除第 2 份订阅，剩 1 份")));

  runTask(repo->remove(QStringLiteral("A")));
  EXPECT_EQ(repo->snapshot().selectedTag, std::nullopt);
  EXPECT_EQ(repo->snapshot().merged, MergedNodes::empty());
  EXPECT_EQ(store.stored.selectedTag, std::nullopt);
  EXPECT_TRUE(store.stored.subscriptions.isEmpty());

  // Removing an id that is already gone finishes without a failure and adds no log line.
  const int lines = static_cast<int>(log.entries().size());
  runTask(repo->remove(QStringLiteral("A")));
  EXPECT_EQ(static_cast<int>(log.entries().size()), lines);
}

TEST_F(CommandsTest, SettingsChangeOnlyForKnownIdsAndNewAllowedValues) {
  loadState(twoStored());
  // None of these four may do anything: 36 hours is not an allowed frequency, 24 is already set,
  // the third id is unknown, and auto update is already on.
  repo->setFrequency(QStringLiteral("A"), 36);
  repo->setFrequency(QStringLiteral("A"), 24);
  repo->setFrequency(QStringLiteral("nope"), 12);
  repo->setAutoUpdate(QStringLiteral("A"), true);
  // A write is queued and not made on the spot, so the check for no writes means something only
  // after posted work has run.
  drainPostedWork();
  EXPECT_TRUE(published.isEmpty());
  EXPECT_TRUE(store.writes.isEmpty());

  EXPECT_FALSE(failureOf<std::exception>(repo->setFrequency(QStringLiteral("A"), 12)));
  EXPECT_EQ(source(0).frequencyHours, 12);
  EXPECT_EQ(store.writes.size(), 1);
}

TEST_F(CommandsTest, SelectTakesOnlyMergedTagsAndIgnoresTheCurrentOne) {
  loadState(twoStored());
  // The current tag is ignored silently, while an unknown one is ignored with a warning in the
  // log.
  repo->select(QStringLiteral("JP 01"));
  repo->select(QStringLiteral("KR 09"));
  drainPostedWork();
  EXPECT_TRUE(published.isEmpty());
  EXPECT_TRUE(store.writes.isEmpty());
  EXPECT_TRUE(log.contains(QStringLiteral("[WARN] subscription: 选中项「KR 09」不在当前线路里，忽略")));

  EXPECT_FALSE(failureOf<std::exception>(repo->select(QStringLiteral("US 01"))));
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("US 01"));
  EXPECT_EQ(store.stored.selectedTag, QStringLiteral("US 01"));
}

TEST_F(CommandsTest, AChangeFromInsideAListenerIsDeliveredAfterEveryListenerSawTheFirst) {
  loadState(twoStored());
  QStringList order;
  // Subscribed first, so it hears of each snapshot before the watcher does.
  Subscription changer = repo->snapshots().subscribe([&](const SubscriptionsSnapshot& s) {
    order << QStringLiteral("changer:") + s.selectedTag.value_or(QString());
    // The condition ends the chain: when US 01 is delivered, the changer selects nothing more.
    if (s.selectedTag == QStringLiteral("HK 01")) {
      repo->select(QStringLiteral("JP 01"));
      repo->select(QStringLiteral("US 01"));  // only the newest of the two is delivered
    }
  });
  Subscription watcher = repo->snapshots().subscribe(
      [&](const SubscriptionsSnapshot& s) { order << QStringLiteral("watcher:") + s.selectedTag.value_or(QString()); });
  repo->select(QStringLiteral("HK 01"));
  // HK 01 reaches both listeners before anything newer is delivered. The two selects made
  // meanwhile collapse into one delivery, so JP 01 is never seen by either.
  EXPECT_EQ(order, (QStringList{"changer:HK 01", "watcher:HK 01", "changer:US 01", "watcher:US 01"}));
  EXPECT_EQ(repo->snapshot().selectedTag, QStringLiteral("US 01"));
  drainPostedWork();
  // How many writes there were is left open; what counts is that the last one stored US 01.
  ASSERT_FALSE(store.writes.isEmpty());
  EXPECT_EQ(store.stored.selectedTag, QStringLiteral("US 01"));
}

TEST_F(CommandsTest, AThrowingListenerIsLoggedAndTheWriteStillHappens) {
  // The thrower subscribes before the second listener, so the snapshot collected there shows that
  // delivery goes on after the exception.
  Subscription thrower =
      repo->snapshots().subscribe([](const SubscriptionsSnapshot&) { throw std::runtime_error("listener broke"); });
  QList<SubscriptionsSnapshot> after;
  Subscription later = repo->snapshots().subscribe([&](const SubscriptionsSnapshot& s) { after << s; });
  const Committed<QString> added = repo->add({}, kRepoUrlA);
  EXPECT_EQ(after.size(), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 订阅快照监听出错：runtime_error")));
  EXPECT_FALSE(failureOf<std::exception>(added.written));
  EXPECT_EQ(store.stored.subscriptions.size(), 1);
}

TEST_F(CommandsTest, AFailedWriteIsReportedToTheCallerLoggedAndTheChangeKept) {
  loadState(twoStored());
  // Set as the fallback, so each write fails until the fallback is replaced further down.
  store.beforeTransform.setFallbackFailure(FileSystemException(QStringLiteral("本次不写盘")));
  const Committed<QString> added = repo->add(QStringLiteral("New"), QStringLiteral("https://c.example.com/s"));
  EXPECT_TRUE(failureOf<FileSystemException>(added.written));
  EXPECT_TRUE(log.contains(QStringLiteral("[ERROR] subscription: 订阅落盘失败：FileSystemException")));
  // The log names the type of the exception and leaves out its message.
  EXPECT_FALSE(log.contains(QStringLiteral("本次不写盘")));
  EXPECT_EQ(repo->snapshot().sources.size(), 3);
  EXPECT_EQ(repo->snapshot().sources.last().id, added.value);

  // The removal reports the failed write, but B is gone from memory all the same: 3 - 1 = 2.
  EXPECT_TRUE(failureOf<std::exception>(repo->remove(QStringLiteral("B"))));
  EXPECT_EQ(repo->snapshot().sources.size(), 2);

  // Once the store works again the next change writes the whole list.
  store.beforeTransform.setFallback({});
  EXPECT_FALSE(failureOf<std::exception>(repo->setAutoUpdate(QStringLiteral("A"), false)));
  // The write takes the full current list, so it also brings the add and the removal that failed
  // to reach the store: A and the new subscription.
  ASSERT_EQ(store.stored.subscriptions.size(), 2);
  EXPECT_EQ(store.stored.subscriptions[1].id, added.value);
}

}  // namespace

namespace {

// Where the repository is destroyed: the work it leaves waiting, and how the
// test lets that work go on afterwards.
struct LeftWaiting {
  const char* name;
  // Brings the fixture to the waiting point, adds the tasks to be watched to the list, and returns
  // the function that later lets the held work continue.
  std::function<std::function<void()>(RepositoryTest&, std::vector<TaskWatch<bool>>&)> start;
};

class DestroyedWhileWaitingTest : public RepositoryTest, public ::testing::WithParamInterface<LeftWaiting> {};

// The order matters: start the work, drain so that it really reaches its waiting point, destroy
// the repository, and only then release.
TEST_P(DestroyedWhileWaitingTest, TheWaitingWorkEndsWithoutEffect) {
  std::vector<TaskWatch<bool>> work;
  const std::function<void()> release = GetParam().start(*this, work);
  drainPostedWork();
  const std::size_t linesBefore = log.entries().size();
  repo.reset();
  release();
  drainPostedWork();
  // Work that was waiting must finish. A task left hanging would never resume its caller.
  for (const TaskWatch<bool>& w : work) EXPECT_TRUE(w.isDone());
  // A write still queued at the destruction must not ask for the state, because the repository
  // that would supply it no longer exists.
  EXPECT_EQ(store.transformsRun, 0);
  EXPECT_TRUE(store.writes.isEmpty());
  EXPECT_EQ(log.entries().size(), linesBefore);
}

// Turns a load into a Task<bool>, so that it fits the same list as the refreshes; the report is
// dropped. The task is taken by value, which keeps it alive in the coroutine frame while it is
// awaited.
QCoro::Task<bool> loaded(QCoro::Task<SubscriptionLoadReport> load) {
  co_await std::move(load);
  co_return true;
}

INSTANTIATE_TEST_SUITE_P(
    Repository, DestroyedWhileWaitingTest,
    ::testing::Values(
        LeftWaiting{"LoadWaitingForTheStore",
                    [](RepositoryTest& t, std::vector<TaskWatch<bool>>& work) -> std::function<void()> {
                      Completer<std::optional<StateLoadResult>> read = t.store.loadCall.pushHeld();
                      work.push_back(watch(loaded(t.repo->load())));
                      (void)t.repo->add({}, kRepoUrlA);  // its write waits for the load
                      // The handle is captured by value, since the local one is gone by the time
                      // the test calls the release.
                      return [read]() mutable {
                        read.complete(StateLoadResult{StateLoadStatus::ok, twoStored(), std::nullopt});
                      };
                    }},
        LeftWaiting{"RefreshWaitingForTheDownload",
                    [](RepositoryTest& t, std::vector<TaskWatch<bool>>& work) -> std::function<void()> {
                      t.loadState(twoStored());
                      Completer<FetchedSubscription> download = t.fetcher.fetchCall.pushHeld();
                      // With a parse result ready, the released download would have all it needs
                      // to install a node. That gives the check for no writes its meaning.
                      t.parser.parseCall.setFallback(parsedOf({"HK 09"}));
                      work.push_back(watch(t.repo->refresh(QStringLiteral("A"))));
                      return [download]() mutable {
                        download.complete(FetchedSubscription{QStringLiteral("links"), {}, {}, {}});
                      };
                    }},
        LeftWaiting{"RefreshWaitingForTheConversion",
                    [](RepositoryTest& t, std::vector<TaskWatch<bool>>& work) -> std::function<void()> {
                      t.loadState(twoStored());
                      Completer<ParsedSubscription> conversion = t.parser.parseCall.pushHeld();
                      work.push_back(watch(t.repo->refresh(QStringLiteral("A"))));
                      return [conversion]() mutable { conversion.complete(parsedOf({"HK 09"})); };
                    }},
        LeftWaiting{"RefreshesWaitingForAnInstallSlotAndTheWrite",
                    [](RepositoryTest& t, std::vector<TaskWatch<bool>>& work) -> std::function<void()> {
                      PersistedState state;
                      // Each of the six has its own id and host, so no refresh replaces another
                      // and all six remain waiting work of their own.
                      for (int i = 0; i < 6; ++i) {
                        state.subscriptions << storedSource(QString::number(i),
                                                            QStringLiteral("https://%1.example.com/s").arg(i), {});
                      }
                      t.loadState(state);
                      t.parser.parseCall.setFallback(parsedOf({"HK 09"}));
                      // Held before the state is read, so transformsRun is still 0 when the
                      // repository goes and would rise if the released write carried on.
                      Completer<void> write = t.store.beforeTransform.pushHeld();
                      for (int i = 0; i < 6; ++i) work.push_back(watch(t.repo->refresh(QString::number(i))));
                      return [write]() mutable { write.complete(); };
                    }}),
    [](const ::testing::TestParamInfo<LeftWaiting>& info) { return std::string(info.param.name); });

}  // namespace
