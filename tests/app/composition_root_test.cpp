/*
 * Exercises how the application is put together: which services a platform gets, how the engine is
 * built with one fallback attempt, how control endpoints are issued, and when an update center
 * exists. The fixture supplies a fake clock, one in-memory preference object and a context whose
 * store opener counts its calls, so a test can tell whether storage was touched at all. Coroutines
 * are driven to their result with test::runTask, and fakes for the engine, host and installer
 * record what reached them.
 */
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "channels/bridge/guard.h"
#include "app_services.h"
#include "channels/messenger.h"
#include "composition_root.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/failure_kind.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/model/vantor_failure.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_center.h"
#include "main.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "platform/windows/windows_tls_trust.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fake_host.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/fakes/fake_tunnel_platform.h"
#include "support/fakes/fake_update_installer.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace vantor {
namespace {

using test::FakeVantorEngine;

// The composition's seams over memory: one preference store, counted opens.
class CompositionTest : public testing::Test {
 protected:
  test::FakeClock clock;
  std::shared_ptr<test::FakePlatformPreferences> preferences = std::make_shared<test::FakePlatformPreferences>();
  int storesOpened = 0;
  // The lambda captures `this`, so the context must not outlive the fixture. Each open wraps the
  // same `preferences` object in a new store, which lets a test write to that object directly and
  // have the opened store see the value.
  CompositionContext context{clock, [this](DiagnosticLog& log) -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
                               ++storesOpened;
                               std::shared_ptr<KeyValueStore> store =
                                   std::make_shared<SharedPreferencesKeyValueStore>(preferences, log);
                               co_return store;
                             }};
};

TEST_F(CompositionTest, AFailedEngineIsBuiltOnceMoreOverTheFallbackServices) {
  QList<AppServices> seen;
  auto engine = std::make_shared<FakeVantorEngine>();
  // The factory captures locals by reference; that holds because runTask finishes the whole
  // attempt while they are still in scope.
  EngineFactory factory = [&](AppServices services) -> QCoro::Task<std::shared_ptr<VantorEngine>> {
    seen.append(services);
    // Only the first call fails. The exception is kept in the returned task and surfaces when the
    // task is awaited; the second call finds two entries in `seen` and goes on to return the
    // engine.
    if (seen.size() == 1) throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("读不出文件夹"));
    std::shared_ptr<VantorEngine> built = engine;
    co_return built;
  };
  QStringList errors;
  const auto built = test::runTask(createEngineOrFallback(
      AppServices::unsupported(QStringLiteral("first")), factory,
      [&](std::exception_ptr error) { errors.append(failureText(error)); }));

  EXPECT_EQ(built.get(), engine.get());
  EXPECT_EQ(errors, QStringList{QStringLiteral("读不出文件夹")});
  ASSERT_EQ(seen.size(), 2);
  // Entry 1 holds the services given to the second attempt. The cast yields null for any other
  // platform type, so the assertion below has to come before the dereference.
  auto* fallback = dynamic_cast<UnsupportedTunnelPlatform*>(seen[1].tunnelPlatform.get());
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(appInfoFor(*fallback).platform, QStringLiteral("fake"));
  EXPECT_EQ(fallback->unavailableMessage(), startupFailedText());
  // The start-up error names the first failure in the diagnostics.
  EXPECT_TRUE(test::runTask(fallback->environmentReport()).join(u'\n').contains(QStringLiteral("windows 平台桥装配失败")));
  EXPECT_TRUE(test::runTask(fallback->environmentReport()).join(u'\n').contains(QStringLiteral("读不出文件夹")));
  // Connecting over it fails with the start-up text.
  try {
    // A normal return is the failure here: start must throw a VantorFailure, and an exception of
    // another type would escape the handler and fail the test too.
    test::runTask(fallback->start(TunnelStartRequest{}));
    FAIL() << "the fallback platform started";
  } catch (const VantorFailure& failure) {
    EXPECT_EQ(failure.message(), startupFailedText());
  }
}

