#include "core/net/http_client.h"

#include <QFutureWatcher>
#include <QMetaObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QSet>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <limits>

#include "core/net/gzip_decoder.h"
#include "core/net/peer_reset_probe.h"

namespace vantor {
namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
constexpr qsizetype kMaxChunkLine = 4096;

QString stripLineBreaks(QString text) {
  text.remove(u'\r');
  text.remove(u'\n');
  return text;
}

bool isToken(QByteArrayView name) {
  if (name.isEmpty()) return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u >= 127) return false;
    if (QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
  }
  return true;
}

QByteArray trimmedOws(QByteArrayView v) {
  qsizetype b = 0, e = v.size();
  while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
  while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
  return v.sliced(b, e - b).toByteArray();
}

// A TLS handshake holds the event loop for one to two milliseconds. Many
// connections opened together (every subscription refreshed at once) would
// finish their handshakes in the same pass of the loop and hold it for tens
// of milliseconds; past kAtOnce a handshake waits for a running one to end,
// or for kTurn to pass, so a stalled peer delays the others by that at most.
class HandshakeTurns final {
 public:
  static constexpr qsizetype kAtOnce = 2;
  static constexpr std::chrono::milliseconds kTurn{100};

  // Calls `begin` (from the loop, never inside take) once `owner` has a turn;
  // never when the owner is gone first.
  void take(QObject* owner, std::function<void()> begin) {
    m_waiting.push_back({QPointer<QObject>(owner), std::move(begin)});
    next();
  }
  // Ends the owner's turn, or its wait. Harmless when it holds neither.
  void give(QObject* owner) {
    std::erase_if(m_waiting, [owner](const Waiting& w) { return w.owner == owner; });
    if (m_holding.remove(owner)) next();
  }

 private:
  struct Waiting {
    QPointer<QObject> owner;
    std::function<void()> begin;
  };

  void next() {
    while (m_holding.size() < kAtOnce && !m_waiting.empty()) {
      Waiting w = std::move(m_waiting.front());
      m_waiting.pop_front();
      if (!w.owner) continue;
      QObject* owner = w.owner.data();
      m_holding.insert(owner);
      QTimer::singleShot(kTurn, owner, [this, owner] { give(owner); });
      QMetaObject::invokeMethod(owner, std::move(w.begin), Qt::QueuedConnection);
    }
  }

  std::deque<Waiting> m_waiting;
  QSet<QObject*> m_holding;
};

// Event-loop thread only, as every client.
HandshakeTurns& handshakeTurns() {
  static HandshakeTurns turns;
  return turns;
}

}  // namespace

