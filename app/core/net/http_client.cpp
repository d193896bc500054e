/*
 * Performs one HTTP/1.1 request at a time per client, each on a fresh socket. open() makes a Front
 * on the event loop and posts a ConnectionSetup to the network thread, where a Connection sends
 * the request and parses the reply as a state machine. Events go back to the Front, which calls
 * the Handler; acknowledgements, certificate answers and kills go the other way, addressed by
 * connection id. The Connection holds its Front weakly, so events of a closed or replaced request
 * are dropped. A body is either streamed, limited by a window of unacknowledged bytes, or
 * collected on the network thread up to a cap.
 */
#include "core/net/http_client.h"

#include <QFutureWatcher>
#include <QHash>
#include <QNetworkProxy>
#include <QSslSocket>

#include <algorithm>
#include <cctype>
#include <limits>

#include "core/net/gzip_decoder.h"
#include "core/net/network_thread.h"
#include "core/net/peer_reset_probe.h"

namespace vantor {
namespace {

constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// The most bytes without a line break that takeLine puts up with while waiting for a chunk-size or
// trailer line.
constexpr qsizetype kMaxChunkLine = 4096;

// A line break inside a header name or value would end that line early and start another header.
QString stripLineBreaks(QString text) {
  text.remove(u'\r');
  text.remove(u'\n');
  return text;
}

// Control characters, spaces, separators and non-ASCII bytes are refused, so "X-A" passes while "X
// A" and an empty name do not.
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

// Connections by id, on the network thread only.
QHash<quint64, QObject*>& liveConnections() {
  // The loop refers to a connection by id and not by pointer: a task posted after the connection
  // was killed finds no entry here and does nothing.
  static QHash<quint64, QObject*> connections;
  return connections;
}

// The counter has no lock, so ids must be drawn on one thread.
quint64 nextConnectionId() {
  static quint64 id = 0;
  return ++id;
}

}  // namespace

// The loop side of one request: hands the connection's events on to the
// handler in the order they happened, decodes gzip bodies, and drops every
// event once the request is over or closed. Event-loop thread only.
struct HttpClient::Front final {
  quint64 id = 0;
  Handler handler;
  BadCertificateHandler badCertificate;
  bool autoUncompress = true;
  // Made in onHead for a streamed gzip body; a collected body is decoded by the connection and
  // leaves this null.
  std::unique_ptr<GzipDecoder> decoder;
  bool closed = false;

  // Ends the request here and drops its connection on the network thread.
  void close();

  // For failures found on the loop side, while the connection may still be running. It is closed
  // before the handler runs, so nothing queued can follow the error.
  void fail(const TransportError& error) {
    if (closed) return;
    close();
    if (handler.error) handler.error(error);
  }

  void onConnected() {
    if (handler.connected) handler.connected();
  }

  void onHead(const ResponseHead& head, bool gzip) {
    if (gzip && autoUncompress) decoder = std::make_unique<GzipDecoder>();
    if (handler.head) handler.head(head);
  }

  void onData(const QByteArray& bytes);
  void onSslErrors(const QList<QSslError>& errors, const QString& host, quint16 port);

  void onEnd() {
    // Tested before closed is set, because fail() returns without reporting once closed is true.
    if (decoder && !decoder->atMemberEnd()) {
      fail(TransportError::format(QStringLiteral("Filter error, bad data: the compressed body ends early")));
      return;
    }
    closed = true;  // the connection has ended itself
    if (handler.end) handler.end();
  }

  // The connection has already killed itself when this arrives, so there is nothing left to close.
  void onError(const TransportError& error) {
    closed = true;
    if (handler.error) handler.error(error);
  }

  void onProgress();

