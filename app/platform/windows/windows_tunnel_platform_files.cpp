// Folders, identity, logs, the module's proxy rule, the kernel calls and the
// URL-test slots of the Windows tunnel platform.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSysInfo>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/async/run_heavy.h"
#include "channels/bridge/vpn.h"
#include "core/diag/log_secret_masker.h"
#include "core/model/apple_text.h"
#include "core/model/json_reader.h"
#include "platform/channel_call.h"
#include "platform/desktop/core_cli.h"
#include "platform/desktop/core_url_test_run.h"
#include "platform/desktop/desktop_retest_one.h"
#include "platform/desktop/single_line_url_test_config.h"
#include "platform/desktop/xdg_app_directories.h"
#include "platform/windows/windows_tunnel_platform.h"

namespace vantor {

namespace {

const QString kFilesKernelName = QStringLiteral("vantor-core");
const QString kUrlTestNotStarted = QStringLiteral("测速没能开始");

// Creates `folder` with any missing parent, user-only when new; the system's
// message on failure.
std::optional<QString> makeUserFolder(const QString& folder) {
  // A folder that is already there is accepted as it is, and its permissions are left alone.
  const std::filesystem::path path(folder.toStdString());
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::nullopt;
  std::filesystem::create_directories(path, error);
  if (error) return QString::fromStdString(error.message());
  // Applies to the last folder of the path. Parents made on the way keep the permissions the
  // system gave them.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  return std::nullopt;
}

QMap<QString, int> resultMapOf(const CoreUrlTestRun& run) {
  QMap<QString, int> out;
  for (const auto& [tag, ms] : run.results()) out.insert(tag, ms);
  return out;
}


// Large running configurations are rewritten on a worker.
QCoro::Task<QByteArray> urlTestCopyOf(QByteArray running) {
  // Read before the call below, because the order in which arguments are evaluated is not fixed
  // and the move could empty the text first.
  const qint64 size = running.size();
  co_return co_await runHeavy([](const QByteArray& config) { return WindowsTunnelPlatform::withoutControlMembers(config); },
                              std::move(running), size);
}

// Accepts an empty slot. The run is taken by value, so it lives until the cancel has ended even if
// its slot is cleared or refilled meanwhile.
QCoro::Task<void> cancelRun(std::shared_ptr<CoreUrlTestRun> run) {
  if (run) co_await run->cancel();
}

}  // namespace

// Works out names and creates nothing; the folders are made by WindowsTunnelPlatform::directories.
WindowsPaths WindowsPaths::of(const QProcessEnvironment& environment, QString appDir) {
  if (appDir.isEmpty()) appDir = QCoreApplication::applicationDirPath();
  WindowsPaths paths;
  // Must come before the next line, which moves appDir away.
  paths.coreExe = QDir(appDir).filePath(kFilesKernelName);
  paths.appDir = std::move(appDir);
  paths.directories = xdgAppDirectories(environment);
  return paths;
}

// Built at first use and then shared by the subscription, time and URL-test calls. The locator
// holds a copy of the path and looks at the disk when it is asked, so a kernel that appears later
// is found without building this anew.
CoreCli& WindowsTunnelPlatform::cli() {
  if (!m_cli) {
    CoreCli::KernelLocator locator = [path = m_paths.coreExe]() -> QCoro::Task<std::optional<QString>> {
      if (QFile::exists(path)) co_return path;
      co_return std::nullopt;
    };
    m_cli = std::make_unique<CoreCli>(std::move(locator), m_paths.directories.cache, m_clock);
  }
  return *m_cli;
}

// Makes the support, logs and cache folders in that order and stops at the first failure. The
// answer is cached only after all three exist, so a failed call is tried again in full by the next
// one.
QCoro::Task<AppDirectories> WindowsTunnelPlatform::directories() {
  // A copy: handed an lvalue, co_return moves from it, which would empty the cache.
  if (m_directories) co_return AppDirectories(*m_directories);
  const AppDirectories& wanted = m_paths.directories;
  for (const QString& folder : {wanted.support, wanted.logs, wanted.cache}) {
    if (const std::optional<QString> error = makeUserFolder(folder)) {
      throw VantorFailure(FailureCode::platformCallFailed, QString(),
                          QStringLiteral("平台调用失败：directories: create dirs: ") + *error);
    }
  }
  m_directories = wanted;
  co_return wanted;
}

// Starts from defaults and lets the host's reply and the kernel's version file improve them. A
// name " 1.2 " with code 34 gives version "1.2" and build "34"; a code of 0 or below leaves the
// build empty.
QCoro::Task<AppInfo> WindowsTunnelPlatform::appInfo() {
  // The system this copy runs on ("linux"), as the diagnostics and the user agent name it.
  AppInfo info{QStringLiteral("0.1.0"), QString(), QString(), QSysInfo::kernelType()};
  try {
    const Value reply = co_await callChannel(m_vpn, bridge::vpn::kAppVersion);
    const Value::Map* map = reply.asMap();
    if (map) {
      const auto name = map->find(bridge::vpn::kVersionNameKey);
      if (name != map->end() && !name->second.isNull()) {
        const std::optional<QString> text = valueText(name->second);
        // Leaves for the catch block below, which treats a wrongly typed name like a failed call.
        if (!text) throw std::runtime_error("name is not text");
        const QString trimmed = AppleText::trimWhitespacesAndNewlines(*text);
        if (!trimmed.isEmpty()) info.version = trimmed;
      }
      const auto code = map->find(bridge::vpn::kVersionCodeKey);
      if (code != map->end()) {
        if (const std::optional<qint64> n = code->second.asInt(); n && *n > 0) info.build = QString::number(*n);
      }
    }
  } catch (const std::exception&) {
    // Both fields go back to their defaults together, so a reply that fails halfway does not leave
    // one from the host beside one from here.
    info.version = QStringLiteral("0.1.0");
    info.build = QString();
  }
  QFile file(QDir(m_paths.appDir).filePath(QStringLiteral("kernel-version.txt")));
  if (file.open(QIODevice::ReadOnly)) {
    // The first line with any text is the version. Trimming also removes a carriage return, and
    // without the file the field stays empty.
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
      const QString trimmed = AppleText::trimWhitespacesAndNewlines(line);
      if (!trimmed.isEmpty()) {
        info.kernelVersion = trimmed;
        break;
      }
    }
  }
  co_return info;
}

