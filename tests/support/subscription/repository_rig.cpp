/*
 * Wires the repository to a local panel and drives both sides from the test. Requests leave
 * through a client that resolves host names to loopback, reach the panel, and are answered from
 * the bodies registered by path, unless a hold is pending for that path. The constructor builds
 * the parts in the order they depend on each other and leaves the store and repository to
 * reopen(), which can replace those two later while the panel, keys, log, fetcher and parser live
 * on.
 */
#include "support/subscription/repository_rig.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

#include "core/model/app_info.h"
#include "support/net/test_certificates.h"
#include "support/run_task.h"

namespace vantor::test {
namespace {


bool anyRule(const UserRule&) { return true; }

}  // namespace

const QString& RepositoryRig::stateKeyName() {
  // Taken from the default settings, which reopen() leaves unchanged in this field, so the rig and
  // the store look under the same name.
  static const QString name = EncryptedFileStateStore::Settings{}.keyName;
  return name;
}

RepositoryRig::RepositoryRig(QString folder, std::optional<QByteArray> stateKey)
    : m_folder(std::move(folder)),
      m_platform(m_clock),
      // The trust is made once, as the program makes it once off the loop:
      // each request's client shares it.
      m_transport(m_clock, [tls = sharedTestAuthority().trustingConfiguration()] {
        auto client = std::make_unique<HttpClient>(tls);
        // Sends every host name to loopback, so a link can keep the panel's name, the one its
        // certificate is issued for, without any DNS entry.
        client->setHostResolver(
            [](const QString&) -> std::optional<QHostAddress> { return QHostAddress(QHostAddress::LocalHost); });
        return client;
      }) {
  QDir dir(m_folder);
  m_panel = std::make_unique<TestHttpServer>([this](const TestHttpRequest& r) { return answer(r); },
                                             sharedTestAuthority().issue({QString::fromLatin1(kPanelHost)}));
  m_platform.script.directories.setFallback(
      AppDirectories{dir.filePath(QStringLiteral("support")), dir.filePath(QStringLiteral("logs")),
                     dir.filePath(QStringLiteral("cache"))});
  m_log = std::make_unique<FileDiagnosticLog>(m_platform, m_clock);
  // Has to happen before reopen() builds the store that is given these keys.
  if (stateKey) m_keys.keys.insert(stateKeyName(), *stateKey);
  const AppInfo app{"1.2.0", "", "", "windows"};
  m_fetcher =
      std::make_unique<DefaultSubscriptionFetcher>(m_transport, app.userAgent(), app.legacyUserAgent(), *m_log, m_clock);
  m_parser = std::make_unique<DefaultSubscriptionParser>(m_platform, *m_log);
  reopen();
}

RepositoryRig::~RepositoryRig() {
  // The repository goes first, while the parts it was built on still exist. An exception from the
  // flush is swallowed because one leaving a destructor would end the program.
  m_repository.reset();
  try {
    runTask(m_log->flush());
  } catch (...) {
  }
}

void RepositoryRig::reopen(StateStore* store) {
  // The current repository may still use the store that is replaced below, so it is destroyed
  // first.
  m_repository.reset();
  EncryptedFileStateStore::Settings settings;
  settings.keyRetryDelays = {};
  m_store = std::make_unique<EncryptedFileStateStore>(QDir(m_folder).filePath(QStringLiteral("support")), m_keys, *m_log,
                                                      m_clock, &EncryptedFileStateStore::randomId, &anyRule, settings);
  m_repository = std::make_unique<DefaultSubscriptionRepository>(store ? *store : *m_store, *m_fetcher, *m_parser,
                                                                 *m_log, m_clock);
}

StateStore& RepositoryRig::store() { return *m_store; }

// Ports count up from 10000, so even equal names give different links: "A" and "B c" become
// node10000.example.com:10000#A and node10001.example.com:10001#B%20c.
QString RepositoryRig::shareLinks(const QStringList& names) {
  QString out;
  int port = 10000;
  for (const QString& name : names) {
    out += QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ@node%1.example.com:%2#").arg(port).arg(port) +
           QString::fromLatin1(QUrl::toPercentEncoding(name)) + u'\n';
    ++port;
  }
  return out;
}

void RepositoryRig::serve(const QString& path, const QString& body) { m_bodies.insert(path, body.toUtf8()); }

// Holds add up: two calls stall the next two requests for the path.
void RepositoryRig::holdNext(const QString& path) { ++m_holds[path]; }

void RepositoryRig::releaseHeld(const QString& path) {
  // The path selects only the body, read now rather than when the request came in; it does not
  // select a connection.
  m_panel->writeToOpen(TestHttpServer::response(200, {}, m_bodies.value(path)), true);
}

QString RepositoryRig::link(const QString& path) const {
  return QStringLiteral("https://%1:%2/%3?token=T0ken").arg(QString::fromLatin1(kPanelHost)).arg(m_panel->port()).arg(path);
}

int RepositoryRig::requestsFor(const QString& path) const {
  int n = 0;
  // The "?" ends the match, so "/list2?token=..." does not count for "list", and neither does a
  // request without a query.
  for (const TestHttpRequest& r : m_panel->requests()) n += r.target.startsWith("/" + path.toUtf8() + "?") ? 1 : 0;
  return n;
}

TestHttpReply RepositoryRig::answer(const TestHttpRequest& request) {
  const QByteArray target = request.target;
  // For "/list?token=T0ken" the "?" is at 5, so four characters from index 1 give "list".
  const QString path = QString::fromUtf8(target.mid(1, target.indexOf('?') - 1));
  // A reference into the hash, so the decrement below is kept. Holds come before the body lookup,
  // so a path with no body yet can stall too.
  if (int& holds = m_holds[path]; holds > 0) {
    --holds;
    return TestHttpReply{{}, false};
  }
  if (!m_bodies.contains(path)) return TestHttpReply{TestHttpServer::response(404, {}, "missing")};
  return TestHttpReply{TestHttpServer::response(200, {{"Subscription-Userinfo", "upload=1; download=2; total=1073741824"}},
                                                m_bodies.value(path))};
}

QString RepositoryRig::logText() {
  runTask(m_log->flush());
  QFile file(QDir(m_folder).filePath(QStringLiteral("logs/app.log")));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll());
}

std::optional<QByteArray> RepositoryRig::stateKey() const {
  const auto it = m_keys.keys.constFind(stateKeyName());
  if (it == m_keys.keys.cend()) return std::nullopt;
  return it.value();
}

}  // namespace vantor::test
