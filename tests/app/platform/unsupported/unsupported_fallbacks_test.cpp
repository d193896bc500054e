/*
 * Pins what the fallback platform objects answer when there is no native layer: queries return
 * empty or default values, cancellations complete, and operations that would need a real tunnel
 * fail with a fixed error. Tasks are driven to their end by runTask, which rethrows what they
 * threw; fallbackFailureOf turns that exception into one line of text, so type and message are
 * compared together. The tunnel tests share a fixture whose temporary folder receives the
 * platform's directories, and the remaining tests build their small fallback objects locally.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <optional>

#include "core/contracts/kernel_call_exception.h"
#include "core/model/vantor_failure.h"
#include "platform/unsupported/memory_secure_key_store.h"
#include "platform/unsupported/no_app_links.h"
#include "platform/unsupported/no_desktop_shell.h"
#include "platform/unsupported/no_file_handoff.h"
#include "platform/unsupported/no_local_notifier.h"
#include "platform/unsupported/no_update_installer.h"
#include "platform/unsupported/unsupported_tunnel_platform.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace std::chrono_literals;
using vantor::test::runTask;
using vantor::test::watch;

namespace {

const QString kRefusal = QStringLiteral("fake 版的连接功能还在开发中，暂时无法连接。");

// What a failed call threw, as "<type>: <message>".
template <typename T>
QString fallbackFailureOf(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const VantorFailure& e) {
    // The detail is appended after a bar only when there is one, so an expected text without a bar
    // also proves that the failure carries no detail.
    return QStringLiteral("VantorFailure(%1): ").arg(enumName(e.code())) + e.message() +
           (e.detail() ? QStringLiteral(" | ") + *e.detail() : QString());
  } catch (const KernelCallException& e) {
    return e.toString();
  } catch (const UnsupportedOperationException& e) {
    return e.typeName() + QStringLiteral(": ") + e.message();
  }
  // A call that completes yields this marker, which matches no expected text, so a refusal that
  // silently turned into success is reported as a mismatch.
  return QStringLiteral("<no failure>");
}

class UnsupportedTunnelPlatformTest : public ::testing::Test {
 protected:
  // Must stay declared before platform, whose initializer reads temp.path(). Members are built in
  // declaration order and destroyed in reverse, so the folder also outlives the platform.
  QTemporaryDir temp;
  UnsupportedTunnelPlatform platform{QStringLiteral("fake"), std::nullopt, std::nullopt, temp.path()};
};

TEST_F(UnsupportedTunnelPlatformTest, EveryOperationAnswersHarmlessly) {
  EXPECT_EQ(runTask(platform.appInfo()),
            (AppInfo{QStringLiteral("0.3.5"), QStringLiteral("14"), QString(), QStringLiteral("fake")}));
  EXPECT_EQ(platform.capabilities(), TunnelCapabilities::fallback());
  EXPECT_EQ(runTask(platform.currentNetwork()), (NetworkSnapshot{NetworkKind::other, false, false, std::nullopt}));
  EXPECT_EQ(platform.localProxyPort(), std::nullopt);
  runTask(platform.setClockOffsetMs(1200));
  EXPECT_FALSE(runTask(platform.abortStart()));
  EXPECT_TRUE(runTask(platform.stop(StopReason::user)));
  // The status is a present, default-built report, unlike the traffic rate below, which is absent
  // altogether.
  EXPECT_EQ(runTask(platform.queryStatus()), std::optional<TunnelStatusReport>(TunnelStatusReport{}));
  EXPECT_EQ(runTask(platform.trafficRate()), std::nullopt);
  EXPECT_EQ(runTask(platform.preflight(TunnelMethod::quick)), TunnelPreflight{});
  EXPECT_TRUE(runTask(platform.conflictingApps()).isEmpty());
  EXPECT_EQ(runTask(platform.kernelLog(TunnelPlatform::kDefaultKernelLogBytes)), QString());
  EXPECT_EQ(runTask(platform.crashLog()), QString());
  // Failure is reported inside the JSON text, not as an exception, so a caller has to look at ok.
  EXPECT_EQ(runTask(platform.ntpProbe(QStringLiteral("pool.ntp.org"), 3s)), QStringLiteral(R"({"ok":false})"));
  EXPECT_EQ(runTask(platform.physicalProbe(PhysicalProbeRequest{}, CancelToken())), std::nullopt);
  EXPECT_EQ(runTask(platform.pollPreconnectUrlTest()), (PreconnectUrlTestProgress{{}, true}));
  EXPECT_EQ(runTask(platform.pollConnectedUrlTest()), (PreconnectUrlTestProgress{{}, true}));
  EXPECT_TRUE(runTask(platform.preconnectUrlTestReasons()).isEmpty());
  EXPECT_EQ(runTask(platform.preconnectUrlTestSetup()), QStringLiteral("unsupported"));
  EXPECT_TRUE(runTask(platform.connectedUrlTestAll()).isEmpty());
  EXPECT_EQ(runTask(platform.retestOne(RetestOneRequest{})), (RetestOneReply{-1, QStringLiteral("UNSUPPORTED")}));
  runTask(platform.cancelPreconnectUrlTest());
  runTask(platform.cancelConnectedUrlTest());
  runTask(platform.cancelConnectedUrlTestOne());
  runTask(platform.cancelRetestOne());
  // The only other operation that completes: a measurement through a tunnel that is not there.
  runTask(platform.startConnectedUrlTest(PreconnectUrlTestRequest{}));

  // Each entry holds a function instead of a task, so the operation starts only when the loop
  // calls it and its failure is attributed to the name in the trace.
  const std::pair<const char*, std::function<QCoro::Task<void>()>> refused[] = {
      {"prepare", [&] { return platform.prepare(TunnelMethod::tun); }},
      {"start", [&] { return platform.start(TunnelStartRequest{}); }},
      {"switchNode", [&] { return platform.switchNode(QStringLiteral("HK 01")); }},
      {"setMode", [&] { return platform.setMode(RoutingMode::global); }},
      {"startPreconnectUrlTest", [&] { return platform.startPreconnectUrlTest(PreconnectUrlTestRequest{}); }},
  };
  for (const auto& [name, call] : refused) {
    SCOPED_TRACE(name);
    // Equality with the bare refusal text means that these five share one message and add no
    // detail.
    EXPECT_EQ(fallbackFailureOf(call()), QStringLiteral("VantorFailure(platformCallFailed): ") + kRefusal);
  }
  EXPECT_EQ(fallbackFailureOf(platform.reload("{}")),
            QStringLiteral("UnsupportedOperationException: hot reload unavailable on fake"));
  EXPECT_EQ(fallbackFailureOf(platform.connectedUrlTestOne(QStringLiteral("HK 01"))),
            QStringLiteral("UnsupportedOperationException: single-line latency unavailable on fake"));
  // Both parsing entry points fail with the same exception type and identical text, panic flag
  // included; even the minimal input {} is refused.
  EXPECT_EQ(fallbackFailureOf(platform.parseSubscription(QStringLiteral("vmess://x"))),
            QStringLiteral("KernelCallException(fake 版的订阅解析还在开发中, panic: false)"));
  EXPECT_EQ(fallbackFailureOf(platform.importConfigWithWarnings(QStringLiteral("{}"))),
            QStringLiteral("KernelCallException(fake 版的订阅解析还在开发中, panic: false)"));

  EXPECT_EQ(runTask(platform.environmentReport()),
            QStringList{QStringLiteral("fake 平台桥尚未接入（这个平台没有原生层，只支持安卓、Windows、macOS）")});
}

TEST_F(UnsupportedTunnelPlatformTest, RefusalsFailLaterNotInsideTheCall) {
  // If start threw directly, the exception would leave this statement before watch got a task.
  // Reaching the next line shows that the refusal is stored in the task, and isDone shows that it
  // is there without runTask driving it.
  auto started = watch(platform.start(TunnelStartRequest{}));
  ASSERT_TRUE(started.isDone());
  EXPECT_TRUE(started.failed());
}

TEST_F(UnsupportedTunnelPlatformTest, AGivenReasonAndStartupErrorReplaceTheDefaultTexts) {
  // The second argument replaces the refusal text as a whole, without the platform name, and the
  // third is appended after the colon in the environment report.
  UnsupportedTunnelPlatform windows{QStringLiteral("windows"), QStringLiteral("引擎没装好"),
                                    QStringLiteral("kernel missing"), temp.path()};
  EXPECT_EQ(fallbackFailureOf(windows.start(TunnelStartRequest{})),
            QStringLiteral("VantorFailure(platformCallFailed): 引擎没装好"));
  EXPECT_EQ(runTask(windows.environmentReport()),
            QStringList{QStringLiteral("windows 平台桥装配失败，退到不可连接的兜底：kernel missing")});
  EXPECT_EQ(runTask(windows.appInfo()).platform, QStringLiteral("fake"));

  // With neither text given, the default sentence is built from the constructor's name: windows
  // here, fake in kRefusal.
  UnsupportedTunnelPlatform unnamed{QStringLiteral("windows"), std::nullopt, std::nullopt, temp.path()};
  EXPECT_EQ(fallbackFailureOf(unnamed.switchNode(QStringLiteral("x"))),
            QStringLiteral("VantorFailure(platformCallFailed): windows 版的连接功能还在开发中，暂时无法连接。"));
}

TEST_F(UnsupportedTunnelPlatformTest, DirectoriesAreThreeRealFoldersMadeOnce) {
  const AppDirectories first = runTask(platform.directories());
  // A second call must return the same paths. The folder count below shows that it did not leave
  // another root behind.
  const AppDirectories second = runTask(platform.directories());
  EXPECT_EQ(first, second);
  const QStringList made = QDir(temp.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  // Stops the test here if nothing was made, because made[0] would be out of range.
  ASSERT_EQ(made.size(), 1);
  EXPECT_TRUE(made[0].startsWith(QStringLiteral("vantor-unsupported-")));

  const QString root = QDir(temp.path()).filePath(made[0]);
  // Sorting by name gives cache, logs, support; comparing the whole list also rules out a further
  // subfolder.
  EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name),
            (QStringList{QStringLiteral("cache"), QStringLiteral("logs"), QStringLiteral("support")}));
  EXPECT_EQ(first.support, QDir(root).filePath(QStringLiteral("support")));
  EXPECT_EQ(first.logs, QDir(root).filePath(QStringLiteral("logs")));
  EXPECT_EQ(first.cache, QDir(root).filePath(QStringLiteral("cache")));
  for (const QString& path : {first.support, first.logs, first.cache})
    EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
}

TEST(UnsupportedFallbacks, ShellLinksHandoffAndNotifierAnswerHarmlessly) {
  NoDesktopShell shell;
  int commands = 0;
  Subscription sub = shell.commands().subscribe([&](const TrayCommand&) { ++commands; });
  shell.pushTray(TrayModel{});
  shell.pushTrayLabels(TrayLabels{});
  EXPECT_FALSE(runTask(shell.autoStartGet()));
  EXPECT_FALSE(runTask(shell.autoStartSet(true)));
  runTask(shell.setCloseBehavior(true));
  EXPECT_FALSE(runTask(shell.launchedHidden()));
  EXPECT_EQ(commands, 0);

  NoAppLinks links;
  EXPECT_EQ(runTask(links.takeLaunchUrl()), std::nullopt);

  NoFileHandoff handoff;
  const auto refused = vantor::test::failureOf<FileHandoffException>(handoff.handOff(QStringLiteral("/tmp/diag.zip")));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message(), QStringLiteral("这个平台还不能导出文件；可以用「复制日志」。"));
  EXPECT_EQ(refused->detail(), std::nullopt);

  NoLocalNotifier notifier;
  EXPECT_FALSE(notifier.nativeTunnelAlerts());
  EXPECT_TRUE(notifier.nativeReminders());
  EXPECT_EQ(runTask(notifier.permission()), NotificationPermission::denied);
  EXPECT_FALSE(runTask(notifier.requestPermission()));
  runTask(notifier.show(LocalNotice{}));
  runTask(notifier.scheduleReminders({LocalNotice{}}));
  runTask(notifier.clearTunnelAlerts());
  runTask(notifier.postReconnectPaused());
  runTask(notifier.openSettings());
}

TEST(UnsupportedFallbacks, MemoryKeyStoreHandsOutCopies) {
  MemorySecureKeyStore store;
  EXPECT_EQ(runTask(store.read(QStringLiteral("any name at all"))), std::nullopt);
  QByteArray key = QByteArrayLiteral("secret");
  runTask(store.write(QStringLiteral("any name at all"), key));
  // Alters the caller's array after the write; if the store still saw that array, the last read
  // below would give Xecret.
  key[0] = 'X';
  std::optional<QByteArray> first = runTask(store.read(QStringLiteral("any name at all")));
  ASSERT_TRUE(first.has_value());
  (*first)[0] = 'Y';
  // Neither change may show: Xecret would mean that the write kept the caller's bytes, Yecret that
  // the read handed out the stored ones.
  EXPECT_EQ(runTask(store.read(QStringLiteral("any name at all"))), std::optional<QByteArray>("secret"));
}

}  // namespace

TEST(NoUpdateInstaller, OffersNothingAndRefusesEveryInstall) {
  NoUpdateInstaller installer;
  const UpdateTarget target = runTask(installer.target());
  EXPECT_EQ(target, UpdateTarget::fallback());
  EXPECT_FALSE(target.supported());
  EXPECT_FALSE(target.checkOnly);
  // Permission is granted and yet the install below fails, so a caller learns of the refusal from
  // the outcome, not from the permission step.
  EXPECT_EQ(runTask(installer.installPermission()), InstallPermission::granted);
  EXPECT_EQ(runTask(installer.requestInstallPermission()), InstallPermission::granted);
  installer.setTexts(InstallerTexts{QStringLiteral("en"), QStringLiteral("prompt")});
  // This test never creates the file, so the refusal cannot depend on its contents; the 64 letters
  // merely have the length of a hexadecimal SHA-256 digest.
  const VerifiedPackage package{"/tmp/p.exe", "windows-x64", "1.4.0", 16, QString(64, u'a'), 1};
  const InstallOutcome outcome = runTask(installer.install(package));
  // The refusal is a returned outcome, not an exception, with a fixed reason and an empty detail.
  EXPECT_EQ(outcome, InstallOutcome(InstallFailed{QStringLiteral("unsupported"), QString()}));
}
