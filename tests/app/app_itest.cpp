#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "core/engine/vantor_engine.h"
#include "core/storage/encrypted_file_state_store.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "main.h"
#include "models/subscription.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/windows/windows_tls_trust.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/file_bytes.h"
#include "support/net/quick_mode_host.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/scoped_xdg_folders.h"

namespace vantor {
namespace {

using test::FakeHost;

// The module started the way the UI engine starts it, over the real
// composition, in temporary XDG folders, with the host played by the fake
// host and the quick-mode stand-in.
class AppStartup : public testing::Test {
 protected:
  test::ScopedXdgFolders folders;
  Messenger messenger;
  FakeHost host{messenger};
  test::QuickModeHost quickHost{host};
  test::FakeWindowPlugin window;
  // The panel's authority stands in for the system's roots.
  WindowsTlsTrust trust{WindowsTlsTrust::builtInBundle(),
                        [] { return QList<QSslCertificate>{test::sharedTestAuthority().certificate()}; }};
  std::optional<RootView> root;

  AppStartup() { test::answerSecureWithTestTransform(host); }

  AppDirectories dirs() const { return xdgAppDirectories(); }

  std::shared_ptr<AppSession> startUp() {
    StartupHooks hooks;
    hooks.preferredLocales = [] { return QList<UiLocale>{UiLocale::fromTag(u"en-US")}; };
    hooks.tlsTrust = &trust;
    ModuleEntry entry{messenger.module(), window, {}, [this](RootView view) { root = view; }};
    return test::runTask(startApp(std::move(entry), std::move(hooks)), 30000);
  }

  VantorController* controller() const {
    return root && std::holds_alternative<VantorController*>(*root) ? std::get<VantorController*>(*root) : nullptr;
  }
};

TEST_F(AppStartup, TheControllerMirrorsTheStartedEngine) {
  test::writeBytes(QDir(dirs().support).filePath(QStringLiteral("preferences.json")),
                   R"({"vantor.language":"ja","vantor.mode":"global"})");

  const auto session = startUp();
  ASSERT_NE(controller(), nullptr);
  EXPECT_FALSE(session->fallback);
  EXPECT_EQ(controller()->fallbackNotice(), std::nullopt);
  const EngineState state = session->engine->state();
  EXPECT_EQ(state.prefs.language, AppLanguage::japanese);
  EXPECT_EQ(controller()->language(), AppLanguage::japanese);
  EXPECT_EQ(controller()->proxyMode(), ProxyMode::global);
  EXPECT_NE(session->updateCenter, nullptr);

  // The title is in the stored language; the desktop shell asked the host how it was started.
  const AppLocalizations& ja = lookupAppLocalizations(appLocale(AppLanguage::japanese));
  EXPECT_TRUE(window.calls.contains(QStringLiteral("setTitle:") + ja.appName())) << window.calls.join(u',').toStdString();
  EXPECT_EQ(host.callCount("bridge/tray", "launchInfo"), 1u);
}

TEST_F(AppStartup, AFolderThatCannotBeMadeGivesTheFallbackWhichKeepsTheStateFile) {
  test::writeBytes(dirs().logs, "a file where the logs folder belongs");
  const QString statePath = QDir(dirs().support).filePath(QString::fromLatin1(EncryptedFileStateStore::kFileName));
  test::writeBytes(statePath, QByteArray("earlier state, encrypted\x01\x02", 27));
  const QByteArray before = test::readBytes(statePath);

  testing::internal::CaptureStderr();
  const auto session = startUp();
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

  EXPECT_TRUE(err.contains(QStringLiteral("createEngine failed: "))) << err.toStdString();
  ASSERT_NE(controller(), nullptr);
  EXPECT_TRUE(session->fallback);
  EXPECT_EQ(controller()->fallbackNotice(), startupFailedText());
  EXPECT_EQ(controller()->tryAddSubscription(QStringLiteral("Mine"), QStringLiteral("https://example.com/s"))
                .value(QStringLiteral("error")),
            QVariant(startupFailedText()));
  test::runTask(controller()->toggleConnection(true));
  test::drainPostedWork();
  EXPECT_EQ(test::readBytes(statePath), before);
}

}  // namespace
}  // namespace vantor