  void onCollected(QByteArray body, bool truncated) {
    closed = true;  // the connection has ended itself
    if (handler.collected) handler.collected(std::move(body), truncated);
  }
};

// What a connection needs from its client, settled on the loop thread.
struct HttpClient::ConnectionSetup {
  Request request;
  bool autoUncompress = true;
  // The upper limit of one read, and also the size of the socket's read buffer.
  qint64 readChunk = 0;
  std::optional<qint64> collectCap;  // set: the body is collected
  bool capped = false;               // the cap is the caller's own
  // One of the two. Never a default-made configuration: making one loads
  // and starts the TLS library on the spot, and this is made on the loop.
  std::optional<QSslConfiguration> tls;
  std::optional<QFuture<QSslConfiguration>> pendingTls;  // the trust still being made
  std::optional<std::pair<QString, quint16>> proxy;
  QString target;  // the address to connect to, or the host name
  bool askOnBadCertificate = false;
};

// One request on its own socket, on the network thread. Every event goes to
// its front on the loop thread; body bytes the loop has not yet taken are
// limited, so a slow loop slows the peer instead of filling memory. Dies
// (deleteLater) once ended or killed.
class HttpClient::Connection final : public QObject {
 public:
  // The window is four read chunks but at least 256 KiB: a 16 KiB chunk gives 256 KiB, a 128 KiB
  // chunk gives 512 KiB.
  Connection(ConnectionSetup setup, std::weak_ptr<Front> front, quint64 id)
      : QObject(NetworkThread::home()),
        m_request(std::move(setup.request)),
        m_front(std::move(front)),
        m_id(id),
        m_autoUncompress(setup.autoUncompress),
        m_readChunk(setup.readChunk),
        m_window(std::max<qint64>(4 * setup.readChunk, 256 * 1024)),
        m_collect(setup.collectCap.has_value()),
        m_cap(setup.collectCap.value_or(0)),
        m_capped(setup.capped),
        m_proxy(std::move(setup.proxy)),
        m_target(std::move(setup.target)) {
    m_socket = new QSslSocket(this);
    // With a limit set, Qt stops taking bytes from the system once its buffer is full. That is how
    // a pause in readAvailable() reaches the peer.
    m_socket->setReadBufferSize(m_readChunk);
    m_tls = m_request.url.scheme().compare(u"https", Qt::CaseInsensitive) == 0;
    m_host = m_request.url.host(QUrl::FullyEncoded);
    m_port = static_cast<quint16>(m_request.url.port(m_tls ? 443 : 80));
    m_isHead = m_request.method == "HEAD";
    if (setup.pendingTls) {
      m_pendingTls = std::move(setup.pendingTls);
    } else if (setup.tls) {
      m_socket->setSslConfiguration(*setup.tls);
    }
    // The loop's answer about a bad certificate comes later: the handshake
    // waits for it.
    if (setup.askOnBadCertificate) m_socket->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    m_askOnBadCertificate = setup.askOnBadCertificate;

    connect(m_socket, &QSslSocket::connected, this, [this] {
      m_resetProbe.watch(m_socket->socketDescriptor());
      // Over TLS the request has to wait for the encrypted signal; a plain connection can send as
      // soon as it is up.
      if (!m_tls) ready();
    });
    connect(m_socket, &QSslSocket::encrypted, this, [this] { ready(); });
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
      // Kept even when nobody is asked, so that a later handshake failure can report them.
      m_sslErrors += errors;
      if (!m_askOnBadCertificate) return;
      toFront([errors, host = m_host, port = m_port](Front& front) { front.onSslErrors(errors, host, port); });
    });
    connect(m_socket, &QSslSocket::readyRead, this, [this] { readAvailable(); });
    connect(m_socket, &QSslSocket::disconnected, this, [this] { closedByPeer(); });
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) { socketError(e); });
  }

  // An HTTPS request goes through a tunnel that Qt opens at the proxy. A plain request connects to
  // the proxy as if it were the server, and requestBytes() then names the full URL.
  void start() {
    if (m_proxy) {
      if (m_tls) {
        m_socket->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxy->first, m_proxy->second));
      } else {
        m_socket->setProxy(QNetworkProxy::NoProxy);
      }
    } else {
      // Set explicitly, because a socket left at its default follows the application-wide proxy.
      m_socket->setProxy(QNetworkProxy::NoProxy);
    }
    if (m_proxy && !m_tls) {
      m_socket->connectToHost(m_proxy->first, m_proxy->second);
    } else if (m_tls) {
      withTrust([this] {
        // m_target may be an address from the resolver, so the host name is passed separately for
        // the certificate check.
        if (!m_dead) m_socket->connectToHostEncrypted(m_target, m_port, m_host);
      });
    } else {
      m_socket->connectToHost(m_target, m_port);
    }
  }

  // Also when the network thread stops with the connection still open.
  ~Connection() override { liveConnections().remove(m_id); }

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
      // result() needs a result to return, and a cancelled future may have none.
      const bool made = !m_pendingTls->isCanceled() && m_pendingTls->resultCount() > 0;
      if (!made) {
        fail(TransportError::tls(QStringLiteral("No trust to verify the server with"), {}));
        return;
      }
      m_socket->setSslConfiguration(m_pendingTls->result());
      m_pendingTls.reset();
      next();
    });
    // Set after the signal is connected, so that a future which finishes at once is still noticed.
    watcher->setFuture(*m_pendingTls);
  }

  // The signals are cut before abort(), which would otherwise come back through disconnected into
  // closedByPeer(). Deletion is deferred because kill() can run inside one of the socket's own
  // signals. A second call does nothing.
  void kill() {
    if (m_dead) return;
    m_dead = true;
    liveConnections().remove(m_id);
    m_socket->disconnect(this);
    m_resetProbe.release();
    m_socket->abort();
    deleteLater();
  }

  // The loop has taken `size` body bytes, or seen the last progress: read on.
  void acknowledge(qint64 size) {
    // The size is the number deliver() added, counted before any decompression on the loop. A
    // progress event is answered with 0 and just clears the flag below.
    m_unacknowledged -= size;
    m_progressOutstanding = false;
    if (m_dead) return;
    readAvailable();
    // A close seen while bytes were still buffered is handled again now that reading has moved on.
    if (m_closePending && !m_dead) closedByPeer();
  }

  // The handshake is resumed either way; when the errors are not ignored it goes on to fail, and
  // the request ends through the socket's error path.
  void resumeAfterSslErrors(bool proceed, const QList<QSslError>& errors) {
    if (m_dead) return;
    if (proceed) m_socket->ignoreSslErrors(errors);
    m_socket->resume();
  }

 private:
  // After head comes lengthBody, chunkSize or closeBody, or done when there is no body. A chunked
  // body cycles through chunkSize, chunkData and chunkDataEnd until a zero size leads to trailers.
  enum class State { connecting, head, lengthBody, chunkSize, chunkData, chunkDataEnd, trailers, closeBody, done };

  // Runs `event` on the loop thread unless the request is over there.
  template <typename Event>
  void toFront(Event event) {
    NetworkThread::postToLoop([front = m_front, event = std::move(event)]() mutable {
      // The shared pointer keeps the front alive while its handler runs, even if the handler
      // closes or replaces the request.
      const std::shared_ptr<Front> alive = front.lock();
      if (alive && !alive->closed) event(*alive);
    });
  }

  // The first outcome wins: once the state is done, later failures are ignored. toFront() still
  // works after kill() because the object is deleted later, from the event loop.
  void fail(const TransportError& error) {
    if (m_dead || m_state == State::done) return;
    m_state = State::done;
    kill();
    toFront([error](Front& front) { front.onError(error); });
  }

  void finish() {
    if (m_dead || m_state == State::done) return;
    if (m_collect) {
      // The framing can be complete while the gzip data inside it is not. This is tested before
      // the state becomes done, since fail() would otherwise return without reporting.
      if (m_decoder && !m_decoder->atMemberEnd()) {
        fail(TransportError::format(QStringLiteral("Filter error, bad data: the compressed body ends early")));
        return;
      }
      hand(false);
      return;
    }
    m_state = State::done;
    kill();
    toFront([](Front& front) { front.onEnd(); });
  }

  // Ends a collected body: hands it over whole.
  void hand(bool truncated) {
    m_state = State::done;
    kill();
    toFront([body = std::move(m_collected), truncated](Front& front) mutable {
      front.onCollected(std::move(body), truncated);
    });
  }

  QByteArray requestBytes() const {
    const bool defaultPort = m_port == (m_tls ? 443 : 80);
    // An IPv6 host comes without its brackets and needs them here, or its colons would run into
    // the port.
    QString hostHeader = m_host.contains(u':') ? u'[' + m_host + u']' : m_host;
    if (!defaultPort) hostHeader += u':' + QString::number(m_port);
    QByteArray target = m_request.url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // A URL with a query but no path gives "?q=1", which must be sent as "/?q=1".
    if (target.isEmpty() || target.at(0) != '/') target.prepend('/');
    if (m_proxy && !m_tls) target = m_request.url.scheme().toLatin1() + "://" + hostHeader.toLatin1() + target;

    QByteArray out = m_request.method + ' ' + target + " HTTP/1.1\r\n";
    out += "Host: " + hostHeader.toLatin1() + "\r\n";
    bool hasEncoding = false;
    for (const auto& [name, value] : m_request.headers) {
      const QString n = stripLineBreaks(name).trimmed();
      // These headers are governed by this method; a copy from the caller could contradict the
      // lines written here.
      if (n.isEmpty() || n.compare(u"host", Qt::CaseInsensitive) == 0 ||
          n.compare(u"connection", Qt::CaseInsensitive) == 0 || n.compare(u"content-length", Qt::CaseInsensitive) == 0) {
        continue;
      }
      // A caller's own Accept-Encoding is sent unchanged, and a gzip reply to it is still decoded
      // when automatic decompression is on.
      if (n.compare(u"accept-encoding", Qt::CaseInsensitive) == 0) hasEncoding = true;
      out += n.toLatin1() + ": " + stripLineBreaks(value).toUtf8() + "\r\n";
    }
    if (m_autoUncompress && !hasEncoding) out += "Accept-Encoding: gzip\r\n";
    if (!m_request.body.isEmpty()) out += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    // The socket serves one request. Asking the peer to close also lets a response without length
    // or chunks end with the connection.
    out += "Connection: close\r\n\r\n";
    return out + m_request.body;
  }

  void ready() {
    // The state test makes sure the request is written once only.
    if (m_dead || m_state != State::connecting) return;
    m_state = State::head;
    toFront([](Front& front) { front.onConnected(); });
    m_socket->write(requestBytes());
  }

  void readAvailable() {
    // The window is tested before each read, so the outstanding bytes can pass it by about one
    // read. Collected bodies do not count towards it; their cap bounds them instead.
    while (!m_dead && m_unacknowledged < m_window && m_socket->bytesAvailable() > 0) {
      // Only what is there: read() sizes its buffer by the limit it is given.
      const QByteArray chunk = m_socket->read(std::min(m_socket->bytesAvailable(), m_readChunk));
      if (chunk.isEmpty()) break;
      feed(chunk);
    }
  }

  void socketError(QAbstractSocket::SocketError error) {
    if (m_dead) return;
    // The order matters: a reset is an error in any state, whereas a plain close after connecting
    // is judged by how far the response has come. During a TLS handshake a close gets its own
    // message together with the certificate errors gathered so far.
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
    // The last bytes may complete the response; finish() has then killed the connection and the
    // close needs no verdict.
    readAvailable();
    if (m_dead) return;
    // What is still buffered waits for the loop to take what it was given.
    m_closePending = m_socket->bytesAvailable() > 0;
    if (m_closePending || failIfReset()) return;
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
      // The one state in which a close is the proper end of the response.
      case State::closeBody:
        finish();
        return;
      // A length or chunked body finishes by its own count, so a close that arrives in these
      // states has cut it short.
      default:
        fail(TransportError::httpProtocol(QStringLiteral("Connection closed while receiving data")));
        return;
    }
  }

  // A streamed body goes to the loop still compressed and counts against the window. A collected
  // body is decoded here and stays on this thread until hand() passes it over.
  void deliver(QByteArray bytes) {
    if (bytes.isEmpty()) return;
    if (m_collect) {
      if (!m_decoder) {
        gather(bytes);
        return;
      }
      const bool ok = m_decoder->feed(bytes, [this](QByteArray piece) { return gather(piece); });
      // feed() also returns false when gather() stops at the cap. That has already ended the
      // request and is not a decoding error.
      if (!ok && !m_decoder->stopped() && !m_dead) {
        fail(TransportError::format(QStringLiteral("Filter error, bad data")));
      }
      return;
    }
    m_unacknowledged += bytes.size();
    toFront([bytes = std::move(bytes)](Front& front) { front.onData(bytes); });
  }

  // Adds to a collected body; false once past the cap, which ends it.
  bool gather(const QByteArray& piece) {
    // One byte beyond the cap is kept. With a cap of 10, 8 bytes held and 5 arriving, keep is 3,
    // so 11 bytes are handed over as truncated.
    if (m_collected.size() + piece.size() > m_cap) {
      const qsizetype keep = m_cap + 1 - m_collected.size();
      grow(keep);
      m_collected.append(piece.constData(), keep);
      hand(true);
      return false;
    }
    grow(piece.size());
    m_collected.append(piece);
    // At most one progress event is under way; the next waits until the loop has answered, so a
    // fast download cannot flood the loop's queue.
    if (!m_progressOutstanding) {
      m_progressOutstanding = true;
      toFront([](Front& front) { front.onProgress(); });
    }
    return true;
  }

  // Doubles the body's room as it fills, but never past the cap + 1, so a
  // capped body never holds a block much larger than the cap.
  void grow(qsizetype more) {
    // With a cap of 1000, a capacity of 600 and 700 bytes needed, doubling would give 1200, and
    // the limit brings that down to 1001.
    const qsizetype needed = m_collected.size() + more;
    if (needed <= m_collected.capacity()) return;
    const qsizetype room = std::min<qint64>(std::max<qsizetype>(needed, m_collected.capacity() * 2), m_cap + 1);
    m_collected.reserve(std::max(room, needed));
  }

  // Takes one line (without its line break) from the buffer, or none yet.
  std::optional<QByteArray> takeLine(qsizetype limit) {
    const qsizetype nl = m_buffer.indexOf('\n');
    if (nl < 0) {
      // Only flagged here, so that each caller can fail with its own message.
      if (m_buffer.size() > limit) m_lineTooLong = true;
      return std::nullopt;
    }
    QByteArray line = m_buffer.left(nl);
    m_buffer.remove(0, nl + 1);
    if (line.endsWith('\r')) line.chop(1);
    return line;
  }

  void feed(const QByteArray& chunk) {
    // With nothing buffered, body bytes skip m_buffer and the copy into it.
    if (m_state == State::lengthBody && m_buffer.isEmpty()) {
      bodyBytes(chunk);
      return;
    }
    // The buffer is empty by now: the loop below passed on what followed the head.
    if (m_state == State::closeBody) {
      deliver(chunk);
      return;
    }
    m_buffer += chunk;
    while (!m_dead && m_state != State::done) {
      const State before = m_state;
      const qsizetype size = m_buffer.size();
      step();
      // No change in state or buffer size means that step() is waiting for input. An interim
      // response leaves the state at head but shrinks the buffer, so the loop goes on to the next
      // head.
      if (m_state == before && m_buffer.size() == size) break;  // needs more bytes
    }
  }

  void bodyBytes(QByteArray bytes) {
    const qsizetype take = std::min<qint64>(bytes.size(), m_remaining);
    m_remaining -= take;
    if (take < bytes.size()) bytes.truncate(take);  // bytes beyond the declared length are ignored
    deliver(std::move(bytes));
    // Ends as soon as the declared length is in, without waiting for the peer to close.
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
        // Changed before deliver(), which may end the request at the cap; setting the state
        // afterwards would overwrite done.
        if (m_remaining == 0) m_state = State::chunkDataEnd;
        deliver(std::move(bytes));
        return;
      }
      case State::chunkDataEnd: {
        // Only a line break may follow the chunk's data. Up to two bytes without one are waited
        // for, so a lone "\r" is not yet an error.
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
        // Trailer fields are read and dropped; the blank line after them ends the body.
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
    // Chunk extensions are ignored: "1a;x=y" is read as 1a, which is 1 * 16 + 10 = 26 bytes.
    if (const qsizetype semi = digits.indexOf(';'); semi >= 0) digits.truncate(semi);
    digits = trimmedOws(digits);
    // Leading zeros are allowed; a size past the largest qint64 is unreadable.
    bool ok = !digits.isEmpty();
    qint64 size = 0;
    for (const char c : digits) {
      const auto v = QByteArrayView("0123456789abcdef").indexOf(static_cast<char>(std::tolower(c)));
      // Tested before the multiplication, so that size * 16 + v cannot overflow.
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
      // A zero size marks the last chunk; trailer lines, or at least a blank line, still follow.
      m_state = State::trailers;
    } else {
      m_remaining = size;
      m_state = State::chunkData;
    }
  }

  void parseHead() {
    // Finds the position just after the first blank line, with either CRLF or bare LF breaks,
    // whichever ends earlier; -1 means the head is not complete.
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
    // A complete head needs its own test, since the one above applies only while the blank line
    // has not arrived.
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
    // "HTTP/1.1 200" is exactly 12 characters, so the reason phrase may be absent; anything after
    // the code must start with a space.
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
      // A line that starts with a blank continues the previous header and is joined to it with one
      // space.
      if ((line.startsWith(' ') || line.startsWith('\t')) && !head.headers.isEmpty()) {
        head.headers.last().second += u' ' + QString::fromLatin1(trimmedOws(line));
        continue;
      }
      const qsizetype colon = line.indexOf(':');
      // Refuses a missing colon and an empty name, and through isToken also a space between name
      // and colon.
      if (colon <= 0 || !isToken(QByteArrayView(line).first(colon))) {
        fail(TransportError::httpProtocol(QStringLiteral("Invalid response header line")));
        return;
      }
      head.headers.append({QString::fromLatin1(line.left(colon)),
                           QString::fromLatin1(trimmedOws(QByteArrayView(line).sliced(colon + 1)))});
    }
    // The bytes are already removed and the state is still head, so feed() parses the next head. A
    // 101 is taken as the final response, without a body.
    if (head.statusCode < 200 && head.statusCode != 101) return;  // an interim response: the real one follows

    std::optional<qint64> length;
    bool chunked = false;
    bool gzip = false;
    for (const auto& [name, value] : head.headers) {
      if (name.compare(u"transfer-encoding", Qt::CaseInsensitive) == 0) {
        // Only the last coding decides: "gzip, chunked" is chunked, "chunked, gzip" is not.
        chunked = value.split(u',').last().trimmed().compare(u"chunked", Qt::CaseInsensitive) == 0;
      } else if (name.compare(u"content-length", Qt::CaseInsensitive) == 0) {
        bool numeric = false;
        const qint64 n = value.trimmed().toLongLong(&numeric);
        // A repeated length is accepted when the values agree; two different ones would leave the
        // end of the body undecided.
        if (!numeric || n < 0 || (length && *length != n)) {
          fail(TransportError::httpProtocol(QStringLiteral("Invalid content-length header")));
          return;
        }
        length = n;
      } else if (name.compare(u"content-encoding", Qt::CaseInsensitive) == 0) {
        gzip = value.trimmed().compare(u"gzip", Qt::CaseInsensitive) == 0;
      }
    }

    if (m_collect) {
      // The stated length of a gzip body counts compressed bytes, so nothing is reserved from it.
      if (gzip && m_autoUncompress) {
        m_decoder = std::make_unique<GzipDecoder>();
      } else if (length && *length > 0 && m_capped) {
        // Only a cap of the caller's bounds what a peer's stated length may reserve.
        m_collected.reserve(std::min<qint64>(*length, m_cap + 1));
      }
    }
    // The gzip flag is cleared for a collected body, which is decoded here, so that the front does
    // not make a decoder too.
    toFront([head = std::move(head), gzip = gzip && !m_collect](Front& front) { front.onHead(head, gzip); });
    // Such a response may still state a length, and waiting for that many bytes would never end.
    // An unused gzip decoder counts as being at a member's end, so finish() accepts it.
    const bool noBody = m_isHead || head.statusCode == 204 || head.statusCode == 304 || head.statusCode < 200;
    if (noBody) {
      finish();
      return;
    }
    // Chunked framing takes precedence over a stated length.
    if (chunked) {
      m_state = State::chunkSize;
    } else if (length) {
      m_remaining = *length;
      m_state = State::lengthBody;
      // No body bytes will come to trigger the end in bodyBytes(), so an empty body ends here.
      if (m_remaining == 0) finish();
    } else {
      m_state = State::closeBody;
    }
  }

  Request m_request;
  std::weak_ptr<Front> m_front;
  quint64 m_id;
  bool m_autoUncompress;
  qint64 m_readChunk;
  qint64 m_window;
  qint64 m_unacknowledged = 0;
  bool m_closePending = false;
  bool m_collect;
  qint64 m_cap;
  bool m_capped;
  QByteArray m_collected;
  std::unique_ptr<GzipDecoder> m_decoder;  // for a collected body
  bool m_progressOutstanding = false;
  QSslSocket* m_socket = nullptr;
  std::optional<QFuture<QSslConfiguration>> m_pendingTls;
  bool m_tls = false;
  QString m_host;
  quint16 m_port = 0;
  bool m_isHead = false;
  std::optional<std::pair<QString, quint16>> m_proxy;
  QString m_target;
  bool m_askOnBadCertificate = false;
  QList<QSslError> m_sslErrors;
  State m_state = State::connecting;
  // Received bytes that step() has not used yet.
  QByteArray m_buffer;
  // Bytes still due in the length body or in the current chunk.
  qint64 m_remaining = 0;
  // Not reset, because the callers of takeLine fail the request when it is set.
  bool m_lineTooLong = false;
  PeerResetProbe m_resetProbe;
  // Set by kill(). The object lives on until its deferred deletion, so calls that arrive in
  // between must test this.
  bool m_dead = false;
};