namespace {

// runHeavy is given one argument to pass on, so the text and its limit travel together.
struct TailJob {
  QString text;
  qsizetype keep = 0;
};

QString maskedTail(const TailJob& job) { return LogSecretMasker::maskTail(job.text, job.keep); }

}  // namespace

// Failures, null replies and replies that are not text all give an empty text, so a report that
// includes the log is not stopped by it.
QCoro::Task<QString> WindowsTunnelPlatform::kernelLog(int maxBytes) {
  try {
    const Value reply = co_await callChannel(m_vpn, bridge::vpn::kKernelLog);
    if (reply.isNull()) co_return QString();
    const std::optional<QString> text = valueText(reply);
    if (!text) co_return QString();
    // QString::size counts UTF-16 units, so ten Chinese characters count as 10 here, not as their
    // 30 UTF-8 bytes.
    if (text->size() <= maxBytes) co_return *text;
    // A cut tail comes back masked: the key of a value in it may lie above the cut,
    // where the log's own masking would no longer see it. Masked on a worker
    // whatever the length: a short log can be dense with keys.
    TailJob job{*text, std::max(0, maxBytes)};
    co_return co_await runHeavy(&maskedTail, std::move(job), kHeavyThreshold + 1);
  } catch (const std::exception&) {
  }
  co_return QString();
}

QCoro::Task<QString> WindowsTunnelPlatform::crashLog() { co_return QString(); }

