/*
 * End-to-end checks of start-up, of state kept between sessions and of the fallback used when the
 * engine cannot be created. A test prepares files in temporary folders, calls startUp(), and then
 * looks at the controller handed to the root callback, at the calls the fake host received and at
 * the files on disk. Whatever a start is meant to find has to be written before startUp().
 * Subscriptions are fetched from a local TLS server, and results that arrive later are awaited by
 * spinning the event loop.
 */
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "channels/bridge/secure.h"
#include "channels/bridge/tray.h"
#include "channels/messenger.h"
#include "core/engine/vantor_engine.h"
#include "core/storage/encrypted_file_state_store.h"
#include "l10n/app_language_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/l10n.h"
#include "main.h"
#include "models/subscription.h"
#include "channels/method_channel.h"
#include "core/config/default_user_rule_book.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/windows/windows_secure_key_store.h"
#include "support/fakes/fake_diagnostic_log.h"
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
#include "support/subscription/repository_rig.h"

namespace vantor {
namespace {

using test::FakeHost;

// The module started the way the UI engine starts it, over the real
// composition, in temporary XDG folders, with the host played by the fake
// host and the quick-mode stand-in.
class AppStartup : public testing::Test {
 protected:
  // Declared first, so the folders are in place before the other members are built and go away
  // after them. The host and its quick-mode part likewise need the members above them.
  test::ScopedXdgFolders folders;
  Messenger messenger;
  FakeHost host{messenger};
  test::QuickModeHost quickHost{host};
  test::FakeWindowPlugin window;
  // The panel's authority stands in for the system's roots.
  WindowsTlsTrust trust{WindowsTlsTrust::builtInBundle(),
                        [] { return QList<QSslCertificate>{test::sharedTestAuthority().certificate()}; }};
  // Filled by the callback that startUp() passes in, and empty before that. It does not own the
  // controller it points to.
  std::optional<RootView> root;

  // Done in the constructor because the key of the state file passes through the secure channel,
  // and one test writes such a file before any start.
  AppStartup() { test::answerSecureWithTestTransform(host); }

  AppDirectories dirs() const { return xdgAppDirectories(); }

  // Fixes the locale and the TLS trust, so the result does not depend on the machine, and returns
  // once the start-up task is done. The callback captures the fixture, so a session must not
  // outlive it.
  std::shared_ptr<AppSession> startUp() {
    StartupHooks hooks;
    hooks.preferredLocales = [] { return QList<UiLocale>{UiLocale::fromTag(u"en-US")}; };
    hooks.tlsTrust = &trust;
    ModuleEntry entry{messenger.module(), window, {}, [this](RootView view) { root = view; }};
    return test::runTask(startApp(std::move(entry), std::move(hooks)), 30000);
  }

