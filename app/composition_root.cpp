/*
 * Composes the engine and the update center from the platform services. Each of the two coroutines
 * fills a bundle on the heap, in which later objects refer to earlier ones, and returns a shared
 * pointer that points at the product but owns the whole bundle. Both take their log from
 * diagnosticLogFor, so work over one platform object goes to one log. The engine has to be made
 * first, since the update center is built over it, and createEngineOrFallback gives it a second
 * try with services that need no platform.
 */
#include "composition_root.h"

#include <QDir>
#include <QProcessEnvironment>

#include <utility>
#include <vector>

#include "base/async/broadcaster.h"
#include "base/async/clock.h"
#include "core/config/bundle_asset_source.h"
#include "core/config/default_user_rule_book.h"
#include "core/config/file_ruleset_installer.h"
#include "core/contracts/tunnel_platform.h"
#include "core/diag/failure_kind.h"
#include "core/diag/file_diagnostic_log.h"
#include "core/engine/default_vantor_engine.h"
#include "core/engine/engine_config_host.h"
#include "core/engine/engine_upgrade_link.h"
#include "core/net/http_client.h"
#include "core/net/io_http_transport.h"
#include "core/runtime/default_connection_checker.h"
#include "core/runtime/default_latency_service.h"
#include "core/storage/default_preferences_store.h"
#include "core/storage/encrypted_file_state_store.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/subscription/default_subscription_fetcher.h"
#include "core/subscription/default_subscription_parser.h"
#include "core/subscription/default_subscription_repository.h"
#include "core/update/io_download_transport.h"
#include "core/update/update_center.h"
#include "core/update/update_checker.h"
#include "core/update/update_downloader.h"
#include "core/update/update_endpoints.h"
#include "core/update/update_file_system.h"
#include "core/update/update_policy.h"
#include "main.h"
#include "platform/desktop/json_file_preferences.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/unsupported/no_update_installer.h"
#include "platform/windows/windows_tls_trust.h"
#include "platform/windows/windows_update_installer.h"

namespace vantor {

namespace {

// Everything the engine is built over, in construction order; the engine
// goes first when the bundle goes.
struct EngineBundle {
  // Members are destroyed in reverse order, so an object declared here may refer only to ones
  // above it. Moving a line can leave, say, the repository with a dead state store during
  // teardown.
  AppServices services;
  std::shared_ptr<FileDiagnosticLog> log;
  std::shared_ptr<KeyValueStore> keyValues;
  std::unique_ptr<IoHttpTransport> transport;
  std::unique_ptr<EncryptedFileStateStore> stateStore;
  std::unique_ptr<DefaultSubscriptionFetcher> fetcher;
  std::unique_ptr<DefaultSubscriptionParser> parser;
  std::unique_ptr<DefaultSubscriptionRepository> repository;
  std::unique_ptr<DefaultPreferencesStore> preferences;
  // Held by value: `rulesets` gets a reference to it, which stays good because the bundle is built
  // on the heap and not moved.
  BundleAssetSource assets;
  std::unique_ptr<FileRulesetInstaller> rulesets;
  std::unique_ptr<DefaultVantorEngine> engine;

  ~EngineBundle() { engine.reset(); }
};

// Everything the update center is built over. It also shares the engine, because upgradeLink and
// the disconnect subscription work on it, so the engine lives at least as long as the center.
struct UpdateBundle {
  AppServices services;
  std::shared_ptr<VantorEngine> engine;
  std::shared_ptr<FileDiagnosticLog> log;
  std::shared_ptr<KeyValueStore> keyValues;
  std::unique_ptr<IoHttpTransport> manifestTransport;
  std::unique_ptr<UpdateChecker> checker;
  std::unique_ptr<IoDownloadTransport> downloadTransport;
  std::unique_ptr<UpdateDownloader> downloader;
  std::unique_ptr<EngineUpgradeLink> upgradeLink;
  std::unique_ptr<UpdateCenter> center;
  Subscription userDisconnects;