// Port 0 stands for no local proxy and is given as none.
std::optional<int> WindowsTunnelPlatform::localProxyPort() const {
  if (m_quickPort >= 1) return m_quickPort;
  return std::nullopt;
}

QString WindowsTunnelPlatform::findProxy(const QUrl& address) const {
  if (m_quickPort <= 0) return QStringLiteral("DIRECT");
  QString host = address.host().toLower();
  // An IPv6 host may come in brackets: "[::1]" has 5 characters, and the 3 from position 1 are
  // "::1", the form compared below.
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  if (host == u"localhost" || host.startsWith(u"127.") || host == u"::1") return QStringLiteral("DIRECT");
  return QStringLiteral("PROXY 127.0.0.1:") + QString::number(m_quickPort);
}

QCoro::Task<void> WindowsTunnelPlatform::saveRestoreConfig(std::optional<QByteArray>) { co_return; }

QCoro::Task<void> WindowsTunnelPlatform::saveRestoreMode(RoutingMode) { co_return; }

// Like the two calls after it, this passes the kernel wrapper's exceptions on unchanged, whereas
// startSharedUrlTest turns them into a VantorFailure.
QCoro::Task<QString> WindowsTunnelPlatform::parseSubscription(QString text) {
  co_return co_await cli().parseSubscription(std::move(text));
}

QCoro::Task<QString> WindowsTunnelPlatform::importConfigWithWarnings(QString text) {
  co_return co_await cli().importConfigWithWarnings(std::move(text));
}

QCoro::Task<QString> WindowsTunnelPlatform::ntpProbe(QString servers, std::chrono::milliseconds timeout) {
  co_return co_await cli().ntpProbe(std::move(servers), timeout);
}

// Removes members of the top level only; {"secret":"x","mode":"rule"} becomes {"mode":"rule"}. The
// text is written anew just when something was removed, which keeps the order of members but not
// the spacing. It is static and reads no platform state, so it can run on a worker.
QByteArray WindowsTunnelPlatform::withoutControlMembers(const QByteArray& config) {
  std::optional<nlohmann::ordered_json> document = readJson(config);
  if (!document || !document->is_object()) return config;
  bool changed = false;
  for (const char* member : {"external_controller", "secret", "tun", "listen"}) {
    // The erase stands left of the || so that it runs for every member. The other way round, the
    // first hit would skip the rest and leave them in the text.
    changed = document->erase(member) > 0 || changed;
  }
  if (!changed) return config;
  return QByteArray::fromStdString(document->dump());
}

// Preconnect and connected tests share one slot, and the newest start wins. Each start takes a
// number and compares it after its waits: if start 1 is still waiting when start 2 comes, it sees
// 2, gives up and throws cancelled. A cancel raises the number too, which stops a start that has
// no run in the slot yet.
QCoro::Task<std::shared_ptr<CoreUrlTestRun>> WindowsTunnelPlatform::startSharedUrlTest(QByteArray config,
                                                                                       std::optional<qint64> offset) {
  const quint64 generation = ++m_sharedGeneration;
  // The slot is emptied before the wait, so a start arriving meanwhile does not cancel the same
  // run again.
  co_await cancelRun(std::exchange(m_sharedRun, nullptr));
  // The kernel wrapper was given the cache folder, which may not exist yet.
  co_await directories();
  if (m_sharedGeneration != generation) throw VantorFailure(FailureCode::cancelled, QString());
  std::shared_ptr<CoreUrlTestRun> run;
  try {
    run = co_await cli().startUrlTest(std::move(config), offset);
  } catch (const CoreCliException& e) {
    if (e.missingCore()) {
      throw VantorFailure(FailureCode::coreMissing, QString(), QStringLiteral("urltest spawn: ") + e.message());
    }
    throw VantorFailure(FailureCode::platformCallFailed, kUrlTestNotStarted, QStringLiteral("urltest spawn: ") + e.message());
  }
  // Overtaken while the kernel was starting. This run is in no slot, so nothing else could cancel
  // it and it has to be ended here.
  if (m_sharedGeneration != generation) {
    co_await run->cancel();
    throw VantorFailure(FailureCode::cancelled, QString());
  }
  m_sharedRun = run;
  co_return run;
}