// One request on its own socket. Dies (deleteLater) when closed; every path
// that calls out checks m_dead afterwards, since a callback may close it.
class HttpClient::Connection final : public QObject {
 public:
  Connection(HttpClient& client, Request request, Handler handler)
      : m_request(std::move(request)),
        m_handler(std::move(handler)),
        m_autoUncompress(client.m_autoUncompress),
        m_readChunk(client.m_readChunk) {
    m_socket = new QSslSocket(this);
    m_socket->setReadBufferSize(m_readChunk);
    m_tls = m_request.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    m_host = m_request.url.host(QUrl::FullyEncoded);
    m_port = static_cast<quint16>(m_request.url.port(m_tls ? 443 : 80));
    m_isHead = m_request.method == "HEAD";
    if (client.m_proxySelector) m_proxy = parseProxyDirective(client.m_proxySelector(m_request.url));
    m_resolver = client.m_resolver;
    m_badCertificate = client.m_badCertificate;
    if (client.m_pendingTls) {
      m_pendingTls = client.m_pendingTls;
    } else {
      m_socket->setSslConfiguration(client.m_tls);
    }

    connect(m_socket, &QSslSocket::connected, this, [this] {
      m_resetProbe.watch(m_socket->socketDescriptor());
      if (!m_tls) ready();
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
      handshakeTurns().give(this);
      ready();
    });
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
      m_sslErrors += errors;
      if (m_badCertificate && m_badCertificate(errors, m_host, m_port)) m_socket->ignoreSslErrors(errors);
    });
    connect(m_socket, &QSslSocket::readyRead, this, [this] { readAvailable(); });
    connect(m_socket, &QSslSocket::disconnected, this, [this] { closedByPeer(); });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { socketError(e); });
  }

  void start() {
    QString target = m_host;
    if (m_proxy) {
      if (m_tls) {
        m_socket->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxy->first, m_proxy->second));
      } else {
        m_socket->setProxy(QNetworkProxy::NoProxy);
      }
    } else {
      m_socket->setProxy(QNetworkProxy::NoProxy);
      if (m_resolver && QHostAddress(m_host).isNull()) {
        const std::optional<QHostAddress> address = m_resolver(m_host);
        if (!address) {
          failLater(TransportError::socket(QStringLiteral("Failed host lookup: '") + m_host + u'\'', -2));
          return;
        }
        target = address->toString();
      }
    }
    if (m_proxy && !m_tls) {
      m_socket->connectToHost(m_proxy->first, m_proxy->second);
    } else if (m_tls) {
      withTrust([this, target] {
        handshakeTurns().take(this, [this, target] {
          if (!m_dead) m_socket->connectToHostEncrypted(target, m_port, m_host);
        });
      });
    } else {
      m_socket->connectToHost(target, m_port);
    }
  }

  ~Connection() override { handshakeTurns().give(this); }

  // Runs `next` once the socket has the client's trust: at once, or when the
  // trust being made is ready, the loop running meanwhile.
  void withTrust(std::function<void()> next) {
    if (!m_pendingTls) {
      next();
      return;
    }
    auto* watcher = new QFutureWatcher<QSslConfiguration>(this);
    connect(watcher, &QFutureWatcher<QSslConfiguration>::finished, this, [this, watcher, next = std::move(next)] {
      watcher->deleteLater();
      if (m_dead) return;
      const bool made = !m_pendingTls->isCanceled() && m_pendingTls->resultCount() > 0;
      if (!made) {
        fail(TransportError::tls(QStringLiteral("No trust to verify the server with"), {}));
        return;
      }
      m_socket->setSslConfiguration(m_pendingTls->result());
      m_pendingTls.reset();
      next();
    });
    watcher->setFuture(*m_pendingTls);
  }

  void kill() {
    if (m_dead) return;
    m_dead = true;
    handshakeTurns().give(this);
    m_socket->disconnect(this);
    m_resetProbe.release();
    m_socket->abort();
    deleteLater();
  }

 private:
  enum class State { connecting, head, lengthBody, chunkSize, chunkData, chunkDataEnd, trailers, closeBody, done };

  void failLater(TransportError error) {
    QMetaObject::invokeMethod(
        this, [this, error] { fail(error); }, Qt::QueuedConnection);
  }

  void fail(const TransportError& error) {
    if (m_dead || m_state == State::done) return;
    m_state = State::done;
    auto onError = m_handler.error;
    kill();
    if (onError) onError(error);
  }

  void finish() {
    if (m_dead || m_state == State::done) return;
    if (m_decoder && !m_decoder->atMemberEnd()) {
      fail(TransportError::format(QStringLiteral("Filter error, bad data: the compressed body ends early")));
      return;
    }
    m_state = State::done;
    auto onEnd = m_handler.end;
    kill();
    if (onEnd) onEnd();
  }

  QByteArray requestBytes() const {
    const bool defaultPort = m_port == (m_tls ? 443 : 80);
    QString hostHeader = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    if (!defaultPort) hostHeader += u':' + QString::number(m_port);
    QByteArray target = m_request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (target.isEmpty() || target.at(0) != '/') target.prepend('/');
    if (m_proxy && !m_tls) target = m_request.url.scheme().toLatin1() + "://" + hostHeader.toLatin1() + target;

    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\n";
    out += "Host: " + hostHeader.toLatin1() + "\r\n";
    bool hasEncoding = false;
    for (const auto& [name, value] : m_request.headers) {
      const QString n = stripLineBreaks(name).trimmed();
      if (n.isEmpty() || n.compare(u"host", Qt::CaseInsensitive) == 0 ||
          n.compare(u"connection", Qt::CaseInsensitive) == 0 || n.compare(u"content-length", Qt::CaseInsensitive) == 0) {
        continue;
      }
      if (n.compare(u"accept-encoding", Qt::CaseInsensitive) == 0) hasEncoding = true;
      out += n.toLatin1() + ": " + stripLineBreaks(value).toUtf8() + "\r\n";
    }
    if (m_autoUncompress && !hasEncoding) out += "Accept-Encoding: gzip\r\n";
    if (!m_request.body.isEmpty()) out += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    return out + m_request.body;
  }

  void ready() {
    if (m_dead || m_state != State::connecting) return;
    m_state = State::head;
    if (m_handler.connected) {
      m_handler.connected();
      if (m_dead) return;
    }
    m_socket->write(requestBytes());
  }

  void readAvailable() {
    while (!m_dead && m_socket->bytesAvailable() > 0) {
      // Only what is there: read() sizes its buffer by the limit it is given.
      const QByteArray chunk = m_socket->read(std::min(m_socket->bytesAvailable(), m_readChunk));
      if (chunk.isEmpty()) break;
      feed(chunk);
    }
  }

  void socketError(QAbstractSocket::SocketError error) {
    if (m_dead) return;
    if (error == QAbstractSocket::RemoteHostClosedError && failIfReset()) return;
    if (error == QAbstractSocket::RemoteHostClosedError && m_state != State::connecting) {
      closedByPeer();
      return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError && m_tls) {
      fail(TransportError::tls(QStringLiteral("Connection terminated during handshake"), m_sslErrors));
      return;
    }
    fail(TransportError::fromSocket(error, m_socket->errorString(), m_sslErrors, m_host));
  }

  // A reset is not an end of the response, whatever the framing.
  bool failIfReset() {
    if (m_state == State::done || !m_resetProbe.wasReset()) return false;
    fail(TransportError::socket(QStringLiteral("Connection reset by peer"), 104));
    return true;
  }

  void closedByPeer() {
    if (m_dead) return;
    readAvailable();
    if (m_dead || failIfReset()) return;
    switch (m_state) {
      case State::done:
        return;
      case State::connecting:
        if (m_tls) {
          fail(TransportError::tls(QStringLiteral("Connection terminated during handshake"), m_sslErrors));
        } else {
          fail(TransportError::httpProtocol(QStringLiteral("Connection closed before full header was received")));
        }
        return;
      case State::head:
        fail(TransportError::httpProtocol(QStringLiteral("Connection closed before full header was received")));
        return;
      case State::closeBody:
        finish();
        return;
      default:
        fail(TransportError::httpProtocol(QStringLiteral("Connection closed while receiving data")));
        return;
    }
  }

  // Hands body bytes on, through the gzip decoder when there is one.
  void deliver(QByteArray bytes) {
    if (bytes.isEmpty()) return;
    if (!m_decoder) {
      m_handler.data(std::move(bytes));
      return;
    }
    const bool ok = m_decoder->feed(bytes, [this](QByteArray piece) {
      m_handler.data(std::move(piece));
      return !m_dead;
    });
    if (!ok && !m_decoder->stopped() && !m_dead) {
      fail(TransportError::format(QStringLiteral("Filter error, bad data")));
    }
  }

  // Takes one line (without its line break) from the buffer, or none yet.
  std::optional<QByteArray> takeLine(qsizetype limit) {
    const qsizetype nl = m_buffer.indexOf('\n');
    if (nl < 0) {
      if (m_buffer.size() > limit) m_lineTooLong = true;
      return std::nullopt;
    }
    QByteArray line = m_buffer.left(nl);
    m_buffer.remove(0, nl + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
  }

  void feed(const QByteArray& chunk) {
    if (m_state == State::lengthBody && m_buffer.isEmpty()) {
      bodyBytes(chunk);
      return;
    }
    if (m_state == State::closeBody) {
      deliver(chunk);
      return;
    }
    m_buffer += chunk;
    while (!m_dead && m_state != State::done) {
      const State before = m_state;
      const qsizetype size = m_buffer.size();
      step();
      if (m_state == before && m_buffer.size() == size) break;  // needs more bytes
    }
  }

  void bodyBytes(QByteArray bytes) {
    const qsizetype take = std::min<qint64>(bytes.size(), m_remaining);
    m_remaining -= take;
    if (take < bytes.size()) bytes.truncate(take);  // bytes beyond the declared length are ignored
    deliver(std::move(bytes));
    if (!m_dead && m_remaining == 0) finish();
  }

  void step() {
    switch (m_state) {
      case State::head: return parseHead();
      case State::lengthBody: {
        QByteArray bytes = std::exchange(m_buffer, {});
        bodyBytes(std::move(bytes));
        return;
      }
      case State::closeBody: deliver(std::exchange(m_buffer, {})); return;
      case State::chunkSize: return parseChunkSize();
      case State::chunkData: {
        const qsizetype take = std::min<qint64>(m_buffer.size(), m_remaining);
        if (take == 0) return;
        QByteArray bytes = m_buffer.left(take);
        m_buffer.remove(0, take);
        m_remaining -= take;
        if (m_remaining == 0) m_state = State::chunkDataEnd;
        deliver(std::move(bytes));
        return;
      }
      case State::chunkDataEnd: {
        const auto line = takeLine(2);
        if (!line) {
          if (m_lineTooLong) fail(TransportError::httpProtocol(QStringLiteral("Failed to parse HTTP, chunk end")));
          return;
        }
        if (!line->isEmpty()) {
          fail(TransportError::httpProtocol(QStringLiteral("Failed to parse HTTP, chunk end")));
          return;
        }
        m_state = State::chunkSize;
        return;
      }
      case State::trailers: {
        const auto line = takeLine(kMaxChunkLine);
        if (!line) {
          if (m_lineTooLong) fail(TransportError::httpProtocol(QStringLiteral("Failed to parse HTTP, trailer")));
          return;
        }
        if (line->isEmpty()) finish();
        return;
      }
      case State::connecting:
      case State::done:
        return;
    }
  }

  void parseChunkSize() {
    const auto line = takeLine(kMaxChunkLine);
    if (!line) {
      if (m_lineTooLong) fail(TransportError::httpProtocol(QStringLiteral("Failed to parse HTTP, chunk size")));
      return;
    }
    QByteArray digits = *line;
    if (const qsizetype semi = digits.indexOf(';'); semi >= 0) digits.truncate(semi);
    digits = trimmedOws(digits);
    // Leading zeros are allowed; a size past the largest qint64 is unreadable.
    bool ok = !digits.isEmpty();
    qint64 size = 0;
    for (const char c : digits) {
      const auto v = QByteArrayView("0123456789abcdef").indexOf(static_cast<char>(std::tolower(c)));
      if (v < 0 || size > (std::numeric_limits<qint64>::max() - v) / 16) {
        ok = false;
        break;
      }
      size = size * 16 + v;
    }
    if (!ok) {
      fail(TransportError::httpProtocol(QStringLiteral("Failed to parse HTTP, chunk size")));
      return;
    }
    if (size == 0) {
      m_state = State::trailers;
    } else {
      m_remaining = size;
      m_state = State::chunkData;
    }
  }

  void parseHead() {
    const qsizetype blank = [&] {
      const qsizetype crlf = m_buffer.indexOf("\r\n\r\n");
      const qsizetype lf = m_buffer.indexOf("\n\n");
      if (crlf < 0) return lf < 0 ? qsizetype(-1) : lf + 2;
      if (lf < 0) return crlf + 4;
      return std::min(crlf + 4, lf + 2);
    }();
    if (blank < 0) {
      if (m_buffer.size() > kMaxHeadBytes) {
        fail(TransportError::httpProtocol(QStringLiteral("Response header is too large")));
      }
      return;
    }
    if (blank > kMaxHeadBytes) {
      fail(TransportError::httpProtocol(QStringLiteral("Response header is too large")));
      return;
    }
    const QByteArray headBytes = m_buffer.left(blank);
    m_buffer.remove(0, blank);
    QList<QByteArray> lines = headBytes.split('\n');
    for (QByteArray& l : lines) {
      if (l.endsWith('\r')) l.chop(1);
    }
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();

    ResponseHead head;
    const QByteArray& status = lines.value(0);
    if (status.size() < 12 || !(status.startsWith("HTTP/1.1 ") || status.startsWith("HTTP/1.0 ")) ||
        (status.size() > 12 && status.at(12) != ' ')) {
      fail(TransportError::httpProtocol(QStringLiteral("Invalid response status line")));
      return;
    }
    bool ok = false;
    head.statusCode = status.mid(9, 3).toInt(&ok);
    if (!ok || head.statusCode < 100 || !std::isdigit(static_cast<unsigned char>(status.at(9)))) {
      fail(TransportError::httpProtocol(QStringLiteral("Invalid response status code")));
      return;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const QByteArray& line = lines.at(i);
      if ((line.startsWith(' ') || line.startsWith('\t')) && !head.headers.isEmpty()) {
        head.headers.last().second += u' ' + QString::fromLatin1(trimmedOws(line));
        continue;
      }
      const qsizetype colon = line.indexOf(':');
      if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(TransportError::httpProtocol(QStringLiteral("Invalid response header line")));
        return;
      }
      head.headers.append({QString::fromLatin1(line.left(colon)),
                           QString::fromLatin1(trimmedOws(QByteArrayView(line).sliced(colon + 1)))});
    }
    if (head.statusCode < 200 && head.statusCode != 101) return;  // an interim response: the real one follows

    std::optional<qint64> length;
    bool chunked = false;
    bool gzip = false;
    for (const auto& [name, value] : head.headers) {
      if (name.compare(u"transfer-encoding", Qt::CaseInsensitive) == 0) {
        chunked = value.split(u',').last().trimmed().compare(u"chunked", Qt::CaseInsensitive) == 0;
      } else if (name.compare(u"content-length", Qt::CaseInsensitive) == 0) {
        bool numeric = false;
        const qint64 n = value.trimmed().toLongLong(&numeric);
        if (!numeric || n < 0 || (length && *length != n)) {
          fail(TransportError::httpProtocol(QStringLiteral("Invalid content-length header")));
          return;
        }
        length = n;
      } else if (name.compare(u"content-encoding", Qt::CaseInsensitive) == 0) {
        gzip = value.trimmed().compare(u"gzip", Qt::CaseInsensitive) == 0;
      }
    }

    m_handler.head(head);
    if (m_dead) return;
    const bool noBody = m_isHead || head.statusCode == 204 || head.statusCode == 304 || head.statusCode < 200;
    if (noBody) {
      finish();
      return;
    }
    if (gzip && m_autoUncompress) m_decoder = std::make_unique<GzipDecoder>();
    if (chunked) {
      m_state = State::chunkSize;
    } else if (length) {
      m_remaining = *length;
      m_state = State::lengthBody;
      if (m_remaining == 0) finish();
    } else {
      m_state = State::closeBody;
    }
  }

  Request m_request;
  Handler m_handler;
  bool m_autoUncompress;
  qint64 m_readChunk;
  QSslSocket* m_socket = nullptr;
  std::optional<QFuture<QSslConfiguration>> m_pendingTls;
  bool m_tls = false;
  QString m_host;
  quint16 m_port = 0;
  bool m_isHead = false;
  std::optional<std::pair<QString, quint16>> m_proxy;
  HostResolver m_resolver;
  QList<QSslError> m_sslErrors;
  HttpClient::BadCertificateHandler m_badCertificate;
  State m_state = State::connecting;
  QByteArray m_buffer;
  qint64 m_remaining = 0;
  bool m_lineTooLong = false;
  std::unique_ptr<GzipDecoder> m_decoder;
  PeerResetProbe m_resetProbe;
  bool m_dead = false;
};

