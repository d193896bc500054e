/*
 * Runs the URL measurements of WindowsTunnelPlatform (before connecting, while connected, for a
 * single node) against the kernel executable in the test binary directory. The fixture gives a
 * test its own temporary directory, and the urltest-* files in its cache folder show from outside
 * whether a run is under way. Results come from another process, so a test starts a run and then
 * spins the event loop until a poll reports done or a file appears or goes. HangingKernels has to
 * exist before the start of a run that must stay open, and HeldWorkers before a call that must be
 * shown to work off the loop.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

#include "channels/bridge/vpn.h"
#include "channels/messenger.h"
#include "core/model/enum_text.h"
#include "platform/windows/windows_tunnel_platform.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/held_workers.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/test_paths.h"

using namespace vantor;
using vantor::test::FakeClock;
using vantor::test::FakeHost;
using vantor::test::runTask;
using vantor::test::spinUntil;
using vantor::test::watch;

namespace {

// Both nodes point at port 1 on loopback, so a measurement needs no outside network and is
// expected to fail quickly. The names "a" and "b" are the keys the results are looked up under.
const QByteArray kSlotsConfig =
    R"({"log":{"level":"warn"},"outbounds":[{"name":"a","type":"socks","server":"127.0.0.1","server_port":1},)"
    R"({"name":"b","type":"socks","server":"127.0.0.1","server_port":1}]})";

// Keeps every kernel started meanwhile from answering until it is killed.
class HangingKernels final {
 public:
  // A child process takes its environment at launch, so this object must be created before the run
  // that should hang; a kernel already running is not affected.
  HangingKernels() { qputenv("STANDIN_CORE_HANG", "1"); }
  // Unset again so that later tests in the same process get kernels that answer.
  ~HangingKernels() { qunsetenv("STANDIN_CORE_HANG"); }
};

// Flattens a failure into one comparable string, "code|message|detail"; a missing detail leaves
// the last part empty, as in "coreMissing||..." for an empty message. Exceptions other than
// VantorFailure pass through and fail the test.
template <typename T>
QString slotFailure(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const VantorFailure& f) {
    return enumName(f.code()) + u'|' + f.message() + u'|' + f.detail().value_or(QString());
  }
  // Reached when nothing was thrown, so an expected failure that did not happen shows up as a
  // plain mismatch.
  return QStringLiteral("<no failure>");
}

class WindowsTunnelUrlTestSlots : public ::testing::Test {
 protected:
  QTemporaryDir root;
  FakeClock clock;
  Messenger messenger;
  FakeHost host{messenger, &clock};
  WindowsQuickControl quick{clock};
  // The initializer calls make(), which reads root, clock, messenger and quick. They must stay
  // declared above this member, which also means the platform is destroyed before them.
  std::unique_ptr<WindowsTunnelPlatform> platform = make((vantor::test::testBinDir() + QStringLiteral("/vantor-core")));

  // Takes the kernel path so that a test can build a second platform with a missing executable
  // over the same directories and clock.
  std::unique_ptr<WindowsTunnelPlatform> make(const QString& kernel) {
    return std::make_unique<WindowsTunnelPlatform>(
        messenger.module(), clock, quick,
        WindowsPaths{root.path(), kernel,
                     AppDirectories{root.filePath("support"), root.filePath("logs"), root.filePath("cache")}});
  }
  // One name means a run has its configuration on disk, an empty list that it has been cleaned up.
  // A cache folder that does not exist yet also gives an empty list.
  QStringList urlTestFiles() const {
    return QDir(root.filePath("cache")).entryList({QStringLiteral("urltest-*")}, QDir::Files);
  }
};

// Covers the idle answers: polls give default progress, the all test an empty map and the single
// test no value, while an explicit connected start without a configuration fails.
TEST_F(WindowsTunnelUrlTestSlots, NothingToMeasureOrNoKernel) {
  EXPECT_EQ(runTask(platform->pollPreconnectUrlTest()), PreconnectUrlTestProgress{});
  EXPECT_EQ(runTask(platform->pollConnectedUrlTest()), PreconnectUrlTestProgress{});
  EXPECT_EQ(runTask(platform->preconnectUrlTestSetup()), QStringLiteral("vantor-core subprocess -urltest (not started)"));
  EXPECT_EQ(slotFailure(platform->startConnectedUrlTest({})),
            QStringLiteral("platformCallFailed|测速没能开始|connected urltest: no config"));
  EXPECT_TRUE(runTask(platform->connectedUrlTestAll()).isEmpty());
  EXPECT_EQ(runTask(platform->connectedUrlTestOne(QStringLiteral("a"))), std::nullopt);

  auto missing = make(root.filePath(QStringLiteral("no-kernel")));
  // Compares the prefix only, as the text after "urltest spawn: " is not fixed here.
  EXPECT_TRUE(slotFailure(missing->startPreconnectUrlTest({kSlotsConfig, false, std::nullopt}))
                  .startsWith(u"coreMissing||urltest spawn: "));
  // A start that failed must not leave a half-made run behind for the polls to report.
  EXPECT_EQ(runTask(missing->pollPreconnectUrlTest()), PreconnectUrlTestProgress{});
}

TEST_F(WindowsTunnelUrlTestSlots, APreconnectTestCancelsARunningAllTest) {
  HangingKernels hang;
  // This run is started and cancelled first because the all test returns empty at once when
  // nothing came before it, as NothingToMeasureOrNoKernel shows. After it, the all test goes on to
  // write a file.
  runTask(platform->startPreconnectUrlTest({kSlotsConfig, false, std::nullopt}));
  runTask(platform->cancelPreconnectUrlTest());
  ASSERT_TRUE(spinUntil([&] { return runTask(platform->pollPreconnectUrlTest()).done; }, 10000));

  auto all = watch(platform->connectedUrlTestAll());
  // Both conditions matter: the all test must really be in flight, with its file written, or the
  // next start would have nothing to overtake.
  ASSERT_TRUE(spinUntil([&] { return !all.isDone() && urlTestFiles().size() == 1; }, 10000));
  runTask(platform->startPreconnectUrlTest({kSlotsConfig, false, 12}));
  ASSERT_TRUE(spinUntil([&] { return all.isDone(); }, 10000));
  EXPECT_TRUE(all.value().isEmpty());
  // The new run still hangs, so the all test ended because it was overtaken and not because a
  // kernel answered.
  EXPECT_FALSE(runTask(platform->pollPreconnectUrlTest()).done);

  runTask(platform->cancelPreconnectUrlTest());
  // A cancelled run stays in the slot and reports itself done.
  ASSERT_TRUE(spinUntil([&] { return runTask(platform->pollPreconnectUrlTest()).done; }, 10000));
  // Asserted without waiting: by the time a poll reports done, the files of both runs must already
  // be gone.
  EXPECT_TRUE(urlTestFiles().isEmpty());
}

TEST_F(WindowsTunnelUrlTestSlots, EveryPollReportsTheResultsOfTheRunInTheSlot) {
  const auto polled = [&] { return runTask(platform->pollPreconnectUrlTest()); };
  runTask(platform->startPreconnectUrlTest({kSlotsConfig, false, std::nullopt}));
  ASSERT_TRUE(spinUntil([&] { return polled().done; }, 10000));
  const PreconnectUrlTestProgress first = polled();
  // The results are a QMap, so keys() comes sorted and the check does not depend on which node
  // reported first.
  EXPECT_EQ(first.results.keys(), (QStringList{"a", "b"}));
  // Polling a finished run reads its results without using them up.
  EXPECT_EQ(polled(), first);

  // The next run's polls hold its own nodes only.
  const QByteArray one =
      R"({"log":{"level":"warn"},"outbounds":[{"name":"c","type":"socks","server":"127.0.0.1","server_port":1}]})";
  runTask(platform->startPreconnectUrlTest({one, false, std::nullopt}));
  ASSERT_TRUE(spinUntil([&] { return polled().done; }, 10000));
  EXPECT_EQ(polled().results.keys(), QStringList{"c"});
}

// Two single tests share one slot: starting "b" ends "a" with no value, and the cancel then ends
// "b" the same way.
TEST_F(WindowsTunnelUrlTestSlots, AnOvertakenSingleTestGivesNone) {
  HangingKernels hang;
  runTask(platform->startPreconnectUrlTest({kSlotsConfig, false, std::nullopt}));
  runTask(platform->cancelPreconnectUrlTest());
  auto first = watch(platform->connectedUrlTestOne(QStringLiteral("a")));
  ASSERT_TRUE(spinUntil([&] { return urlTestFiles().size() == 1; }, 10000));
  auto second = watch(platform->connectedUrlTestOne(QStringLiteral("b")));
  ASSERT_TRUE(spinUntil([&] { return first.isDone(); }, 10000));
  EXPECT_EQ(first.value(), std::nullopt);
  runTask(platform->cancelConnectedUrlTestOne());
  ASSERT_TRUE(spinUntil([&] { return second.isDone(); }, 10000));
  EXPECT_EQ(second.value(), std::nullopt);
  // Waited for, not asserted at once, since the answer may arrive before the file is removed.
  ASSERT_TRUE(spinUntil([&] { return urlTestFiles().isEmpty(); }, 10000));
}

TEST_F(WindowsTunnelUrlTestSlots, TheRunningQuickConfigurationReachesUrlTestsWithoutItsController) {
  QByteArray running = kSlotsConfig;
  // Puts the three keys in front of "log" at the very start of the configuration. Without them in
  // the running configuration, the checks for their absence below would prove nothing.
  running.replace(R"({"log")", R"({"external_controller":"127.0.0.1:9","secret":"top-secret-xyz","listen":"127.0.0.1:1","log")");
  // The host's answer has to be queued before start(), which asks for it.
  host.push(bridge::vpn::kChannel, bridge::vpn::kFastModeEnable, FakeHost::Answer::of(bridge::vpn::QuickResultReply{true, bridge::vpn::kOk, "", 7890}));
  runTask(platform->start(TunnelStartRequest{running, StartReason::user, TunnelMethod::quick, std::nullopt}));

  // Created after start(), so the setting reaches just the kernels launched from here on.
  HangingKernels hang;
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      // The request carries "{}", so the "outbounds" found in the file can only have come from the
      // running configuration.
      runTask(platform->startConnectedUrlTest({"{}", false, std::nullopt}));
    } else {
      watch(platform->connectedUrlTestOne(QStringLiteral("a")));
    }
    ASSERT_TRUE(spinUntil([&] { return urlTestFiles().size() == 1; }, 10000));
    QFile file(QDir(root.filePath("cache")).filePath(urlTestFiles().at(0)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    // Guards the three checks below, which an empty file would pass as well.
    EXPECT_TRUE(written.contains("outbounds"));
    EXPECT_FALSE(written.contains("top-secret-xyz"));
    EXPECT_FALSE(written.contains("external_controller"));
    EXPECT_FALSE(written.contains("\"listen\""));
    if (round == 0) {
      EXPECT_FALSE(runTask(platform->pollConnectedUrlTest()).done);
      runTask(platform->cancelConnectedUrlTest());
    } else {
      runTask(platform->cancelConnectedUrlTestOne());
    }
    // The next round takes the file at index 0, so this round's file has to be gone first.
    ASSERT_TRUE(spinUntil([&] { return urlTestFiles().isEmpty(); }, 10000));
  }
}

TEST_F(WindowsTunnelUrlTestSlots, ARetestGetsItsOwnRequestsOffset) {
  // The kernel refuses an offset beyond its range, so the replies differ only
  // when the request's offset reached it.
  const auto retest = [&](std::optional<qint64> offset) {
    return runTask(platform->retestOne(RetestOneRequest{QStringLiteral("a"), false, kSlotsConfig, offset, false}));
  };
  const RetestOneReply inRange = retest(5);
  const RetestOneReply outOfRange = retest(999'999'999'999'999);
  // The node cannot be reached, hence no time. The codes are compared with each other instead of
  // being pinned to fixed values.
  EXPECT_EQ(inRange.ms, -1);
  EXPECT_NE(inRange.code, outOfRange.code);
}

// Names the nodes n0 to n(count-1) and puts commas between entries only: a count of 2 gives n0,n1,
// and 0 gives an empty list.
QByteArray manyNodes(int count) {
  QByteArray config = R"({"log":{"level":"warn"},"outbounds":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) config += ',';
    config += R"({"name":"n)" + QByteArray::number(i) + R"(","type":"socks","server":"127.0.0.1","server_port":1})";
  }
  return config + "]}";
}

TEST_F(WindowsTunnelUrlTestSlots, APollOfThousandsOfResultsMakesItsTableOffTheLoop) {
  constexpr int kNodes = 4000;
  const auto polled = [&] { return runTask(platform->pollPreconnectUrlTest()); };
  runTask(platform->startPreconnectUrlTest({manyNodes(kNodes), false, std::nullopt}));
  // Each poll's table is kept, as a round keeps it, while the next poll adds to it.
  std::vector<PreconnectUrlTestProgress> kept;
  // emplace_back returns the stored element, so the poll that ends the wait is also the last one
  // kept, which kept.back() relies on below.
  ASSERT_TRUE(spinUntil([&] { return kept.emplace_back(polled()).done; }, 60000));

  // A new run's first poll, with every result already in: the whole table at once.
  runTask(platform->startPreconnectUrlTest({manyNodes(kNodes), false, std::nullopt}));
  // Its closing line, the last it prints, has been read.
  ASSERT_TRUE(spinUntil([&] { return runTask(platform->preconnectUrlTestSetup()).contains(QStringLiteral("total=")); }, 60000));
  // With every worker taken, its table waits for one while the loop goes idle.
  vantor::test::HeldWorkers held;
  ASSERT_TRUE(held.holding());
  auto polling = vantor::test::watch(platform->pollPreconnectUrlTest());
  // Runs what is queued on the loop. A table built there would be finished by now and the poll
  // done.
  vantor::test::drainPostedWork();
  EXPECT_FALSE(polling.isDone()) << "made on the loop";
  held.release();
  ASSERT_TRUE(spinUntil([&polling] { return polling.isDone(); }, 60000));
  const PreconnectUrlTestProgress whole = polling.value();
  ASSERT_TRUE(whole.done);
  ASSERT_EQ(whole.results.size(), kNodes);
  // Every poll of the first run gave the results reported by then, the last all of them.
  const QMap<QString, int>& last = kept.back().results;
  ASSERT_EQ(last.size(), kNodes);
  for (const PreconnectUrlTestProgress& each : kept) {
    // Goes from the earlier poll's entries to the last table, not the other way, because an
    // earlier poll may hold fewer nodes.
    for (auto it = each.results.cbegin(); it != each.results.cend(); ++it) ASSERT_EQ(last.value(it.key(), 0), *it);
  }
  // Only the names are compared, as the two tables come from separate measurements.
  EXPECT_EQ(whole.results.keys(), last.keys());
  EXPECT_EQ(polled(), whole);
}

// Same method as for the poll: finish a run, take all workers, ask for the reasons and see that
// the answer waits until the workers are released.
TEST_F(WindowsTunnelUrlTestSlots, TheReasonsOfThousandsOfFailedNodesArePutInOrderOffTheLoop) {
  constexpr int kNodes = 4000;
  const QByteArray config = manyNodes(kNodes);
  const auto polled = [&] { return runTask(platform->pollPreconnectUrlTest()); };
  runTask(platform->startPreconnectUrlTest({config, false, std::nullopt}));
  ASSERT_TRUE(spinUntil([&] { return polled().done; }, 60000));

  // With every worker taken, the reasons wait for one while the loop goes idle.
  vantor::test::HeldWorkers held;
  ASSERT_TRUE(held.holding());
  auto ordering = vantor::test::watch(platform->preconnectUrlTestReasons());
  vantor::test::drainPostedWork();
  EXPECT_FALSE(ordering.isDone()) << "put in order on the loop";
  held.release();
  ASSERT_TRUE(spinUntil([&ordering] { return ordering.isDone(); }, 60000));
  const QMap<QString, QString> reasons = ordering.value();
  ASSERT_EQ(reasons.size(), kNodes);
  EXPECT_FALSE(reasons.value(QStringLiteral("n0")).isEmpty());
  // Asking again with free workers gives the same map, so reading the reasons does not consume
  // them.
  EXPECT_EQ(reasons, runTask(platform->preconnectUrlTestReasons()));
}

}  // namespace