// The configuration is remembered before the start, so later connected tests can fall back on it
// even if this start fails. The run gets the request's own offset, while startConnectedUrlTest
// passes the remembered one.
QCoro::Task<void> WindowsTunnelPlatform::startPreconnectUrlTest(PreconnectUrlTestRequest request) {
  m_preconnectConfig = request.config;
  if (request.clockOffsetMs) m_clockOffsetMs = request.clockOffsetMs;
  co_await startSharedUrlTest(request.config, request.clockOffsetMs);
}

namespace {

// A poll's table: the last one with the nodes reported since added.
struct PolledTableJob {
  QMap<QString, int> base;
  QList<std::pair<QString, int>> added;
};

// QMap shares its data until it is changed, so the real copy of the old table is made by the first
// insert, on the worker. A tag that comes again takes the later value.
QMap<QString, int> polledTable(const PolledTableJob& job) {
  QMap<QString, int> table = job.base;
  for (const auto& [tag, ms] : job.added) table.insert(tag, ms);
  return table;
}

// Turns a number of nodes into the size given to runHeavy: 1,000 nodes count as 128,000.
constexpr qint64 kPolledWorkPerNode = 128;

}  // namespace

// Builds a poll's answer from the table kept at the last poll. `polled` points into the platform,
// so after the wait it may be touched only once the alive flag has been tested.
QCoro::Task<PreconnectUrlTestProgress> WindowsTunnelPlatform::progressOf(std::shared_ptr<CoreUrlTestRun> run,
                                                                         PolledResults* polled) {
  if (!run) co_return PreconnectUrlTestProgress{};
  // Read in the same step as the results, before the wait. A run that ends during the wait is
  // therefore reported as done by the next poll, together with its last nodes.
  const bool done = run->sawDoneLine() || run->finished();
  // Polled every 180 ms over as many as 10,000 nodes: only what came since the last poll is added.
  qsizetype from = 0;
  qsizetype reported = 0;
  quint64 revision = 0;
  QList<std::pair<QString, int>> added;
  {
    // The block ends this share of the run's values before the wait below.
    const NodeValues<int> now = run->results();
    // The kept table can be extended only for the same run, and only if its revision grew by as
    // much as its size. From revision 5 and size 5 to 8 and 8, three entries are new. To 8 and 7,
    // some change added no entry, so all 7 are read again.
    const bool appended =
        polled->run.lock() == run && now.revision() - polled->revision == quint64(now.size() - polled->size);
    if (appended && now.size() == polled->size) co_return PreconnectUrlTestProgress{polled->results, done};
    from = appended ? polled->size : 0;
    // A copy of its own: a share would make the run copy all its values at its next line.
    added = QList<std::pair<QString, int>>(now.entries().cbegin() + from, now.entries().cend());
    revision = now.revision();
    reported = now.size();
  }
  // The caller keeps the last table, so adding to it means copying it: thousands
  // of nodes, made on a worker.
  PolledTableJob job{from > 0 ? polled->results : QMap<QString, int>{}, std::move(added)};
  const qint64 size = (job.base.size() + job.added.size()) * kPolledWorkPerNode;
  const std::shared_ptr<bool> alive = m_alive;
  // Together with the revision this marks the state the new table is built on, for the comparison
  // after the wait.
  const std::weak_ptr<CoreUrlTestRun> base = polled->run;
  const quint64 baseRevision = polled->revision;
  QCoro::Task<QMap<QString, int>> making = runHeavy(&polledTable, std::move(job), size);
  QMap<QString, int> table = co_await std::move(making);
  // A poll that overtook this one while it waited has kept a later table.
  if (*alive && polled->run.lock() == base.lock() && polled->revision == baseRevision) {
    // The four fields describe one moment and must change together, because the next poll
    // subtracts its numbers from them.
    polled->run = run;
    polled->revision = revision;
    polled->size = reported;
    polled->results = table;
  }
  co_return PreconnectUrlTestProgress{std::move(table), done};
}

