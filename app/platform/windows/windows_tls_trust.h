#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

#include "core/net/http_client.h"

namespace vantor {

// Certificates already read, by the digest of their encoding. The process-wide
// trust and the strict one share most of their roots: with one of these given
// to both, whichever is built second reads only the roots the first did not.
// Reads are made one at a time (the second build waits for the first), as
// reading on several threads at once was slower than on one. Any thread.
class ParsedCertificates final {
 public:
  // The one the process's trusts share unless given another.
  static std::shared_ptr<ParsedCertificates> shared();
  // The certificate those bytes hold, null when they hold none; read once.
  QSslCertificate read(const QByteArray& der);
  // Held while one build reads its certificates.
  QMutex& readingLock() { return m_reading; }

 private:
  QMutex m_reading;
  QMutex m_held;
  QHash<QByteArray, QSslCertificate> m_byDigest;
};

// The process-wide TLS trust: the operating system's roots plus the built-in
// bundle of public roots. Once installed, every client made through
// HttpClient::create uses it, unless its maker brings its own trust. The
// context is built on first use, once; when it cannot be built at all,
// clients fall back to Qt's default trust. The context is built on a worker
// when a client first needs it (nothing TLS is loaded before); clients made
// meanwhile wait for it without holding the loop. Event-loop thread only; it
// must outlive the clients it makes and stay installed while it lives.
class WindowsTlsTrust final {
 public:
  // None: the system's roots (systemRoots), read through this trust's cache.
  using SystemRoots = std::function<QList<QSslCertificate>()>;
  static constexpr const char* kBundleResource = ":/assets/tls/public-roots.pem";

  // No bundle: the built-in one, read by the worker that builds the context.
  explicit WindowsTlsTrust(std::optional<QByteArray> bundle = std::nullopt, SystemRoots systemRoots = {},
                           std::shared_ptr<ParsedCertificates> parsed = ParsedCertificates::shared());
  ~WindowsTlsTrust();
  WindowsTlsTrust(const WindowsTlsTrust&) = delete;
  WindowsTlsTrust& operator=(const WindowsTlsTrust&) = delete;

  // Makes this the creator of every HttpClient::create.
  void install();
  // Starts building the context on a worker, once.
  void prepare();
  // With `tls` given the client uses it unchanged; otherwise this trust.
  std::unique_ptr<HttpClient> createHttpClient(std::optional<QSslConfiguration> tls);
  // None when building failed; builds it first if need be, and waits for it.
  std::optional<QSslConfiguration> context();
  int buildCount() const { return m_builds; }

  static QByteArray builtInBundle();
  // The PEM blocks of a bundle text, in order.
  static QList<QByteArray> pemBlocks(const QByteArray& bundle);
  // The certificates of the blocks that parse, each once, in order; those
  // `parsed` holds are not read again.
  static QList<QSslCertificate> bundleCertificates(const QByteArray& bundle, ParsedCertificates* parsed = nullptr);
  // The same, leaving out the certificates of `present`; the blocks that
  // encode one of them are never parsed.
  static QList<QSslCertificate> bundleCertificates(const QByteArray& bundle, const QList<QSslCertificate>& present,
                                                   ParsedCertificates* parsed = nullptr);
  // The roots of the system's certificate folders (the files Qt reads for its
  // system roots), each distinct certificate once.
  static QList<QSslCertificate> systemRoots(ParsedCertificates* parsed = nullptr);

 private:
  std::optional<QByteArray> m_bundle;
  std::shared_ptr<ParsedCertificates> m_parsed;
  SystemRoots m_systemRoots;
  QFuture<std::optional<QSslConfiguration>> m_building;
  QFuture<QSslConfiguration> m_ready;  // what the clients made meanwhile wait for
  std::optional<QSslConfiguration> m_context;
  bool m_built = false;
  bool m_installed = false;
  int m_builds = 0;
};

// Clients for update traffic: they trust the built-in bundle only and never
// proceed on a certificate that did not verify. The strict context is built
// on a worker for the first client, which waits for it without holding the
// loop. Event-loop thread only.
class StrictTls final {
 public:
  // No bundle: the built-in one, read by the worker that builds the context.
  explicit StrictTls(HttpClient::ProxySelector proxy = {}, std::optional<QByteArray> bundle = std::nullopt,
                     std::shared_ptr<ParsedCertificates> parsed = ParsedCertificates::shared());
  ~StrictTls();
  StrictTls(const StrictTls&) = delete;
  StrictTls& operator=(const StrictTls&) = delete;

  // A client with the strict trust, never the process-wide one.
  std::unique_ptr<HttpClient> newHttpClient();
  // newHttpClient as a factory value bound to this object.
  std::function<std::unique_ptr<HttpClient>()> factory();
  int buildCount() const { return m_builds; }

 private:
  std::unique_ptr<HttpClient> makeClient();

  HttpClient::ProxySelector m_proxy;
  std::optional<QByteArray> m_bundle;
  std::shared_ptr<ParsedCertificates> m_parsed;
  QFuture<QSslConfiguration> m_building;
  std::optional<QSslConfiguration> m_context;
  int m_builds = 0;
};

}  // namespace vantor