  // The subscription's callback holds a bare pointer to the center, so it has to go before the
  // center does. The center in turn goes before the checker, downloader and link it was given.
  ~UpdateBundle() {
    userDisconnects.reset();
    center.reset();
  }
};

// One platform object and its log. `key` is only compared, never followed; `platform` tells
// whether the object still exists.
struct LogEntry {
  std::weak_ptr<TunnelPlatform> platform;
  const TunnelPlatform* key;
  std::shared_ptr<FileDiagnosticLog> log;
};

std::vector<LogEntry>& logEntries() {
  // Kept for the process: the logs go with the sessions that use them, never with static objects.
  static auto* entries = new std::vector<LogEntry>();
  return *entries;
}

// The engine with the latency service and connection checker that measure for real.
EngineParts measuringParts() {
  return EngineParts{
      .latency = [](LatencyServiceInputs in) -> std::unique_ptr<LatencyService> {
        return std::make_unique<DefaultLatencyService>(in.calibrator, in.host, in.connection, in.log, in.memory,
                                                       in.clock, in.platform, std::move(in.ports));
      },
      .checker = [](ConnectionCheckerInputs in) -> std::unique_ptr<ConnectionChecker> {
        return std::make_unique<DefaultConnectionChecker>(in.platform, in.transport, in.latency, in.calibrator, in.log,
                                                          in.clock);
      },
  };
}

}  // namespace

QString startupFailedText() {
  return QStringLiteral("岫珀没能正常启动（读不出本机数据），请彻底关闭岫珀后重新打开；仍不行请联系客服。");
}

std::shared_ptr<FileDiagnosticLog> diagnosticLogFor(const std::shared_ptr<TunnelPlatform>& platform, const Clock& clock) {
  auto& entries = logEntries();
  // Dropping dead entries first keeps the address comparison below right: a new platform object
  // may get the address of one that is gone and must not inherit its log.
  std::erase_if(entries, [](const LogEntry& e) { return e.platform.expired(); });
  for (const LogEntry& e : entries) {
    if (e.key == platform.get()) return e.log;
  }
  auto log = std::make_shared<FileDiagnosticLog>(*platform, clock);
  // The list holds the log strongly but the platform weakly, so it does not keep a platform alive.
  // It lets go of the log on the first call after the platform is gone.
  entries.push_back(LogEntry{platform, platform.get(), log});
  return log;
}

QString CompositionContext::defaultPreferencePath() {
  return QDir(xdgAppDirectories().support).filePath(QStringLiteral("preferences.json"));
}

std::function<QCoro::Task<std::shared_ptr<KeyValueStore>>(DiagnosticLog&)> CompositionContext::preferenceFile(
    QString path) {
  return [path](DiagnosticLog& log) -> QCoro::Task<std::shared_ptr<KeyValueStore>> {
    // Opening reads the file at once; nothing to wait for.
    std::shared_ptr<KeyValueStore> store =
        std::make_shared<SharedPreferencesKeyValueStore>(JsonFilePreferences::open(path, log), log);
    co_return store;
  };
}

QCoro::Task<std::shared_ptr<VantorEngine>> createEngine(AppServices services, CompositionContext& context) {
  TunnelPlatform& platform = *services.tunnelPlatform;
  const AppDirectories folders = co_await platform.directories();

  auto bundle = std::make_shared<EngineBundle>();
  // Copied, not moved, since the lines below still read `services`. The copy keeps the platform
  // objects alive after this coroutine's frame is gone, when the engine still refers to them.
  bundle->services = services;
  bundle->log = diagnosticLogFor(services.tunnelPlatform, context.clock);
  bundle->keyValues = co_await context.openKeyValueStore(*bundle->log);
  const AppInfo info = appInfoFor(platform);
  bundle->transport = std::make_unique<IoHttpTransport>(context.clock, defaultHttpClientFactory(), services.proxyFinder);
  bundle->stateStore = std::make_unique<EncryptedFileStateStore>(
      folders.support, *services.keyStore, *bundle->log, context.clock, &EncryptedFileStateStore::randomId,
      &isReadableUserRule, EncryptedFileStateStore::Settings{});
  bundle->fetcher = std::make_unique<DefaultSubscriptionFetcher>(*bundle->transport, info.userAgent(),
                                                                 info.legacyUserAgent(), *bundle->log, context.clock);
  bundle->parser = std::make_unique<DefaultSubscriptionParser>(platform, *bundle->log);
  bundle->repository = std::make_unique<DefaultSubscriptionRepository>(*bundle->stateStore, *bundle->fetcher,
                                                                       *bundle->parser, *bundle->log, context.clock);
  bundle->preferences = std::make_unique<DefaultPreferencesStore>(*bundle->keyValues);
  bundle->rulesets = std::make_unique<FileRulesetInstaller>(
      bundle->assets, folders.support + QDir::separator() + QStringLiteral("rulesets"), *bundle->log);
  bundle->engine = std::make_unique<DefaultVantorEngine>(EngineServices{
      .appInfo = info,
      .links = *services.appLinks,
      .fetcher = *bundle->fetcher,
      .handoff = *services.fileHandoff,
      .transport = *bundle->transport,
      .keyValues = *bundle->keyValues,
      .log = *bundle->log,
      .clock = context.clock,
      .notifier = *services.notifier,
      .preferences = *bundle->preferences,
      .rulesets = *bundle->rulesets,
      .shell = *services.desktopShell,
      .stateStore = *bundle->stateStore,
      .repository = *bundle->repository,
      .platform = platform,
      .quickEndpoint = services.controlEndpoints,
  }, measuringParts());
  // Taken before the bundle is moved away. The returned pointer uses shared_ptr's aliasing form:
  // it points at the engine but counts references to the bundle, so the last copy to go destroys
  // the engine and then releases all it was built over.
  VantorEngine* engine = bundle->engine.get();
  co_return std::shared_ptr<VantorEngine>(std::move(bundle), engine);
}

QCoro::Task<std::shared_ptr<VantorEngine>> createEngineOrFallback(AppServices services, EngineFactory factory,
                                                                 std::function<void(std::exception_ptr)> onError) {
  std::exception_ptr first;
  try {
    // Calling the factory inside the try also catches what it throws before it returns a task.
    QCoro::Task<std::shared_ptr<VantorEngine>> attempt = factory(std::move(services));
    co_return co_await std::move(attempt);
  } catch (...) {
    // co_await is not allowed inside a catch handler, so the failure is kept and the second
    // attempt is made after the block.
    first = std::current_exception();
  }
  // An exception from onError would end this task before the fallback is tried.
  onError(first);
  // The first failure's text goes along as the startup error, next to the fixed text that answers
  // every start. `services` was moved into the first attempt and cannot be used again.
  AppServices fallback = AppServices::unsupported(QStringLiteral("windows"), startupFailedText(), failureText(first));
  QCoro::Task<std::shared_ptr<VantorEngine>> second = factory(std::move(fallback));
  co_return co_await std::move(second);
}

QCoro::Task<std::shared_ptr<UpdateControl>> createUpdateCenter(AppServices services, std::shared_ptr<VantorEngine> engine,
                                                              StrictTls& strictTls, CompositionContext& context) {
  // With a NoUpdateInstaller there is no update center, and the caller gets null before any store
  // is opened.
  if (dynamic_cast<NoUpdateInstaller*>(services.updateInstaller.get())) co_return std::shared_ptr<UpdateControl>();
  TunnelPlatform& platform = *services.tunnelPlatform;
  auto bundle = std::make_shared<UpdateBundle>();
  bundle->services = services;
  bundle->engine = engine;
  bundle->log = diagnosticLogFor(services.tunnelPlatform, context.clock);
  bundle->keyValues = co_await context.openKeyValueStore(*bundle->log);
  // The checker and the downloader add " (clash.meta)" themselves.
  const QString agent = appInfoFor(platform).legacyUserAgent();
  // One flag sets two opposite options below: on android meteredMatters is true and periodic
  // false, elsewhere the other way round.
  const bool metered = platform.capabilities().platformKind == PlatformKind::android;
  const HttpClientFactory strict = strictTls.factory();
  bundle->manifestTransport = std::make_unique<IoHttpTransport>(context.clock, strict);
  bundle->checker = std::make_unique<UpdateChecker>(*bundle->manifestTransport, UpdateEndpoints::builtIn(),
                                                    *bundle->keyValues, agent, *bundle->log);
  bundle->downloadTransport = std::make_unique<IoDownloadTransport>(context.clock, strict);
  bundle->downloader =
      std::make_unique<UpdateDownloader>(*bundle->downloadTransport, context.clock, agent, *bundle->log,
                                         UpdateFileSystem::local(), UpdateDownloader::Settings{});
  bundle->upgradeLink = std::make_unique<EngineUpgradeLink>(*engine);
  std::weak_ptr<TunnelPlatform> weakPlatform = services.tunnelPlatform;
  // packageHold is handed over only with a WindowsUpdateInstaller and is empty otherwise, even if
  // the services carry one.
  bundle->center = std::make_unique<UpdateCenter>(UpdateCenter::Inputs{
      .checker = *bundle->checker,
      .downloader = *bundle->downloader,
      .installer = *services.updateInstaller,
      .packageHold = dynamic_cast<WindowsUpdateInstaller*>(services.updateInstaller.get()) ? services.packageHold
                                                                                          : UpdateCenter::PackageHold(),
      .store = *bundle->keyValues,
      .currentBuild = UpdatePolicy::parseBuild(),
      .currentNetwork = [weakPlatform]() -> QCoro::Task<NetworkSnapshot> {
        // This lambda is not a coroutine, so the exception reaches the caller at the call, not
        // when the task is awaited.
        const auto live = weakPlatform.lock();
        if (!live) throw std::runtime_error("the platform is gone");
        return live->currentNetwork();
      },
      .engine = *bundle->upgradeLink,
      .log = *bundle->log,
      .clock = context.clock,
      .files = UpdateFileSystem::local(),
      .meteredMatters = metered,
      .periodic = !metered,
  });
  UpdateCenter* center = bundle->center.get();
  // The callback takes a bare pointer, since owning the bundle from its own subscription would be
  // a cycle that is never released. ~UpdateBundle drops the subscription first, so the pointer
  // stays good.
  bundle->userDisconnects = engine->userDisconnects().subscribe([center](const UserDisconnect&) {
    center->forgetReconnect();
  });
  co_return std::shared_ptr<UpdateControl>(std::move(bundle), center);
}

}  // namespace vantor
