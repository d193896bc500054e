#include "platform/windows/windows_tls_trust.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMutexLocker>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/async/worker_future.h"

namespace vantor {

namespace {

const QByteArray kPemBegin = QByteArrayLiteral("-----BEGIN CERTIFICATE-----");
const QByteArray kPemEnd = QByteArrayLiteral("-----END CERTIFICATE-----");

// The certificate bytes a PEM block (its markers included) encodes.
QByteArray derOf(const QByteArray& block) {
  const qsizetype length = block.size() - kPemBegin.size() - kPemEnd.size();
  if (length <= 0) return {};
  return QByteArray::fromBase64(QByteArray::fromRawData(block.constData() + kPemBegin.size(), length));
}

// The blocks' certificate bytes, each once, leaving out those `seen` holds.
QList<QByteArray> unseenDer(const QList<QByteArray>& blocks, const QSet<QByteArray>& seen) {
  QList<QByteArray> out;
  QSet<QByteArray> queued;
  // A folder's bundle repeats its files' blocks word for word: each text is decoded once.
  QSet<QByteArray> decoded;
  for (const QByteArray& block : blocks) {
    if (decoded.contains(block)) continue;
    decoded.insert(block);
    QByteArray der = derOf(block);
    if (der.isEmpty() || seen.contains(der) || queued.contains(der)) continue;
    queued.insert(der);
    out.append(std::move(der));
  }
  return out;
}

// The certificates those bytes hold, in order, leaving out the ones that do
// not parse and any whose encoding `seen` already holds (which then gains
// theirs). They are read on one thread: the TLS library takes shared locks
// many times per certificate, and on several threads at once the contention
// on those locks made the whole read slower than one thread alone.
QList<QSslCertificate> parseDistinct(const QList<QByteArray>& ders, QSet<QByteArray>& seen,
                                     ParsedCertificates* parsed) {
  std::optional<QMutexLocker<QMutex>> reading;
  if (parsed) reading.emplace(&parsed->readingLock());
  QList<QSslCertificate> out;
  out.reserve(ders.size());
  for (const QByteArray& bytes : ders) {
    const QSslCertificate certificate = parsed ? parsed->read(bytes) : QSslCertificate(bytes, QSsl::Der);
    if (certificate.isNull()) continue;
    // Bytes after a certificate are ignored when reading it: compare what was read.
    const QByteArray der = certificate.toDer();
    if (seen.contains(der)) continue;
    seen.insert(der);
    out.append(certificate);
  }
  return out;
}

QSslConfiguration contextWith(const QList<QSslCertificate>& roots) {
  QSslConfiguration context = QSslConfiguration::defaultConfiguration();
  // An explicit list also stops Qt from loading system roots on demand.
  context.setCaCertificates(roots);
  return context;
}

// The bundle given, or the built-in one: a resource of some hundred kilobytes,
// read only when a context is built.
QByteArray bundleOr(const std::optional<QByteArray>& given) {
  return given ? *given : WindowsTlsTrust::builtInBundle();
}

std::optional<QSslConfiguration> buildSystemAndBundle(const WindowsTlsTrust::SystemRoots& systemRoots,
                                                      const std::optional<QByteArray>& given,
                                                      const std::shared_ptr<ParsedCertificates>& parsed) {
  try {
    const QByteArray bundle = bundleOr(given);
    QList<QSslCertificate> roots = systemRoots ? systemRoots() : WindowsTlsTrust::systemRoots(parsed.get());
    // Most of the bundle is among the system's roots: those blocks are never read.
    roots += WindowsTlsTrust::bundleCertificates(bundle, roots, parsed.get());
    return contextWith(roots);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<ParsedCertificates> ParsedCertificates::shared() {
  static const auto process = std::make_shared<ParsedCertificates>();
  return process;
}

QSslCertificate ParsedCertificates::read(const QByteArray& der) {
  const QByteArray digest = QCryptographicHash::hash(der, QCryptographicHash::Sha256);
  {
    const QMutexLocker held(&m_held);
    const auto known = m_byDigest.constFind(digest);
    if (known != m_byDigest.constEnd()) return *known;
  }
  QSslCertificate certificate(der, QSsl::Der);
  const QMutexLocker held(&m_held);
  m_byDigest.insert(digest, certificate);
  return certificate;
}

WindowsTlsTrust::WindowsTlsTrust(std::optional<QByteArray> bundle, SystemRoots systemRoots,
                                 std::shared_ptr<ParsedCertificates> parsed)
    : m_bundle(std::move(bundle)), m_parsed(std::move(parsed)), m_systemRoots(std::move(systemRoots)) {}

WindowsTlsTrust::~WindowsTlsTrust() {
  if (m_installed) HttpClient::installCreator(nullptr);
  m_building.waitForFinished();  // the worker reads this object's bundle and roots function
  m_ready.waitForFinished();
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
  const QByteArray& begin = kPemBegin;
  const QByteArray& end = kPemEnd;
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

QList<QSslCertificate> WindowsTlsTrust::bundleCertificates(const QByteArray& bundle, ParsedCertificates* parsed) {
  return bundleCertificates(bundle, {}, parsed);
}

QList<QSslCertificate> WindowsTlsTrust::bundleCertificates(const QByteArray& bundle,
                                                           const QList<QSslCertificate>& present,
                                                           ParsedCertificates* parsed) {
  QSet<QByteArray> seen;
  seen.reserve(present.size());
  for (const QSslCertificate& certificate : present) seen.insert(certificate.toDer());
  // A block the TLS library rejects, or one already present, is skipped.
  return parseDistinct(unseenDer(pemBlocks(bundle), seen), seen, parsed);
}

QList<QSslCertificate> WindowsTlsTrust::systemRoots(ParsedCertificates* parsed) {
  // The folders and names Qt reads its system roots from; a file reached
  // through several links is read once.
  static const char* const kFolders[] = {"/etc/ssl/certs/",      "/usr/lib/ssl/certs/", "/usr/share/ssl/",
                                         "/usr/local/ssl/",      "/var/ssl/certs/",     "/usr/local/ssl/certs/",
                                         "/etc/openssl/certs/", "/opt/openssl/certs/", "/etc/ssl/"};
  // A file is known by its device and inode, which one stat gives through any links.
  QSet<QPair<quint64, quint64>> files;
  QStringList ordered;
  for (const char* folder : kFolders) {
    // The names alone, without a stat for each entry: only the certificates' files get one.
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(folder)) {
      while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const QByteArray lower = name.toLower();  // Qt's filters ignore case
        if (!name.startsWith('.') && (lower.endsWith(".pem") || lower.endsWith(".crt"))) names.append(name);
      }
      ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
      const QByteArray path = folder + name;
      struct stat file {};
      if (::stat(path.constData(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
      const QPair<quint64, quint64> identity(quint64(file.st_dev), quint64(file.st_ino));
      if (files.contains(identity)) continue;
      files.insert(identity);
      ordered.append(QFile::decodeName(path));
    }
  }
  // The same certificate is usually both in its own file and in the folder's bundle.
  QList<QByteArray> blocks;
  for (const QString& path : ordered) {
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) blocks += pemBlocks(file.readAll());
  }
  QSet<QByteArray> seen;
  return parseDistinct(unseenDer(blocks, seen), seen, parsed);
}

void WindowsTlsTrust::install() {
  m_installed = true;
  HttpClient::installCreator([this](std::optional<QSslConfiguration> tls) { return createHttpClient(std::move(tls)); });
}

void WindowsTlsTrust::prepare() {
  if (m_builds > 0) return;
  ++m_builds;
  m_building = runOnWorker([roots = m_systemRoots, bundle = m_bundle, parsed = m_parsed] {
    return buildSystemAndBundle(roots, bundle, parsed);
  });
  // One continuation for every client that comes while it is being built.
  m_ready = m_building.then([](const std::optional<QSslConfiguration>& own) {
    return own ? *own : QSslConfiguration::defaultConfiguration();
  });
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
  prepare();
  if (!m_built && !m_building.isFinished()) return std::make_unique<HttpClient>(m_ready);
  const std::optional<QSslConfiguration> own = context();
  return std::make_unique<HttpClient>(own ? *own : QSslConfiguration::defaultConfiguration());
}

StrictTls::StrictTls(HttpClient::ProxySelector proxy, std::optional<QByteArray> bundle,
                     std::shared_ptr<ParsedCertificates> parsed)
    : m_proxy(std::move(proxy)), m_bundle(std::move(bundle)), m_parsed(std::move(parsed)) {}

StrictTls::~StrictTls() { m_building.waitForFinished(); }

std::unique_ptr<HttpClient> StrictTls::makeClient() {
  if (m_context) return std::make_unique<HttpClient>(*m_context);
  if (m_builds == 0) {
    ++m_builds;
    m_building = runOnWorker([given = m_bundle, parsed = m_parsed] {
      try {
        return contextWith(WindowsTlsTrust::bundleCertificates(bundleOr(given), parsed.get()));
      } catch (...) {
        // No root at all: every chain fails, as a strict client must then.
        return contextWith({});
      }
    });
  }
  if (!m_building.isFinished()) return std::make_unique<HttpClient>(m_building);
  m_context = m_building.result();
  m_building = {};
  return std::make_unique<HttpClient>(*m_context);
}

std::unique_ptr<HttpClient> StrictTls::newHttpClient() {
  std::unique_ptr<HttpClient> client = makeClient();
  if (m_proxy) client->setProxySelector(m_proxy);
  client->setBadCertificateHandler([](const QList<QSslError>&, const QString&, quint16) { return false; });
  return client;
}

std::function<std::unique_ptr<HttpClient>()> StrictTls::factory() {
  return [this] { return newHttpClient(); };
}

}  // namespace vantor