void HttpClient::Front::close() {
  if (closed) return;
  closed = true;
  // The flag is set at once, so no further event reaches the handler, while the kill itself has to
  // run on the network thread.
  NetworkThread::post([id = id] {
    if (QObject* connection = liveConnections().take(id)) static_cast<Connection*>(connection)->kill();
  });
}

void HttpClient::Front::onData(const QByteArray& bytes) {
  if (!decoder) {
    if (handler.data) handler.data(bytes);
  } else {
    const bool ok = decoder->feed(bytes, [this](QByteArray piece) {
      if (handler.data) handler.data(std::move(piece));
      // Stops decoding when the handler closes the request in the middle of a block; the test
      // below then does not take the stop for bad data.
      return !closed;
    });
    if (!ok && !decoder->stopped() && !closed) {
      fail(TransportError::format(QStringLiteral("Filter error, bad data")));
    }
  }
  if (closed) return;
  // Sent after the handler has run, so a slow handler holds back further reading. The size is that
  // of the block as received, to match what deliver() counted.
  NetworkThread::post([id = id, size = bytes.size()] {
    if (QObject* connection = liveConnections().value(id)) static_cast<Connection*>(connection)->acknowledge(size);
  });
}

void HttpClient::Front::onProgress() {
  if (handler.progress) handler.progress();
  if (closed) return;
  // Zero bytes are acknowledged; this only allows the next progress event.
  NetworkThread::post([id = id] {
    if (QObject* connection = liveConnections().value(id)) static_cast<Connection*>(connection)->acknowledge(0);
  });
}

