/*
 * Tests start-up from the module entry to the root view, with fakes for the window, engine, update
 * center and desktop shell. entry() and hooks() turn the fixture's fields into the arguments of
 * startApp(), and startUp() runs that task and returns the session. The hook lambdas read the
 * fields when they are called, so a test scripts its fakes or swaps engines, centers and locales
 * before starting. Results come back through shared records: the window's call list, the services
 * given to each engine build, and the root view. Two tests pause start-up half way to move the
 * clock or publish a state.
 */
#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "core/model/vantor_failure.h"
#include "desktop_window.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/installer_texts.h"
#include "l10n/l10n.h"
#include "l10n/native_labels.h"
#include "l10n/notification_texts.h"
#include "main.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_desktop_shell.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

const AppLocalizations& catalogueOf(AppLanguage language) { return lookupAppLocalizations(appLocale(language)); }

// Start-up over fakes. Every step that leaves a trace writes it into the
// window plug-in's call list, so the list reads as the order of the steps.
class ModuleEntryTest : public testing::Test {
 protected:
  // Declared before the window and the engine because both are built with its address; it is also
  // destroyed after them.
  test::FakeClock clock;
  Messenger messenger;
  test::FakeWindowPlugin window{&clock};
  std::shared_ptr<test::FakeVantorEngine> engine = std::make_shared<test::FakeVantorEngine>(&clock);
  std::shared_ptr<test::FakeUpdateCenter> center = std::make_shared<test::FakeUpdateCenter>();
  std::shared_ptr<test::FakeDesktopShell> shell = std::make_shared<test::FakeDesktopShell>();
  QList<UiLocale> locales{UiLocale::fromTag(u"en-US")};
  // Attempts count from 1. The default yields the same fake whatever the number; tests of failing
  // builds replace the whole function.
  std::function<QCoro::Task<std::shared_ptr<VantorEngine>>(int attempt)> engines = [this](int) {
    return ready<VantorEngine>(engine);
  };
  std::function<QCoro::Task<std::shared_ptr<UpdateControl>>()> centers = [this] { return ready<UpdateControl>(center); };
  // Empty until start-up calls the entry's last callback, which lets a test check that nothing has
  // been shown yet.
  std::optional<RootView> root;
  QList<AppServices> servicesSeen;

  // Gives a finished task for an existing object. T is named by the caller, so a pointer to a fake
  // converts to a pointer to the interface, and ownership stays shared with the fixture's field.
  template <typename T>
  static QCoro::Task<std::shared_ptr<T>> ready(std::shared_ptr<T> value) {
    co_return value;
  }

  StartupHooks hooks() {
    StartupHooks h;
    h.clock = &clock;
    h.preferredLocales = [this] { return locales; };
    h.platformServices = [this] {
      AppServices services = AppServices::unsupported(QStringLiteral("windows"));
      services.desktopShell = shell;
      return services;
    };
    h.engineFactory = [this](AppServices services) {
      // Appended before the size is read below, so the first build gets attempt 1 and the fallback
      // gets attempt 2.
      servicesSeen.append(services);
      window.calls.append(QStringLiteral("createEngine"));
      return engines(static_cast<int>(servicesSeen.size()));
    };
    h.updateCenterFactory = [this](AppServices, std::shared_ptr<VantorEngine>, StrictTls&) {
      window.calls.append(QStringLiteral("createUpdateCenter"));
      return centers();
    };
    return h;
  }

  ModuleEntry entry() {
    return ModuleEntry{messenger.module(), window, {}, [this](RootView view) {
                         window.calls.append(QStringLiteral("runRootView"));
                         root = view;
                       }};
  }

  std::shared_ptr<AppSession> startUp() { return test::runTask(startApp(entry(), hooks())); }

  // Null both when no root view was shown and when the one shown holds something other than a
  // controller.
  VantorController* controller() const {
    return root && std::holds_alternative<VantorController*>(*root) ? std::get<VantorController*>(*root) : nullptr;
  }
};

