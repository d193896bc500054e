#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <functional>
#include <memory>
#include <optional>

#include "core/net/http_client.h"

namespace vantor {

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
  using SystemRoots = std::function<QList<QSslCertificate>()>;
  static constexpr const char* kBundleResource = ":/assets/tls/public-roots.pem";

  // No bundle: the built-in one, read by the worker that builds the context.
  explicit WindowsTlsTrust(std::optional<QByteArray> bundle = std::nullopt,
                           SystemRoots systemRoots = &WindowsTlsTrust::systemRoots);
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
  // The certificates of the blocks that parse, each once, in order.
  static QList<QSslCertificate> bundleCertificates(const QByteArray& bundle);
  // The same, leaving out the certificates of `present`; the blocks that
  // encode one of them are never parsed.
  static QList<QSslCertificate> bundleCertificates(const QByteArray& bundle, const QList<QSslCertificate>& present);
  // The roots of the system's certificate folders (the files Qt reads for its
  // system roots), each distinct certificate once.
  static QList<QSslCertificate> systemRoots();

 private:
  std::optional<QByteArray> m_bundle;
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
  explicit StrictTls(HttpClient::ProxySelector proxy = {}, std::optional<QByteArray> bundle = std::nullopt);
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
  QFuture<QSslConfiguration> m_building;
  std::optional<QSslConfiguration> m_context;
  int m_builds = 0;
};

}  // namespace vantor
