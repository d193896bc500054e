/*
 * Exercises the store of remembered latencies, from its text form to its behaviour under
 * overlapping changes. Values go in through rounds, single retests and removals, and come back
 * either from the same object or from a second one built over the same key-value store, which
 * stands for the next run. Fingerprints decide whether a remembered value still belongs to a node.
 * The later tests use thousands of nodes, so that work moves to workers or is split over loop
 * turns, and check that changes still take effect in the order they were asked for.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/runtime/latency_memory.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

constexpr qint64 kMemoryNowMs = 1'772'352'000'000;  // 2026-03-01T08:00:00Z
// Tests seed and read the raw text under this key, so it has to equal the one LatencyMemory uses.
const QString kMemoryKey = QStringLiteral("latency.remembered.v1");

// Gives each test its own preferences and a fixed clock. The store is built from prefs and log, so
// it must stay declared after both.
class LatencyMemoryTest : public ::testing::Test {
 protected:
  TimePoint now() const { return timeFromEpochMs(kMemoryNowMs); }
  // Every node "fp-<tag>", unless listed in `changed` or `absent`.
  LatencyMemory::FingerprintOf nodes(QHash<QString, QString> changed = {}, QSet<QString> absent = {}) const {
    // Both containers are captured by value, so the returned function stays valid after the call
    // that made it. A tag in both is absent, as that check comes first.
    return [changed, absent](const QString& tag) -> std::optional<QString> {
      if (absent.contains(tag)) return std::nullopt;
      return changed.value(tag, QStringLiteral("fp-") + tag);
    };
  }
  // Seeds the text directly. Tests do this before they build the LatencyMemory that is to read it.
  void stored(const QString& text) { runTask(store.setString(kMemoryKey, text)); }
  std::optional<QString> storedText() const { return store.getString(kMemoryKey); }
  // Counts only the recorded calls that equal "set " plus the key, so writes to other keys don't
  // disturb the count.
  qsizetype writes() const { return prefs->calls().count(QStringLiteral("set ") + kMemoryKey); }

  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};
};

}  // namespace

TEST_F(LatencyMemoryTest, OneNodeIsStoredInTheCompactFormAndReadBackByTheNextRun) {
  LatencyMemory memory(store);
  runTask(memory.recordRound({{QStringLiteral("a"), 123}}, true, nodes(), now(), {QStringLiteral("a")}));
  // Each node is an array of latency, fingerprint and time in epoch milliseconds. The exact text
  // is compared because texts already stored must stay readable.
  EXPECT_EQ(storedText(), QStringLiteral(R"({"v":1,"nodes":{"a":[123,"fp-a",1772352000000]}})"));

  // A fresh object has nothing in common with the first but the store, so what it shows must have
  // come from the text.
  LatencyMemory nextRun(store);
  EXPECT_EQ(nextRun.visible(nodes(), now()), (QMap<QString, int>{{"a", 123}}));

  // Any tag survives the text form.
  const QString odd = QStringLiteral("日本 \"02\"\n\u0000");
  // The tag holds non-ASCII letters, quotes, a line break and a NUL. QStringLiteral takes its
  // length from the literal, so the NUL is part of the tag and doesn't end it.
  runTask(nextRun.recordOne(odd, -1, nodes(), now()));
  EXPECT_EQ(LatencyMemory(store).visible(nodes(), now()), (QMap<QString, int>{{"a", 123}, {odd, -1}}));
}

TEST_F(LatencyMemoryTest, DamagedOrForeignTextReadsAsEmptyOrLosesOnlyTheBadEntries) {
  struct Case {
    const char* what;
    QString text;
    // The tags expected to survive, in the order they have in the text. "ok" before "neg" is not
    // alphabetical, so a decoder that sorted its keys would fail.
    QStringList tags;
  };
  // The first four texts are unusable as a whole and give nothing. In the others each entry is
  // judged alone: a fourth element, a fractional latency, a time given as text or a number out of
  // range costs that entry and leaves its neighbours.
  const QList<Case> cases{
      {"not JSON", QStringLiteral("{\"v\":1,"), {}},
      {"another version", QStringLiteral(R"({"v":2,"nodes":{"a":[1,"fp-a",0]}})"), {}},
      {"nodes not an object", QStringLiteral(R"({"v":1,"nodes":[]})"), {}},
      {"an array at the top", QStringLiteral(R"([1])"), {}},
      {"malformed entries among good ones",
       QStringLiteral(R"({"v":1,"nodes":{"four":[1,"fp-four",0,0],"frac":[1.5,"fp-frac",0],)"
                      R"("textTime":[1,"fp-textTime","2026-03-01"],"ok":[80,"fp-ok",1000],"neg":[-1,"fp-neg",2000]}})"),
       {"ok", "neg"}},
      {"a time outside the calendar skips only that entry",
       QStringLiteral(R"({"v":1,"nodes":{"far":[1,"fp-far",8640000000000001],"ok":[80,"fp-ok",1000]}})"), {"ok"}},
      {"a latency beyond an int", QStringLiteral(R"({"v":1,"nodes":{"big":[99999999999,"fp-big",0],"ok":[80,"fp-ok",0]}})"),
       {"ok"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LatencyMemory::decode(c.text).order, c.tags) << c.what;
  }
}

TEST_F(LatencyMemoryTest, AnEntryFromTheFutureIsHiddenAndDroppedByTheNextSave) {
  // Entry a lies one hour ahead of the test's clock, as after a clock that was set back, and b one
  // second behind it.
  stored(QStringLiteral(R"({"v":1,"nodes":{"a":[90,"fp-a",%1],"b":[70,"fp-b",%2]}})")
             .arg(kMemoryNowMs + 3'600'000)
             .arg(kMemoryNowMs - 1000));
  LatencyMemory memory(store);
  EXPECT_EQ(memory.visible(nodes(), now()), (QMap<QString, int>{{"b", 70}}));
  // Recording an unrelated node is enough to clean up: a is gone afterwards, while b stays and c
  // is added even though its value is -1.
  runTask(memory.recordOne(QStringLiteral("c"), -1, nodes(), now()));
  EXPECT_EQ(memory.entries().order, QStringList({"b", "c"}));
}

TEST_F(LatencyMemoryTest, ACompleteRoundReplacesTheCurrentNodesAndAnIncompleteOneAdds) {
  // The current nodes are what a complete round speaks for: one of them without a result in that
  // round loses its old value.
  const QSet<QString> current{"a", "b", "c"};
  for (const bool complete : {true, false}) {
    LatencyMemory memory(store);
    // Both passes share one store, so this first round sets all three nodes again and the second
    // pass doesn't depend on what the first left behind.
    runTask(memory.recordRound({{"a", 10}, {"b", 20}, {"c", 30}}, true, nodes(), now() - 1h, current));
    runTask(memory.recordRound({{"a", 11}}, complete, nodes(), now(), current));
    // Only a has a new result. The complete round drops b and c, while the incomplete one can't
    // tell whether they were reached and leaves 20 and 30 in place.
    const QMap<QString, int> expected =
        complete ? QMap<QString, int>{{"a", 11}} : QMap<QString, int>{{"a", 11}, {"b", 20}, {"c", 30}};
    EXPECT_EQ(memory.visible(nodes(), now()), expected) << complete;
  }
}

TEST_F(LatencyMemoryTest, AChangedNodeLosesItsValueAndAnAbsentOneKeepsIt) {
  LatencyMemory memory(store);
  runTask(memory.recordRound({{"a", 10}, {"b", 20}}, true, nodes(), now() - 1h, {"a", "b"}));
  // In this view a has another fingerprint and b has none, as when one node was edited and the
  // other's subscription is missing for now.
  const auto later = nodes({{"a", QStringLiteral("fp-a-renamed")}}, {"b"});
  EXPECT_TRUE(memory.visible(later, now()).isEmpty());  // neither is shown
  // The save drops a because its fingerprint no longer matches, but keeps b: a node that is merely
  // absent may return unchanged.
  runTask(memory.recordOne(QStringLiteral("c"), 40, later, now()));
  EXPECT_EQ(memory.entries().order, QStringList({"b", "c"}));  // the renamed node is not kept
  // Tags without a fingerprint are not stored.
  runTask(memory.recordRound({{"gone", 5}}, false, nodes({}, {"gone"}), now(), {}));
  EXPECT_FALSE(memory.entries().byTag.contains(QStringLiteral("gone")));
  // An empty round writes nothing.
  const qsizetype before = writes();
  // The round is marked complete and names b and c as current, yet without any result it must not
  // cause a write.
  runTask(memory.recordRound({}, true, nodes(), now(), {"b", "c"}));
  EXPECT_EQ(writes(), before);
}

TEST_F(LatencyMemoryTest, ForgetRemovesOnlyMatchingFingerprints) {
  LatencyMemory memory(store);
  runTask(memory.recordRound({{"a", 10}, {"b", 20}}, true, nodes(), now(), {"a", "b"}));
  const qsizetype before = writes();
  // The tag matches but the fingerprint doesn't, so the entry belongs to a newer node of the same
  // name. Nothing changes, and so nothing is written.
  runTask(memory.forget({{"a", QStringLiteral("fp-a-old")}}));
  EXPECT_EQ(writes(), before);
  EXPECT_EQ(memory.entries().order, QStringList({"a", "b"}));
  // The unknown zzz is ignored, and the removal of a costs exactly one write.
  runTask(memory.forget({{"a", QStringLiteral("fp-a")}, {"zzz", QStringLiteral("fp-zzz")}}));
  EXPECT_EQ(writes(), before + 1);
  EXPECT_EQ(LatencyMemory(store).entries().order, QStringList{"b"});
}

TEST_F(LatencyMemoryTest, EntriesOfLongGoneNodesExpireAndTheTotalIsCapped) {
  LatencyMemory memory(store);
  // One hour past the lifetime. The entry expires only once a later save finds its node absent.
  runTask(memory.recordRound({{"old", 10}}, false, nodes(), now() - LatencyMemory::kAbsentNodeLifetime - 1h, {}));
  runTask(memory.recordRound({{"recent", 20}}, false, nodes(), now() - 24h, {}));
  // Both earlier nodes are absent in this call: "old" is beyond the lifetime and goes, "recent" is
  // a day old and stays.
  runTask(memory.recordOne(QStringLiteral("here"), 30, nodes({}, {"old", "recent"}), now()));
  EXPECT_EQ(memory.entries().order, QStringList({"recent", "here"}));

  // Over the cap the oldest entries of absent nodes make room; current nodes never do.
  QMap<QString, int> many;
  // The zero-padded numbers make the map's key order equal the counting order, so n0005 is added
  // before n0006. The last test for equal times below depends on that.
  for (int i = 0; i < LatencyMemory::kMaxEntries; ++i) many.insert(QStringLiteral("n%1").arg(i, 4, 10, QChar(u'0')), i);
  // These nodes fill the cap by themselves, so both "recent" and "here", absent now, have to leave
  // for the size to match.
  runTask(memory.recordRound(many, false, nodes({}, {"recent", "here"}), now() - 2h, {}));
  EXPECT_EQ(memory.entries().order.size(), LatencyMemory::kMaxEntries);
  EXPECT_FALSE(memory.entries().byTag.contains(QStringLiteral("recent")));
  // One entry too many, and two absent candidates with the same time: the one added first, n0005,
  // goes and n0006 stays.
  runTask(memory.recordOne(QStringLiteral("newest"), 5, nodes({}, {"n0005", "n0006"}), now()));
  EXPECT_EQ(memory.entries().order.size(), LatencyMemory::kMaxEntries);
  EXPECT_FALSE(memory.entries().byTag.contains(QStringLiteral("n0005")));
  EXPECT_TRUE(memory.entries().byTag.contains(QStringLiteral("n0006")));
  // Now every node is present, so there is nothing to evict and the memory grows one past the cap.
  runTask(memory.recordOne(QStringLiteral("extra"), 5, nodes(), now()));
  EXPECT_EQ(memory.entries().order.size(), LatencyMemory::kMaxEntries + 1);
}

TEST_F(LatencyMemoryTest, ABigRoundIsStoredAndAChangeMadeWhileItsTextIsWrittenIsNotOverwrittenByIt) {
  // Enough nodes that the round's text is made on a worker.
  QMap<QString, int> results;
  QSet<QString> tags;
  QMap<QString, QString> fingerprints;
  for (int i = 0; i < 6000; ++i) {
    const QString tag = QStringLiteral("node-%1").arg(i);
    results.insert(tag, i % 700);
    tags.insert(tag);
    fingerprints.insert(tag, QStringLiteral("fp-") + tag);
  }
  {
    LatencyMemory memory(store);
    // First the plain case without interference: a second object must read back all 6000 values.
    runTask(memory.recordRound(results, true, nodes(), now(), tags));
    EXPECT_EQ(LatencyMemory(store).visible(nodes(), now()), results);
  }
  // Resets the text before the next object is built, so that one starts without entries.
  stored(QString());
  LatencyMemory memory(store);
  // watch starts the round without waiting for it, which leaves it in flight when the removal is
  // asked for.
  auto round = watch(memory.recordRound(results, true, nodes(), now(), tags));
  EXPECT_TRUE(memory.entries().order.isEmpty());  // a big round lands over a few turns
  // The round's nodes are removed before its text is written: the removal's text must stay.
  runTask(memory.forget(fingerprints));
  ASSERT_TRUE(spinUntil([&round] { return round.isDone(); }));
  EXPECT_TRUE(memory.entries().order.isEmpty());
  // A round text written after the removal would bring all the forgotten nodes back at the next
  // start, so the last text must be the one without nodes.
  const QString written = storedText().value_or(QString());
  EXPECT_TRUE(written == QStringLiteral(R"({"v":1,"nodes":{}})")) << "written last: " << written.size() << " characters";
}

TEST_F(LatencyMemoryTest, ForgettingABigSubscriptionsNodesLeavesTheLoopFree) {
  // Twenty thousand remembered nodes; the removed subscription held every second one.
  QMap<QString, int> results;
  QSet<QString> tags;
  QMap<QString, QString> removed;
  for (int i = 0; i < 20000; ++i) {
    const QString tag = QStringLiteral("node-%1").arg(i);
    results.insert(tag, i % 700);
    tags.insert(tag);
    // Odd numbers only, so 10,000 of the 20,000 nodes are to go.
    if (i % 2 == 1) removed.insert(tag, QStringLiteral("fp-") + tag);
  }
  LatencyMemory memory(store);
  runTask(memory.recordRound(results, true, nodes(), now(), tags));

  const LatencyEntries before = memory.entries();
  // The same calculation, called directly, gives the expected result. It returns an optional,
  // which must hold a value here since there is something to remove.
  const std::optional<LatencyEntries> expected = LatencyMemory::forgotten(before, removed);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->order.size(), 10000);

  // With every worker taken, the forget waits for one while the loop goes idle.
  HeldWorkers held;
  // If a worker were still free, the checks below would prove nothing.
  ASSERT_TRUE(held.holding());
  auto forgetting = watch(memory.forget(removed));
  drainPostedWork();
  // No worker can have done the job yet, so a finished task would mean that the loop itself did
  // it.
  EXPECT_FALSE(forgetting.isDone()) << "worked out on the loop";
  // The entries stay whole until the result is there: no half-removed state can be seen.
  EXPECT_EQ(memory.entries(), before);
  held.release();
  ASSERT_TRUE(spinUntil([&forgetting] { return forgetting.isDone(); }, 60000));
  EXPECT_EQ(memory.entries(), *expected);
  EXPECT_EQ(LatencyMemory(store).entries(), *expected);
}

TEST_F(LatencyMemoryTest, AValueRecordedWhileAForgetIsWorkedOutIsKeptAndTheForgottenStayGone) {
  // Enough nodes that the forget is worked out on a worker; all of them are forgotten.
  QMap<QString, int> results;
  QSet<QString> tags;
  QMap<QString, QString> fingerprints;
  for (int i = 0; i < 6000; ++i) {
    const QString tag = QStringLiteral("node-%1").arg(i);
    results.insert(tag, i % 700);
    tags.insert(tag);
    fingerprints.insert(tag, QStringLiteral("fp-") + tag);
  }
  // Each measures a forgotten node again, unchanged, at the same time as its old value.
  struct Case {
    const char* what;
    // Takes the memory by reference, so the memory must outlive the task. The wait for both tasks
    // below sees to that.
    std::function<QCoro::Task<void>(LatencyMemory&)> record;
  };
  // Time and fingerprint equal those of the old entry, whose value was 1 % 700 = 1. Only the value
  // 99 tells them apart, so a forget that compared just time and fingerprint would remove the new
  // one.
  const QList<Case> cases{
      {"a round", [&](LatencyMemory& m) { return m.recordRound({{"node-1", 99}}, false, nodes(), now(), {}); }},
      {"a retest", [&](LatencyMemory& m) { return m.recordOne(QStringLiteral("node-1"), 99, nodes(), now()); }},
  };
  for (const Case& c : cases) {
    stored(QString());
    LatencyMemory memory(store);
    runTask(memory.recordRound(results, true, nodes(), now(), tags));
    // The forget is asked for first and the recording while it is still under way. The recording
    // must win for node-1, and the forget for the other 5999.
    auto forgetting = watch(memory.forget(fingerprints));
    auto recording = watch(c.record(memory));
    ASSERT_TRUE(spinUntil([&] { return forgetting.isDone() && recording.isDone(); })) << c.what;
    EXPECT_EQ(memory.entries().order, QStringList{"node-1"}) << c.what;
    EXPECT_EQ(memory.entries().byTag.value(QStringLiteral("node-1")).ms, 99) << c.what;
    // What is written is the last state, not the forget's.
    EXPECT_EQ(LatencyMemory(store).entries(), memory.entries()) << c.what;
  }
}

TEST_F(LatencyMemoryTest, ABigRoundLandsATurnAtATimeAndTheChangesAskedMeanwhileLandAfterItInOrder) {
  QMap<QString, int> first;
  QSet<QString> tags;
  for (int i = 0; i < 10000; ++i) {
    // Padding to five digits makes the key order equal the counting order.
    const QString tag = QStringLiteral("香港 %1").arg(i, 5, 10, QChar(u'0'));
    first.insert(tag, 100 + i % 700);
    tags.insert(tag);
  }
  LatencyMemory memory(store);
  runTask(memory.recordRound(first, true, nodes(), now() - 1h, tags));
  QMap<QString, int> second = first;
  // Every value differs by one from the first round, so a single entry is enough to see whether
  // the second round has landed.
  for (auto it = second.begin(); it != second.end(); ++it) it.value() += 1;

  // The round's 10,000 entries and 10,000 results are gone over a slice at a
  // time: the loop takes turns at its other work before the round lands, as
  // many as the slices, however fast or loaded the machine.
  const QString first0 = first.firstKey();
  auto round = watch(memory.recordRound(second, true, nodes(), now(), tags));
  int turns = 0;
  // Each pass delivers the events posted so far, which makes it one turn. The upper limit ends the
  // loop if the round never lands.
  while (memory.entries().byTag.value(first0).ms != second.first() && turns < 1'000'000) {
    QCoreApplication::sendPostedEvents();
    ++turns;
  }
  // Steps are counted, not time. With 1,000 steps a turn, for example, this would be 20 slices and
  // 19 to 21 turns would pass; the one either way allows for how the first and last turn are
  // counted.
  const int slices = 20000 / LatencyMemory::kRoundStepsPerTurn;
  EXPECT_GE(turns, slices - 1);
  EXPECT_LE(turns, slices + 1);
  ASSERT_TRUE(spinUntil([&round] { return round.isDone(); }, 60000));
  EXPECT_EQ(memory.visible(nodes(), now()), second);

  // A value and a removal asked for while a round lands come after it, in order: neither is undone.
  const QString one = first.firstKey();
  const QString removed = first.lastKey();
  QMap<QString, int> expected = first;
  expected[one] = 7;
  expected.remove(removed);
  std::vector<TaskWatch<void>> changes;
  // All three are started without waiting, and this order is the one they must land in. If the
  // round landed last, it would undo the value 7 and bring the removed node back.
  changes.push_back(watch(memory.recordRound(first, true, nodes(), now(), tags)));
  changes.push_back(watch(memory.recordOne(one, 7, nodes(), now())));
  changes.push_back(watch(memory.forget({{removed, QStringLiteral("fp-") + removed}})));
  EXPECT_EQ(memory.visible(nodes(), now()), second);  // the round has not landed yet
  ASSERT_TRUE(spinUntil([&changes] {
    return std::all_of(changes.begin(), changes.end(), [](const TaskWatch<void>& c) { return c.isDone(); });
  }, 60000));
  EXPECT_EQ(memory.visible(nodes(), now()), expected);
  // What is stored is the last of them.
  EXPECT_EQ(LatencyMemory(store).visible(nodes(), now()), expected);
}

// The stored text is bounded so that it leaves the settings beside it room:
// what does not fit is the oldest, and of equal times the earliest added.
TEST_F(LatencyMemoryTest, TheStoredTextHoldsTheNewestEntriesThatFit) {
  // Measures the text as it is once quoted inside another text, where each quote and backslash
  // takes one more byte: a"b has 3 bytes and counts 4.
  const auto quotedBytes = [](const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return qint64(utf8.size() + utf8.count('"') + utf8.count('\\'));
  };
  LatencyEntries entries;
  // By age a goes first, then c. Between b and d the times are equal, and b goes first because it
  // was added earlier.
  entries.set(QStringLiteral("a"), LatencyEntry{now() - 2h, QStringLiteral("fp-a"), 1});
  entries.set(QStringLiteral("b"), LatencyEntry{now(), QStringLiteral("fp-b"), 2});
  entries.set(QStringLiteral("c"), LatencyEntry{now() - 1h, QStringLiteral("fp-c"), 3});
  entries.set(QStringLiteral("d"), LatencyEntry{now(), QStringLiteral("fp-d"), 4});
  EXPECT_EQ(LatencyMemory::decode(LatencyMemory::encode(entries)), entries);
  // The entries left as the budget shrinks, from three down to none.
  for (const QStringList& kept : {QStringList{"b", "c", "d"}, QStringList{"b", "d"}, QStringList{"d"}, QStringList{}}) {
    LatencyEntries expected;
    for (const QString& tag : kept) expected.set(tag, entries.byTag[tag]);
    const QString text = LatencyMemory::encode(expected);
    // The budget of exactly these (and a comma each), and one byte less.
    const qint64 budget = quotedBytes(text) + 1;
    EXPECT_EQ(LatencyMemory::encode(entries, budget), text) << kept.join(u',').toStdString();
    if (!kept.isEmpty()) {
      // One byte short costs exactly one more entry: the budget for b, c and d then holds two.
      EXPECT_EQ(LatencyMemory::decode(LatencyMemory::encode(entries, budget - 1)).order.size(), kept.size() - 1);
    }
  }

  // Many long names: the memory keeps them all for this run, the text the newest that fit.
  LatencyMemory memory(store);
  QMap<QString, int> older;
  QMap<QString, int> newer;
  for (int i = 0; i < 8000; ++i) {
    const QString tag = QStringLiteral("🇭🇰 香港 %1 | IPLC 专线 | 倍率 1.0x | \"原生\" | ").arg(i, 5, 10, QChar(u'0')) +
                        QString(120, u'-');
    (i % 2 ? newer : older).insert(tag, i);
  }
  // Both rounds are marked incomplete, so the second doesn't remove what the first recorded.
  runTask(memory.recordRound(older, false, nodes(), now() - 1h, {}));
  runTask(memory.recordRound(newer, false, nodes(), now(), {}));
  EXPECT_EQ(memory.entries().order.size(), 8000);
  const QString text = storedText().value_or(QString());
  EXPECT_LE(quotedBytes(text), LatencyMemory::kMaxStoredBytes);
  const QMap<QString, int> next = LatencyMemory(store).visible(nodes(), now());
  // No recorded value is negative, so the default of -2 exposes a newer node missing from the
  // text.
  for (auto it = newer.cbegin(); it != newer.cend(); ++it) ASSERT_EQ(next.value(it.key(), -2), it.value());
  // An even last digit picks out the nodes of the older round.
  const QStringList olderKept = QStringList(next.keys()).filter(QRegularExpression(QStringLiteral("^🇭🇰 香港 \\d*[02468] ")));
  // Together with the next check this makes sure that the limit falls inside the older round.
  // Otherwise the check on which ones are kept would say nothing.
  ASSERT_FALSE(olderKept.isEmpty());
  EXPECT_LT(olderKept.size(), older.size());
  // The kept ones must be the end of the older list: if 1000 of the 4000 fit, they are its last
  // 1000.
  EXPECT_EQ(olderKept, older.keys().mid(older.size() - olderKept.size()));  // the last added of them
}
