#pragma once

// Why our own HTTP/1.1 client on Qt's TLS sockets rather than
// QNetworkAccessManager:
// - Panels speak through their headers: a repeated header (several
//   Set-Cookie or usage lines) must arrive as separate entries in the order
//   sent, and every Location of a redirect chain must be seen and judged by
//   us. QNetworkReply folds repeated headers into one value and follows or
//   hides redirects on its own terms.
// - gzip is decoded only when we asked for it and as the bytes arrive, so a
//   size cap applies to the decoded body and a bad stream is our own error;
//   QNetworkAccessManager adds and strips Accept-Encoding by itself.
// - No HTTP/2: one request, one connection, one ordered header list, the
//   same on every platform; QNetworkAccessManager may negotiate HTTP/2 via
//   ALPN, where header order and case are not ours to keep.

#include <QByteArray>
#include <QFuture>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/net/transport_error.h"

namespace vantor {

// A minimal HTTP/1.1 client for one request at a time over its own
// connection (closed after each response: no keep-alive, no pooling). It
// speaks plain HTTP and TLS through Qt's TLS backend, tunnels TLS through an
// HTTP proxy with CONNECT (plain HTTP goes to the proxy in absolute form),
// decodes chunked and gzip bodies as they arrive, and never follows redirects
// or adds a User-Agent. Response headers come back as received, one entry per
// header line. Event-loop thread only; the connection itself runs on the
// network thread, and its callbacks come back on the loop thread in order.
class HttpClient final : public QObject {
 public:
  // "DIRECT", or "PROXY host:port" (later "; …" alternatives are ignored).
  using ProxySelector = std::function<QString(const QUrl& url)>;
  // Maps a host name to the address to connect to, or none for an unknown
  // name. Without one, the system resolver is used.
  using HostResolver = std::function<std::optional<QHostAddress>(const QString& host)>;
  // Asked when a peer's certificate did not verify: true proceeds anyway.
  // Without one, such a connection always fails.
  using BadCertificateHandler =
      std::function<bool(const QList<QSslError>& errors, const QString& host, quint16 port)>;
  // Makes a client with the given trust, or with the creator's own when none.
  using Creator = std::function<std::unique_ptr<HttpClient>(std::optional<QSslConfiguration> tls)>;

  struct Request {
    QByteArray method;  // "GET", "HEAD"
    QUrl url;           // http or https; the host in ASCII form
    QList<std::pair<QString, QString>> headers;
    QByteArray body{};  // sent with its Content-Length when not empty
  };

  struct ResponseHead {
    int statusCode = 0;
    // Names as received; values read byte for byte as Latin-1.
    QList<std::pair<QString, QString>> headers;
  };

  // The callbacks of one request. After end or error, or once close() has
  // been called (even from inside a callback), none runs again.
  struct Handler {
    std::function<void()> connected;  // connection (tunnel, TLS) ready; the request is being sent
    std::function<void(const ResponseHead&)> head;
    std::function<void(QByteArray)> data;  // body bytes, decoded
    std::function<void()> end;
    std::function<void(const TransportError&)> error;
    // With a collected body, in place of data and end: body bytes arrived
    // (a sign of life, not once per piece), and the whole decoded body, at
    // most the cap + 1 bytes, truncated when more came.
    std::function<void()> progress;
    std::function<void(QByteArray body, bool truncated)> collected;
  };

  explicit HttpClient(QSslConfiguration tls = QSslConfiguration::defaultConfiguration());
  // With a trust still being made elsewhere (it must end with a value): TLS
  // connections wait for it without holding the loop; plain ones start at once.
  explicit HttpClient(QFuture<QSslConfiguration> pendingTls);
  ~HttpClient() override;

  // Every client of the process that is not made with its own constructor
  // call comes from here: through the installed creator (the process-wide
  // trust), else with `tls` or Qt's default trust. Event-loop thread only.
  static std::unique_ptr<HttpClient> create(std::optional<QSslConfiguration> tls = std::nullopt);
  // Installs the process-wide creator; an empty one restores the default.
  static void installCreator(Creator creator);

  // The trust of its TLS connections; one still being made is waited for.
  QSslConfiguration tlsConfiguration() const;
  // Gzip-encoded bodies are decoded; "Accept-Encoding: gzip" is sent when the
  // request names no encoding. On by default.
  void setAutoUncompress(bool on) { m_autoUncompress = on; }
  // The most received bytes held and handed on at once (64 KiB by default);
  // a long download takes bigger pieces with fewer wake-ups.
  void setReadChunk(qint64 bytes) { m_readChunk = bytes; }
  // Gathers each body on the network thread and hands it over whole, so the
  // loop copies nothing piece by piece. Past `cap` bytes (none: no cap) the
  // request ends at once with cap + 1 bytes, and nothing more is decoded.
  void setCollectBody(std::optional<qint64> cap) {
    m_collect = true;
    m_collectCap = cap;
  }
  void setProxySelector(ProxySelector selector) { m_proxySelector = std::move(selector); }
  void setHostResolver(HostResolver resolver) { m_resolver = std::move(resolver); }
  void setBadCertificateHandler(BadCertificateHandler handler) { m_badCertificate = std::move(handler); }

  // Opens a new connection for `request`; a request still open is dropped first.
  void open(Request request, Handler handler);
  // Drops the open request and its connection at once.
  void close();

  // The proxy of a directive: none for "DIRECT" or an unreadable directive.
  static std::optional<std::pair<QString, quint16>> parseProxyDirective(const QString& directive);

 private:
  struct Front;
  struct ConnectionSetup;
  class Connection;
  // Set unless the trust is still being made. Never a default-made one: that
  // would load and start the TLS library on the loop.
  std::optional<QSslConfiguration> m_tls;
  std::optional<QFuture<QSslConfiguration>> m_pendingTls;
  bool m_autoUncompress = true;
  qint64 m_readChunk = 64 * 1024;
  bool m_collect = false;
  std::optional<qint64> m_collectCap;
  ProxySelector m_proxySelector;
  HostResolver m_resolver;
  BadCertificateHandler m_badCertificate;
  std::shared_ptr<Front> m_front;
};

}  // namespace vantor