TEST_F(ModuleEntryTest, StepsRunInOrderAndTheWindowIsPreparedAlongside) {
  shell->script.launchedHidden.pushFailure(std::runtime_error("no host"));
  // Start-up still reaches its end while this wait stays open, which shows that it does not wait
  // for the window to be ready.
  auto windowReady = window.script.waitUntilReadyToShow.pushHeld();  // never released
  const auto session = startUp();

  EXPECT_EQ(shell->script.launchedHidden.calls(), 1);
  EXPECT_EQ(window.calls, (QStringList{"ensureInitialized", "waitUntilReadyToShow", "createEngine",
                                       "createUpdateCenter", "setTitle:" + catalogueOf(AppLanguage::english).appName(),
                                       "runRootView"}));
  ASSERT_NE(controller(), nullptr);
  EXPECT_EQ(controller(), session->controller.get());
  EXPECT_EQ(controller()->updateCenter(), center.get());
  EXPECT_EQ(engine->script.start.calls(), 1);
  EXPECT_EQ(center->calls, (QStringList{"start", "setInstallerTexts"}));
}

TEST_F(ModuleEntryTest, TheWindowOptionsAreFixed) {
  const auto session = startUp();
  ASSERT_EQ(window.script.waitUntilReadyToShow.calls(), 1);
  const WindowOptions& options = window.script.waitUntilReadyToShow.lastArg();
  EXPECT_EQ(options.size, QSize(1040, 840));
  EXPECT_TRUE(options.center);
  EXPECT_EQ(options.minimumSize, QSize(360, 440));
  EXPECT_EQ(options.titleBarStyle, TitleBarStyle::hidden);
  EXPECT_TRUE(options.windowButtonVisibility);
  EXPECT_EQ(options.maximumSize, std::nullopt);
  EXPECT_EQ(options.alwaysOnTop, std::nullopt);
  EXPECT_EQ(options.fullScreen, std::nullopt);
  EXPECT_EQ(options.skipTaskbar, std::nullopt);
  EXPECT_EQ(options.backgroundColor, std::nullopt);
  EXPECT_EQ(options.title, std::nullopt);
  // Ties the values spelled out above to the function that supplies them, so a change on either
  // side fails here.
  EXPECT_EQ(options, desktopWindowOptions());
}

