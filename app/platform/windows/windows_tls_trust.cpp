#include "platform/windows/windows_tls_trust.h"

#include <QFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

namespace vantor {

namespace {

QSslConfiguration contextWith(const QList<QSslCertificate>& roots) {
  QSslConfiguration context = QSslConfiguration::defaultConfiguration();
  // An explicit list also stops Qt from loading system roots on demand.
  context.setCaCertificates(roots);
  return context;
}

std::optional<QSslConfiguration> buildSystemAndBundle(const WindowsTlsTrust::SystemRoots& systemRoots,
                                                      const QByteArray& bundle) {
  try {
    QList<QSslCertificate> roots = systemRoots();
    QSet<QSslCertificate> present(roots.begin(), roots.end());
    for (const QSslCertificate& certificate : WindowsTlsTrust::bundleCertificates(bundle)) {
      if (!present.contains(certificate)) roots.append(certificate);
    }
    return contextWith(roots);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

WindowsTlsTrust::WindowsTlsTrust(QByteArray bundle, SystemRoots systemRoots)
    : m_bundle(std::move(bundle)), m_systemRoots(std::move(systemRoots)) {}

WindowsTlsTrust::~WindowsTlsTrust() {
  if (m_installed) HttpClient::installCreator(nullptr);
  m_building.waitForFinished();  // the worker reads this object's bundle and roots function
}

QByteArray WindowsTlsTrust::builtInBundle() {
  QFile file(QString::fromLatin1(kBundleResource));
  QByteArray bundle = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
#ifdef VANTOR_UPDATE_TEST_SETTINGS
  // A test's private root, for its loopback servers.
  if (qEnvironmentVariableIsSet("VANTOR_TEST_CA_FILE")) {
    QFile extra(qEnvironmentVariable("VANTOR_TEST_CA_FILE"));
    if (extra.open(QIODevice::ReadOnly)) bundle += '\n' + extra.readAll();
  }
#endif
  return bundle;
}

QList<QByteArray> WindowsTlsTrust::pemBlocks(const QByteArray& bundle) {
  static const QByteArray begin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
  static const QByteArray end = QByteArrayLiteral("-----END CERTIFICATE-----");
  QList<QByteArray> out;
  qsizetype from = 0;
  while (true) {
    const qsizetype start = bundle.indexOf(begin, from);
    if (start < 0) break;
    const qsizetype stop = bundle.indexOf(end, start + begin.size());
    if (stop < 0) break;
    out.append(bundle.mid(start, stop + end.size() - start));
    from = stop + end.size();
  }
  return out;
}

QList<QSslCertificate> WindowsTlsTrust::bundleCertificates(const QByteArray& bundle) {
  QList<QSslCertificate> out;
  QSet<QSslCertificate> seen;
  for (const QByteArray& pem : pemBlocks(bundle)) {
    const QList<QSslCertificate> parsed = QSslCertificate::fromData(pem, QSsl::Pem);
    // A block the TLS library rejects, or one already present, is skipped.
    if (parsed.size() != 1 || parsed.front().isNull() || seen.contains(parsed.front())) continue;
    seen.insert(parsed.front());
    out.append(parsed.front());
  }
  return out;
}

void WindowsTlsTrust::install() {
  m_installed = true;
  HttpClient::installCreator([this](std::optional<QSslConfiguration> tls) { return createHttpClient(std::move(tls)); });
  prepare();
}

void WindowsTlsTrust::prepare() {
  if (m_builds > 0) return;
  ++m_builds;
  m_building = QtConcurrent::run(&buildSystemAndBundle, m_systemRoots, m_bundle);
}

std::optional<QSslConfiguration> WindowsTlsTrust::context() {
  if (m_built) return m_context;
  prepare();
  // Usually finished long before the first client; otherwise the rest is waited for.
  m_context = m_building.result();
  m_built = true;
  m_building = {};
  return m_context;
}

std::unique_ptr<HttpClient> WindowsTlsTrust::createHttpClient(std::optional<QSslConfiguration> tls) {
  if (tls) return std::make_unique<HttpClient>(std::move(*tls));
  const std::optional<QSslConfiguration> own = context();
  return std::make_unique<HttpClient>(own ? *own : QSslConfiguration::defaultConfiguration());
}

StrictTls::StrictTls(HttpClient::ProxySelector proxy, QByteArray bundle) : m_proxy(std::move(proxy)) {
  ++m_builds;
  m_building = QtConcurrent::run(
      [](const QByteArray& pem) { return contextWith(WindowsTlsTrust::bundleCertificates(pem)); }, std::move(bundle));
}

StrictTls::~StrictTls() { m_building.waitForFinished(); }

const QSslConfiguration& StrictTls::context() {
  if (!m_context) {
    m_context = m_building.result();
    m_building = {};
  }
  return *m_context;
}

std::unique_ptr<HttpClient> StrictTls::newHttpClient() {
  std::unique_ptr<HttpClient> client = HttpClient::create(context());
  if (m_proxy) client->setProxySelector(m_proxy);
  client->setBadCertificateHandler([](const QList<QSslError>&, const QString&, quint16) { return false; });
  return client;
}

std::function<std::unique_ptr<HttpClient>()> StrictTls::factory() {
  return [this] { return newHttpClient(); };
}

}  // namespace vantor