void HttpClient::Front::onSslErrors(const QList<QSslError>& errors, const QString& host, quint16 port) {
  // Without a callback the answer is no. The callback may close the request, and then no answer is
  // needed.
  const bool proceed = badCertificate && badCertificate(errors, host, port);
  if (closed) return;
  NetworkThread::post([id = id, proceed, errors] {
    if (QObject* connection = liveConnections().value(id)) {
      static_cast<Connection*>(connection)->resumeAfterSslErrors(proceed, errors);
    }
  });
}

HttpClient::HttpClient(QSslConfiguration tls) : m_tls(std::move(tls)) {}

HttpClient::HttpClient(QFuture<QSslConfiguration> pendingTls) : m_pendingTls(std::move(pendingTls)) {}

QSslConfiguration HttpClient::tlsConfiguration() const {
  // Waits for the result when the configuration is still being made, so it can block the caller.
  return m_pendingTls ? m_pendingTls->result() : m_tls.value_or(QSslConfiguration::defaultConfiguration());
}

HttpClient::~HttpClient() { close(); }

namespace {
HttpClient::Creator& installedCreator() {
  static HttpClient::Creator creator;
  return creator;
}
}  // namespace

std::unique_ptr<HttpClient> HttpClient::create(std::optional<QSslConfiguration> tls) {
  // An installed creator takes precedence for the whole process and receives the optional
  // configuration untouched.
  if (const Creator& creator = installedCreator()) return creator(std::move(tls));
  return std::make_unique<HttpClient>(tls ? std::move(*tls) : QSslConfiguration::defaultConfiguration());
}

