#include "platform/windows/windows_tls_trust.h"

#include <QFile>
#include <QRegularExpression>

namespace vantor {

namespace {

QSslConfiguration contextWith(const QList<QSslCertificate>& roots) {
  QSslConfiguration context = QSslConfiguration::defaultConfiguration();
  // An explicit list also stops Qt from loading system roots on demand.
  context.setCaCertificates(roots);
  return context;
}

}  // namespace

WindowsTlsTrust::WindowsTlsTrust(QByteArray bundle, SystemRoots systemRoots)
    : m_bundle(std::move(bundle)), m_systemRoots(std::move(systemRoots)) {}

WindowsTlsTrust::~WindowsTlsTrust() {
  if (m_installed) HttpClient::installCreator(nullptr);
}

QByteArray WindowsTlsTrust::builtInBundle() {
  QFile file(QString::fromLatin1(kBundleResource));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QByteArray> WindowsTlsTrust::pemBlocks(const QByteArray& bundle) {
  static const QRegularExpression block(QStringLiteral("-----BEGIN CERTIFICATE-----[\\s\\S]*?-----END CERTIFICATE-----"));
  QList<QByteArray> out;
  auto it = block.globalMatch(QString::fromUtf8(bundle));
  while (it.hasNext()) out.append(it.next().captured(0).toUtf8());
  return out;
}

QList<QSslCertificate> WindowsTlsTrust::bundleCertificates(const QByteArray& bundle) {
  QList<QSslCertificate> out;
  for (const QByteArray& pem : pemBlocks(bundle)) {
    const QList<QSslCertificate> parsed = QSslCertificate::fromData(pem, QSsl::Pem);
    // A block the TLS library rejects, or one already present, is skipped.
    if (parsed.size() != 1 || parsed.front().isNull() || out.contains(parsed.front())) continue;
    out.append(parsed.front());
  }
  return out;
}

void WindowsTlsTrust::install() {
  m_installed = true;
  HttpClient::installCreator([this](std::optional<QSslConfiguration> tls) { return createHttpClient(std::move(tls)); });
}

std::optional<QSslConfiguration> WindowsTlsTrust::context() {
  if (m_context || m_failed) return m_context;
  ++m_builds;
  try {
    QList<QSslCertificate> roots = m_systemRoots();
    for (const QSslCertificate& certificate : bundleCertificates(m_bundle)) {
      if (!roots.contains(certificate)) roots.append(certificate);
    }
    m_context = contextWith(roots);
  } catch (...) {
    m_failed = true;
  }
  return m_context;
}

std::unique_ptr<HttpClient> WindowsTlsTrust::createHttpClient(std::optional<QSslConfiguration> tls) {
  if (tls) return std::make_unique<HttpClient>(std::move(*tls));
  const std::optional<QSslConfiguration> own = context();
  return std::make_unique<HttpClient>(own ? *own : QSslConfiguration::defaultConfiguration());
}

StrictTls::StrictTls(HttpClient::ProxySelector proxy, QByteArray bundle)
    : m_proxy(std::move(proxy)), m_bundle(std::move(bundle)) {}

const QSslConfiguration& StrictTls::context() {
  if (!m_context) {
    ++m_builds;
    m_context = contextWith(WindowsTlsTrust::bundleCertificates(m_bundle));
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