  // Null before a start and also when the root view is something other than a controller, so tests
  // assert on it before using it.
  VantorController* controller() const {
    return root && std::holds_alternative<VantorController*>(*root) ? std::get<VantorController*>(*root) : nullptr;
  }
};

TEST_F(AppStartup, TheControllerMirrorsTheStartedEngine) {
  // The stored language differs from the en-US that the hook prefers, so the checks below show
  // that the preference wins.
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
  EXPECT_EQ(host.callCount(bridge::tray::kChannel, bridge::tray::kLaunchInfo), 1u);
  // The tray labels may be sent after start-up has returned, so they are waited for instead of
  // counted at once.
  ASSERT_TRUE(test::spinUntil([&] { return host.callCount(bridge::tray::kChannel, bridge::tray::kLabels) > 0; }));
}

TEST_F(AppStartup, ASubscriptionAddedThroughTheControllerFillsItsViewModel) {
  const QByteArray list = test::RepositoryRig::shareLinks({QStringLiteral("香港 01"), QStringLiteral("日本 02")}).toUtf8();
  test::TestHttpServer panel(
      [&](const test::TestHttpRequest&) { return test::TestHttpReply{test::TestHttpServer::response(200, {}, list)}; },
      test::sharedTestAuthority().issue({QStringLiteral("127.0.0.1")}));
  const auto session = startUp();
  ASSERT_NE(controller(), nullptr);

  ui::Subscription* added =
      controller()->addSubscription(QStringLiteral("Mine"), panel.origin() + QStringLiteral("/sub?token=abc"));
  ASSERT_NE(added, nullptr);
  // The call returns before the fetch is answered: the model starts empty and fills while the
  // event loop spins.
  EXPECT_TRUE(added->nodes().isEmpty());
  ASSERT_TRUE(test::spinUntil([&] { return added->nodes().size() == 2; }, 20000))
      << added->lastError().value_or(QString()).toStdString();
  ASSERT_EQ(controller()->subscriptions().size(), 1);
  // The same object, not an equal one: the fetch fills the existing model, so pointers held by the
  // user interface stay good.
  EXPECT_EQ(controller()->subscriptions().front(), added);

  // The state went into the support folder, its key to the host under "uukvk-ssf-e7".
  const QDir support(dirs().support);
  // The state is written in the background, hence the wait. The key needs none of its own, since
  // the state cannot be encrypted before its key exists.
  ASSERT_TRUE(test::spinUntil([&] { return QFile::exists(support.filePath(QStringLiteral("state.json.enc"))); }));
  EXPECT_TRUE(QFile::exists(support.filePath(QStringLiteral("keys/uukvk-ssf-e7.dpapi"))));
}

TEST_F(AppStartup, AChangeMadeJustBeforeTheSessionEndsIsThereAtTheNextStart) {
  const QByteArray list = test::RepositoryRig::shareLinks({QStringLiteral("香港 01"), QStringLiteral("日本 02")}).toUtf8();
  test::TestHttpServer panel(
      [&](const test::TestHttpRequest&) { return test::TestHttpReply{test::TestHttpServer::response(200, {}, list)}; },
      test::sharedTestAuthority().issue({QStringLiteral("127.0.0.1")}));
  const QString url = panel.origin() + QStringLiteral("/sub?token=abc");
  auto session = startUp();
  ASSERT_NE(controller(), nullptr);
  ui::Subscription* added = controller()->addSubscription(QStringLiteral("Mine"), url);
  ASSERT_NE(added, nullptr);
  // Waiting for the first fetch leaves the rename as the only change still unsaved when the
  // session ends.
  ASSERT_TRUE(test::spinUntil([&] { return added->nodes().size() == 2; }, 20000));
  const QString id = added->id();

  // The quit comes in the very turn of the change: no write of it has started.
  session->engine->editSubscription(id, QStringLiteral("Renamed"), url);
  // No event loop turn has passed since the edit, so ending the session has to write it out
  // itself. The call also empties the caller's pointer.
  endAppSession(session);
  ASSERT_EQ(session, nullptr);
  // The old view points to the controller of the ended session. Clearing it makes the next check
  // prove that the second start delivered a new one.
  root.reset();

  const auto again = startUp();
  ASSERT_NE(controller(), nullptr);
  ASSERT_EQ(controller()->subscriptions().size(), 1);
  const ui::Subscription* kept = controller()->subscriptions().front();
  // The same id shows that this is the stored entry, not one added anew.
  EXPECT_EQ(kept->id(), id);
  EXPECT_EQ(kept->name(), QStringLiteral("Renamed"));
  EXPECT_EQ(kept->nodes().size(), 2);
}

TEST_F(AppStartup, TheStateOfAnEarlierRunIsReadFromTheSupportFolder) {
  // Written the way the client writes it: the key goes to the host under "uukvk-ssf-e7".
  {
    // This scope closes the store and its key access before the application opens the same files.
    QtClock clock;
    WindowsSecureKeyStore keys([this]() -> QCoro::Task<QString> { co_return dirs().support; }, MethodChannel(messenger.module(), bridge::secure::kChannel));
    test::FakeDiagnosticLog log;
    EncryptedFileStateStore store(dirs().support, keys, log, clock, &EncryptedFileStateStore::randomId,
                                  &isReadableUserRule);
    test::runTask(store.load());
    SubscriptionSource source;
    source.id = QStringLiteral("0A1B2C3D-0000-4000-8000-000000000001");
    source.url = QStringLiteral("https://panel.example.com/sub?token=abc");
    // Nothing to fetch during the test.
    source.autoUpdate = false;
    // A refresh time of now keeps the entry from looking overdue.
    source.lastRefreshedAt = timeFromEpochMs(clock.wallMs());
    // The tags pair each node with the outbound of the same tag in the JSON below.
    source.nodes = {NodeEntry{QStringLiteral("hk-1"), QStringLiteral("香港 01"), {}},
                    NodeEntry{QStringLiteral("jp-2"), QStringLiteral("日本 02"), {}}};
    source.outboundsJson = QStringLiteral(
        R"([{"type":"shadowsocks","tag":"hk-1","server":"hk.example.net","server_port":8388,"method":"aes-256-gcm","password":"p"},)"
        R"({"type":"shadowsocks","tag":"jp-2","server":"jp.example.net","server_port":8388,"method":"aes-256-gcm","password":"p"}])");
    const UserRule rule{QStringLiteral("R1"), QStringLiteral("example.com"), UserRuleAction::direct,
                        UserRuleType::domainSuffix};
    // The update receives the state just loaded and returns a copy with only these two lists
    // replaced.
    test::runTask(store.update([&](const PersistedState& state) {
      return state.copyWith({.subscriptions = QList<SubscriptionSource>{source}, .userRules = QList<UserRule>{rule}});
    }));
  }
  const QDir support(dirs().support);
  // Asserted before the start, so a failed preparation is not mistaken for a failure to read.
  ASSERT_TRUE(QFile::exists(support.filePath(QStringLiteral("state.json.enc"))));
  ASSERT_TRUE(QFile::exists(support.filePath(QStringLiteral("keys/uukvk-ssf-e7.dpapi"))));

  const auto session = startUp();
  ASSERT_NE(controller(), nullptr);
  ASSERT_EQ(controller()->rules().size(), 1);
  EXPECT_EQ(controller()->rules().front().value, QStringLiteral("example.com"));
  EXPECT_EQ(controller()->rules().front().action, RuleAction::direct);
  ASSERT_EQ(controller()->subscriptions().size(), 1);
  const ui::Subscription* mirrored = controller()->subscriptions().front();
  EXPECT_EQ(mirrored->link(), QStringLiteral("https://panel.example.com/sub?token=abc"));
  ASSERT_EQ(mirrored->nodes().size(), 2);
  // The second node is checked to show that the order of the stored list is kept.
  EXPECT_EQ(mirrored->nodes().at(1).tag, QStringLiteral("jp-2"));
}

TEST_F(AppStartup, AFolderThatCannotBeMadeGivesTheFallbackWhichKeepsTheStateFile) {
  // A plain file at that path keeps the folder from being created, whatever rights the user
  // running the test has.
  test::writeBytes(dirs().logs, "a file where the logs folder belongs");
  const QString statePath = QDir(dirs().support).filePath(QString::fromLatin1(EncryptedFileStateStore::kFileName));
  // The 27 bytes are 24 characters of text, the two control bytes and the literal's closing zero:
  // content that cannot be read as a real state.
  test::writeBytes(statePath, QByteArray("earlier state, encrypted\x01\x02", 27));
  const QByteArray before = test::readBytes(statePath);

  testing::internal::CaptureStderr();
  const auto session = startUp();
  // Fetching the text also ends the capture, so it comes before the assertions, whose own output
  // should not be swallowed.
  const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());

  EXPECT_TRUE(err.contains(QStringLiteral("createEngine failed: "))) << err.toStdString();
  ASSERT_NE(controller(), nullptr);
  EXPECT_TRUE(session->fallback);
  EXPECT_EQ(controller()->fallbackNotice(), startupFailedText());
  // The fallback refuses a new subscription with the same text that it shows as its notice.
  EXPECT_EQ(controller()->tryAddSubscription(QStringLiteral("Mine"), QStringLiteral("https://example.com/s"))
                .value(QStringLiteral("error")),
            QVariant(startupFailedText()));
  // Gives the fallback a reason and the time to write: a late save from either call would show up
  // in the comparison below.
  test::runTask(controller()->toggleConnection(true));
  test::drainPostedWork();
  EXPECT_EQ(test::readBytes(statePath), before);
}

}  // namespace
}  // namespace vantor