HttpClient::HttpClient(QSslConfiguration tls) : m_tls(std::move(tls)) {}

HttpClient::HttpClient(QFuture<QSslConfiguration> pendingTls) : m_pendingTls(std::move(pendingTls)) {}

QSslConfiguration HttpClient::tlsConfiguration() const {
  return m_pendingTls ? m_pendingTls->result() : m_tls;
}

HttpClient::~HttpClient() { close(); }

namespace {
HttpClient::Creator& installedCreator() {
  static HttpClient::Creator creator;
  return creator;
}
}  // namespace

std::unique_ptr<HttpClient> HttpClient::create(std::optional<QSslConfiguration> tls) {
  if (const Creator& creator = installedCreator()) return creator(std::move(tls));
  return std::make_unique<HttpClient>(tls ? std::move(*tls) : QSslConfiguration::defaultConfiguration());
}

void HttpClient::installCreator(Creator creator) { installedCreator() = std::move(creator); }

void HttpClient::open(Request request, Handler handler) {
  close();
  auto* connection = new Connection(*this, std::move(request), std::move(handler));
  m_connection = connection;
  connection->start();
}

void HttpClient::close() {
  if (m_connection) m_connection->kill();
  m_connection.clear();
}

std::optional<std::pair<QString, quint16>> HttpClient::parseProxyDirective(const QString& directive) {
  const QString first = directive.section(u';', 0, 0).trimmed();
  if (!first.startsWith(QStringLiteral("PROXY "), Qt::CaseInsensitive)) return std::nullopt;
  const QString address = first.mid(6).trimmed();
  const qsizetype colon = address.lastIndexOf(u':');
  if (colon <= 0) return std::nullopt;
  bool ok = false;
  const uint port = address.mid(colon + 1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) return std::nullopt;
  QString host = address.left(colon);
  if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
  return std::make_pair(host, static_cast<quint16>(port));
}

}  // namespace vantor