TEST_F(ModuleEntryTest, BuildFailuresAreReportedAndStartUpGoesOn) {
  // The first attempt fails and the second hands out the fake, so start-up ends with a working
  // controller over the fallback engine.
  engines = [this](int attempt) -> QCoro::Task<std::shared_ptr<VantorEngine>> {
    if (attempt == 1) throw VantorFailure(FailureCode::platformCallFailed, QStringLiteral("文件夹建不起来"));
    std::shared_ptr<VantorEngine> built = engine;
    co_return built;
  };
  centers = []() -> QCoro::Task<std::shared_ptr<UpdateControl>> {
    throw std::runtime_error("no manifest keys");
    // Not reached, but a co_return makes the lambda a coroutine: the exception is then stored in
    // the task and surfaces where it is awaited, not at the call.
    co_return {};
  };
  testing::internal::CaptureStderr();
  const auto session = startUp();
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

  EXPECT_TRUE(err.contains(QStringLiteral("createEngine failed: 文件夹建不起来\n"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("createUpdateCenter failed: no manifest keys\n"))) << err.toStdString();
  ASSERT_EQ(servicesSeen.size(), 2);
  // The fallback is built with a tunnel platform of its own and does not reuse the one from the
  // failed attempt.
  EXPECT_NE(servicesSeen[1].tunnelPlatform, servicesSeen[0].tunnelPlatform);
  ASSERT_NE(controller(), nullptr);
  EXPECT_EQ(controller()->updateCenter(), nullptr);
  EXPECT_FALSE(controller()->updateSupported());
  // Over the fallback the controller refuses what it would lose.
  EXPECT_EQ(controller()->fallbackNotice(), startupFailedText()) << err.toStdString();
}

TEST_F(ModuleEntryTest, ASlowControllerStartShowsTheRootViewAfterEightSeconds) {
  // The engine needs 20 s to start, far beyond the limit of 8 s, so the root view can appear only
  // through the limit. The checks sit on both sides of it: nothing at 7999 ms, done after 1 ms
  // more.
  engine->script.start.push({}, 20s);
  auto started = test::watch(startApp(entry(), hooks()));
  test::drainPostedWork();
  EXPECT_FALSE(root.has_value());
  clock.advance(7999ms);
  EXPECT_FALSE(root.has_value());
  clock.advance(1ms);
  ASSERT_TRUE(test::spinUntil([&] { return started.isDone(); }));
  ASSERT_NE(controller(), nullptr);
  // Nothing was mirrored yet: the system's language, English here.
  const AppLocalizations& en = catalogueOf(AppLanguage::english);
  EXPECT_EQ(engine->trayLabels, QList<TrayLabels>{nativeLabelsFor(en, false)});
  EXPECT_EQ(engine->notificationTexts, QList<NotificationTexts>{notificationTextsFor(en)});
  // The last call is the one that shows the root view, so the title is looked for one place before
  // it: the window has its name when the view appears.
  EXPECT_EQ(window.calls.at(window.calls.size() - 2), QStringLiteral("setTitle:") + en.appName());
}

TEST_F(ModuleEntryTest, TextsFollowTheLanguageMirroredByTheStart) {
  struct Case {
    AppLanguage preference;
    const char* firstLocale;
    AppLanguage expected;
  };
  // The first case has a stored preference that beats the system's locale. The other two follow
  // the system: German is found for de-DE, while it-IT ends at simplified Chinese.
  for (const Case& c : {Case{AppLanguage::japanese, "en-US", AppLanguage::japanese},
                        Case{AppLanguage::system, "it-IT", AppLanguage::simplifiedChinese},
                        Case{AppLanguage::system, "de-DE", AppLanguage::german}}) {
    // Fresh fakes for each case, since the checks below expect lists with exactly one entry. The
    // hooks pick up the new pointers because they read the fields when called.
    engine = std::make_shared<test::FakeVantorEngine>(&clock);
    center = std::make_shared<test::FakeUpdateCenter>();
    window.calls.clear();
    locales = {UiLocale::fromTag(QString::fromUtf8(c.firstLocale))};
    // Holds the engine's start open so that the state with the preference is published before
    // start-up goes on to choose its texts. Completing the gate first would let the texts be set
    // without it.
    auto gate = engine->script.start.pushHeld();
    auto started = test::watch(startApp(entry(), hooks()));
    test::drainPostedWork();
    EngineState state;
    state.prefs = state.prefs.withLanguage(c.preference);
    engine->publishState(state);
    gate.complete();
    ASSERT_TRUE(test::spinUntil([&] { return started.isDone(); }));

    const AppLocalizations& l10n = catalogueOf(c.expected);
    EXPECT_EQ(engine->trayLabels, QList<TrayLabels>{nativeLabelsFor(l10n, false)}) << c.firstLocale;
    EXPECT_EQ(engine->notificationTexts, QList<NotificationTexts>{notificationTextsFor(l10n)}) << c.firstLocale;
    EXPECT_EQ(center->installerTexts, QList<InstallerTexts>{installerTextsFor(c.expected, l10n)}) << c.firstLocale;
    EXPECT_TRUE(window.calls.contains(QStringLiteral("setTitle:") + l10n.appName())) << c.firstLocale;
  }
}

TEST_F(ModuleEntryTest, AFailedControllerStartIsReportedAndStartUpGoesOn) {
  // Unlike a failed build, a failed start leads to no fallback: the controller is kept and the
  // root view still shows it.
  engine->script.start.pushFailure(std::runtime_error("start broke"));
  testing::internal::CaptureStderr();
  const auto session = startUp();
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
  EXPECT_TRUE(err.contains(QStringLiteral("controller start failed: start broke\n"))) << err.toStdString();
  EXPECT_NE(controller(), nullptr);
  EXPECT_EQ(window.calls.last(), QStringLiteral("runRootView"));
}

TEST_F(ModuleEntryTest, WhenEvenTheFallbackFailsTheRootViewShowsTheStartupFailure) {
  // Ignores the attempt number, so the first build and the fallback fail alike. The two lines on
  // stderr tell them apart by their prefix.
  engines = [](int) -> QCoro::Task<std::shared_ptr<VantorEngine>> {
    throw std::runtime_error("no disk");
    co_return {};
  };
  testing::internal::CaptureStderr();
  const auto session = startUp();
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, RootView(StartupFailure{startupFailedText()}));
  EXPECT_EQ(session->controller, nullptr);
  // One build and one fallback: start-up gives up after the second failure instead of trying
  // again.
  EXPECT_EQ(servicesSeen.size(), 2);
  EXPECT_TRUE(err.contains(QStringLiteral("createEngine failed: no disk\n"))) << err.toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("fallback engine failed: no disk\n"))) << err.toStdString();
}

}  // namespace
}  // namespace vantor