QCoro::Task<PreconnectUrlTestProgress> WindowsTunnelPlatform::pollPreconnectUrlTest() {
  // Named first: g++ 12 may destroy a temporary built inside co_await twice.
  QCoro::Task<PreconnectUrlTestProgress> polling = progressOf(m_sharedRun, &m_sharedPolled);
  co_return co_await std::move(polling);
}

QCoro::Task<void> WindowsTunnelPlatform::cancelPreconnectUrlTest() {
  // Stops a start that is still under way, which has not put its run in the slot yet.
  ++m_sharedGeneration;
  // The run stays in the slot, so a later poll reports it as done.
  co_await cancelRun(m_sharedRun);
}

// The connected test runs in the shared slot, so the same cancel reaches it.
QCoro::Task<void> WindowsTunnelPlatform::cancelConnectedUrlTest() { co_await cancelPreconnectUrlTest(); }

QCoro::Task<QMap<QString, QString>> WindowsTunnelPlatform::preconnectUrlTestReasons() {
  if (!m_sharedRun) co_return QMap<QString, QString>{};
  // A reason for each of thousands of nodes is put in order on a worker, from a copy that shares them.
  NodeValues<QString> reasons = m_sharedRun->reasons();
  qint64 size = 0;
  // The size is in bytes: a tag of 4 characters with a reason of 6 counts as 10 times 2, that is
  // 20.
  for (const auto& [tag, reason] : reasons) size += (tag.size() + reason.size()) * qint64(sizeof(QChar));
  const auto ordered = [](const NodeValues<QString>& given) {
    QMap<QString, QString> out;
    for (const auto& [tag, reason] : given) out.insert(tag, reason);
    return out;
  };
  QCoro::Task<QMap<QString, QString>> making = runHeavy(ordered, std::move(reasons), size);
  co_return co_await std::move(making);
}

QCoro::Task<QString> WindowsTunnelPlatform::preconnectUrlTestSetup() {
  if (!m_sharedRun) co_return kFilesKernelName + QStringLiteral(" subprocess -urltest (not started)");
  co_return m_sharedRun->setup();
}

// Chooses the running configuration first, then the one of the last preconnect test, then the
// request's own. With a tunnel's configuration active, the request's is thus ignored.
QCoro::Task<void> WindowsTunnelPlatform::startConnectedUrlTest(PreconnectUrlTestRequest request) {
  // The running configuration carries the controller and its secret, which a URL test must never see.
  const std::shared_ptr<bool> alive = m_alive;
  QByteArray config;
  if (m_activeConfig) {
    config = co_await urlTestCopyOf(*m_activeConfig);
  } else {
    config = m_preconnectConfig.value_or(request.config);
  }
  if (!*alive) co_return;
  if (config.isEmpty()) {
    throw VantorFailure(FailureCode::platformCallFailed, kUrlTestNotStarted, QStringLiteral("connected urltest: no config"));
  }
  if (request.clockOffsetMs) m_clockOffsetMs = request.clockOffsetMs;
  // Cleared before the start, so that if it fails, a poll gives empty progress and not the results
  // of the run before.
  m_connectedRun = nullptr;
  m_connectedRun = co_await startSharedUrlTest(std::move(config), m_clockOffsetMs);
}

QCoro::Task<PreconnectUrlTestProgress> WindowsTunnelPlatform::pollConnectedUrlTest() {
  // Named first: g++ 12 may destroy a temporary built inside co_await twice.
  QCoro::Task<PreconnectUrlTestProgress> polling = progressOf(m_connectedRun, &m_connectedPolled);
  co_return co_await std::move(polling);
}