TEST_F(CompositionTest, AFailureOfTheSecondAttemptIsTheResult) {
  int calls = 0;
  EngineFactory factory = [&](AppServices) -> QCoro::Task<std::shared_ptr<VantorEngine>> {
    ++calls;
    throw std::runtime_error("again");
    // Never reached, but its presence makes the lambda a coroutine. Without it the exception would
    // leave the factory call itself rather than travel in the returned task.
    co_return {};
  };
  // The first failure goes to the callback, which drops it; the second has no further fallback and
  // reaches the caller. The count of 2 below rules out a third attempt.
  EXPECT_THROW(test::runTask(createEngineOrFallback(AppServices::unsupported(QStringLiteral("x")), factory,
                                                    [](std::exception_ptr) {})),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST_F(CompositionTest, TheFallbackServicesDoNothingAndUpdateNothing) {
  const AppServices services = AppServices::unsupported(QStringLiteral("windows"));
  EXPECT_FALSE(services.controlEndpoints);
  EXPECT_FALSE(services.proxyFinder);
  // The temporary StrictTls lives until the end of this full expression, which is long enough
  // because runTask completes inside it. The result is null for want of an update installer: the
  // same services with one set give a center in the last test.
  EXPECT_EQ(test::runTask(createUpdateCenter(services, std::make_shared<FakeVantorEngine>(),
                                             *std::make_unique<StrictTls>(), context)),
            nullptr);
  // Zero opens shows that the null answer is reached before any preference store is opened.
  EXPECT_EQ(storesOpened, 0);
}

TEST_F(CompositionTest, EachIssuedControlEndpointIsNew) {
  Messenger messenger;
  const AppServices services = AppServices::forPlatform(messenger.module(), clock);
  EXPECT_EQ(appInfoFor(*services.tunnelPlatform),
            (AppInfo{QStringLiteral("0.3.5"), QStringLiteral("14"), QString(), QStringLiteral("windows")}));
  // Two calls on one services object must give different secrets. The ports only have to be
  // positive; nothing here asks that they differ.
  const ControlEndpoint a = services.controlEndpoints();
  const ControlEndpoint b = services.controlEndpoints();
  EXPECT_NE(a.secret, b.secret);
  EXPECT_FALSE(a.secret.isEmpty());
  EXPECT_GT(a.port, 0);
  EXPECT_GT(b.port, 0);
}

TEST_F(CompositionTest, ThePlatformServicesHoldPackagesThroughTheHost) {
  Messenger messenger;
  test::FakeHost host(messenger);
  // The answer is queued before the hold is requested, so that the call finds it waiting.
  host.push(bridge::guard::kChannel, bridge::guard::kHoldUpdate, test::FakeHost::Answer::value("hold-1"));
  const AppServices services = AppServices::forPlatform(messenger.module(), clock);
  ASSERT_TRUE(services.packageHold);
  const auto release = test::runTask(services.packageHold(QStringLiteral("/x/vantor-setup.exe")));
  const auto calls = host.argumentsOf(bridge::guard::kChannel, bridge::guard::kHoldUpdate);
  // Checked before front() is used, since front() on an empty container is undefined.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(*calls.front().asString(), "/x/vantor-setup.exe");
  EXPECT_TRUE(release);
  EXPECT_FALSE(AppServices::unsupported(QStringLiteral("windows")).packageHold);
}

TEST_F(CompositionTest, OnePlatformObjectHasOneLog) {
  auto platform = std::make_shared<test::FakeTunnelPlatform>(&clock);
  auto other = std::make_shared<test::FakeTunnelPlatform>(&clock);
  // The log goes with the platform object itself: asking twice for `platform` gives the same log,
  // while `other`, of the same type and with the same clock, gets its own.
  const auto log = diagnosticLogFor(platform, clock);
  EXPECT_EQ(diagnosticLogFor(platform, clock), log);
  EXPECT_NE(diagnosticLogFor(other, clock), log);
}

TEST_F(CompositionTest, TheCenterSharesTheLogAndForgetsTheReconnectOnAUserDisconnect) {
  AppServices services = AppServices::unsupported(QStringLiteral("windows"));
  // The installer is the one service added to the unsupported set, and it is enough for a center
  // to be created and the store to be opened once.
  services.updateInstaller = std::make_shared<test::FakeUpdateInstaller>();
  auto engine = std::make_shared<FakeVantorEngine>();
  StrictTls strict;
  auto center = test::runTask(createUpdateCenter(services, engine, strict, context));
  ASSERT_NE(center, nullptr);
  EXPECT_EQ(storesOpened, 1);

  // Written straight to the shared preferences rather than through the center, so the reconnect
  // mark exists before the user disconnects.
  preferences->put(UpdateCenter::kReconnectKey, QStringLiteral("1"));
  engine->userDisconnected();
  // The reaction to the disconnect may run from posted work, so the queue is emptied before the
  // recorded calls are read.
  test::drainPostedWork();
  // Looks for the recorded removal call, not just for a missing value, so the test cannot pass
  // merely because the key was never stored.
  EXPECT_TRUE(preferences->calls().contains(QStringLiteral("remove ") + UpdateCenter::kReconnectKey))
      << preferences->calls().join(u' ').toStdString();
}

}  // namespace
}  // namespace vantor