void HttpClient::installCreator(Creator creator) { installedCreator() = std::move(creator); }

void HttpClient::open(Request request, Handler handler) {
  // Ends the previous request first; its handler gets no further events.
  close();
  auto front = std::make_shared<Front>();
  front->id = nextConnectionId();
  front->handler = std::move(handler);
  front->badCertificate = m_badCertificate;
  front->autoUncompress = m_autoUncompress;
  m_front = front;

  ConnectionSetup setup;
  setup.autoUncompress = m_autoUncompress;
  setup.readChunk = m_readChunk;
  // Without a caller's cap the limit is one below the largest qint64, so the cap + 1 in gather()
  // and grow() does not overflow.
  if (m_collect) setup.collectCap = m_collectCap.value_or(std::numeric_limits<qint64>::max() - 1);
  setup.capped = m_collectCap.has_value();
  setup.tls = m_tls;
  setup.pendingTls = m_pendingTls;
  setup.askOnBadCertificate = static_cast<bool>(m_badCertificate);
  if (m_proxySelector) setup.proxy = parseProxyDirective(m_proxySelector(request.url));
  const QString host = request.url.host(QUrl::FullyEncoded);
  setup.target = host;
  // The resolver is skipped when a proxy is set, and when the host is already a numeric address.
  if (!setup.proxy && m_resolver && QHostAddress(host).isNull()) {
    const std::optional<QHostAddress> address = m_resolver(host);
    if (!address) {
      const TransportError error = TransportError::socket(QStringLiteral("Failed host lookup: '") + host + u'\'', -2);
      // Reported through the loop and not directly, so the handler is not called from within
      // open().
      NetworkThread::postToLoop([weak = std::weak_ptr<Front>(front), error] {
        if (const std::shared_ptr<Front> alive = weak.lock()) alive->fail(error);
      });
      return;
    }
    setup.target = address->toString();
  }
  setup.request = std::move(request);
  NetworkThread::post([setup = std::move(setup), weak = std::weak_ptr<Front>(front), id = front->id]() mutable {
    auto* connection = new Connection(std::move(setup), std::move(weak), id);
    // Registered before start(): if starting failed at once, kill() would find no entry to remove,
    // and the later insert would leave a pointer to a deleted object.
    liveConnections().insert(id, connection);
    connection->start();
  });
}

void HttpClient::close() {
  if (m_front) m_front->close();
  m_front.reset();
}

std::optional<std::pair<QString, quint16>> HttpClient::parseProxyDirective(const QString& directive) {
  // Only the first entry counts: "PROXY proxy:8080; DIRECT" gives host "proxy" and port 8080,
  // while a leading "DIRECT" gives none.
  const QString first = directive.section(u';', 0, 0).trimmed();
  if (!first.startsWith(QStringLiteral("PROXY "), Qt::CaseInsensitive)) return std::nullopt;
  const QString address = first.mid(6).trimmed();
  // The last colon separates the port, because an IPv6 host has colons of its own; its brackets
  // are removed below.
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