// Runs a whole test and gives its results in one answer; without a configuration, or when the
// start fails, the map is empty. It uses the shared slot and so ends a test running there, but it
// does not set m_connectedRun.
QCoro::Task<QMap<QString, int>> WindowsTunnelPlatform::connectedUrlTestAll() {
  const std::shared_ptr<bool> alive = m_alive;
  std::optional<QByteArray> config = m_preconnectConfig;
  if (m_activeConfig) config = co_await urlTestCopyOf(*m_activeConfig);
  if (!*alive || !config || config->isEmpty()) co_return QMap<QString, int>{};
  std::shared_ptr<CoreUrlTestRun> run;
  try {
    run = co_await startSharedUrlTest(std::move(*config), m_clockOffsetMs);
  } catch (const std::exception&) {
    co_return QMap<QString, int>{};
  }
  // The local pointer keeps the run and its results readable even if a newer start takes the slot
  // meanwhile.
  co_await run->whenFinished();
  co_return resultMapOf(*run);
}

// Tests one node in a slot of its own, so a running shared test goes on. A newer call or a cancel
// raises the number, and an older call then gives none at its next check. Failures to prepare or
// start also give none.
QCoro::Task<std::optional<int>> WindowsTunnelPlatform::connectedUrlTestOne(QString tag) {
  const quint64 generation = ++m_singleGeneration;
  const std::shared_ptr<bool> alive = m_alive;
  const std::optional<QByteArray> config = m_activeConfig ? m_activeConfig : m_preconnectConfig;
  if (!config) co_return std::nullopt;
  std::optional<QByteArray> single = co_await singleLineUrlTestConfigAsync(*config, tag);
  if (!*alive || !single || m_singleGeneration != generation) co_return std::nullopt;
  // The one-node text is small: the controller members come off it cheaply.
  single = withoutControlMembers(*single);
  co_await cancelRun(std::exchange(m_singleRun, nullptr));
  try {
    co_await directories();
  } catch (const VantorFailure&) {
    co_return std::nullopt;
  }
  if (m_singleGeneration != generation) co_return std::nullopt;
  std::shared_ptr<CoreUrlTestRun> run;
  try {
    run = co_await cli().startUrlTest(*single, m_clockOffsetMs);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // The run came too late to enter the slot, so it is cancelled here, where the last pointer to it
  // is held.
  if (m_singleGeneration != generation) {
    co_await run->cancel();
    co_return std::nullopt;
  }
  m_singleRun = run;
  co_await run->whenFinished();
  if (!*alive) co_return std::nullopt;
  // Emptied only if it still holds this run; a newer call may have put its own there, which must
  // stay cancellable.
  if (m_singleRun == run) m_singleRun = nullptr;
  co_return run->results().value(tag);
}

// Raises the number for a call that has not started its run yet, and takes out and cancels one
// that has. Unlike the shared cancel, this leaves the slot empty.
QCoro::Task<void> WindowsTunnelPlatform::cancelConnectedUrlTestOne() {
  ++m_singleGeneration;
  co_await cancelRun(std::exchange(m_singleRun, nullptr));
}

QCoro::Task<RetestOneReply> WindowsTunnelPlatform::retestOne(RetestOneRequest request) {
  if (request.clockOffsetMs) m_clockOffsetMs = request.clockOffsetMs;
  // Made once and kept for later retests. It is built on the object cli() returns, so m_cli must
  // outlive it; the order of the two fields in the class sees to that, as members are destroyed in
  // reverse.
  if (!m_retest) m_retest = std::make_unique<DesktopRetestOne>(cli(), m_clock, std::chrono::seconds(50));
  co_return co_await m_retest->run(std::move(request));
}

QCoro::Task<void> WindowsTunnelPlatform::cancelRetestOne() {
  if (m_retest) co_await m_retest->cancel();
}

}  // namespace vantor
