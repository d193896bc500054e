/*
 * Accepts loopback connections on the test's event loop and answers the first request on each with
 * whatever bytes the handler returns. The listener turns a descriptor into a socket, starts TLS if
 * it has a certificate, and passes the socket to serve(). There the bytes gather until the blank
 * line ends the head; the request is then recorded, the handler called and the reply written.
 * Afterwards the connection is reset, closed or put in m_open, where writeToOpen() can feed it
 * later.
 */
#include "support/net/test_http_server.h"

#include <QHostAddress>
#include <QSslSocket>

#include <sys/socket.h>
#include <zlib.h>

#include <memory>

namespace vantor::test {

// Hands each accepted connection over as a socket, wrapped in TLS when the
// server has a certificate.
class TestHttpServer::Listener final : public QTcpServer {
 public:
  Listener(TestHttpServer& owner, std::optional<TestCertificate> tls) : m_owner(owner), m_tls(std::move(tls)) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (m_tls) {
      socket->setLocalCertificate(m_tls->certificate);
      socket->setPrivateKey(m_tls->key);
      // Clients are not asked for a certificate.
      socket->setPeerVerifyMode(QSslSocket::VerifyNone);
      // An error such as a failed handshake drops the connection at once, unless the socket is
      // already unconnected.
      connect(socket, &QAbstractSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
        if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
      });
      socket->startServerEncryption();
    }
    // The handshake goes on asynchronously after this call, so a connection is counted even if its
    // handshake fails later.
    m_owner.serve(socket);
  }

 private:
  TestHttpServer& m_owner;
  std::optional<TestCertificate> m_tls;
};

QByteArray TestHttpRequest::header(QByteArrayView name) const {
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

TestHttpServer::TestHttpServer(Handler handler, std::optional<TestCertificate> tls)
    : m_handler(std::move(handler)), m_tls(tls.has_value()) {
  // m_tls was set from `tls` in the initializer list, before the certificate is moved away here.
  m_server = new Listener(*this, std::move(tls));
  m_server->setParent(this);
  m_server->listen(QHostAddress::LocalHost, 0);
}

TestHttpServer::~TestHttpServer() {
  for (const auto& socket : m_open) {
    if (socket) socket->abort();
  }
}

QString TestHttpServer::origin(const QString& host) const {
  return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host + u':' + QString::number(port());
}

void TestHttpServer::serve(QTcpSocket* socket) {
  ++m_connections;
  // The handler below may run many times for one connection, so the bytes so far and the answered
  // flag live in shared state that its copies keep alive.
  auto buffer = std::make_shared<QByteArray>();
  auto answered = std::make_shared<bool>(false);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, answered] {
    buffer->append(socket->readAll());
    // Later bytes, such as the rest of a request body, are read but never start a second answer.
    if (*answered) return;
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    *answered = true;
    TestHttpRequest request;
    // The +2 keeps the last line's CRLF. In "GET / HTTP/1.1\r\n\r\n" the match is at 14 and the
    // head is 16 bytes, so the search for the first line's end succeeds even without headers.
    request.head = buffer->left(end + 2);
    const QList<QByteArray> line = request.head.left(request.head.indexOf("\r\n")).split(' ');
    request.method = line.value(0);
    request.target = line.value(1);
    m_requests.append(request);
    const TestHttpReply reply = m_handler(request);
    // Without Nagle's delay a small reply goes out at once, before the reset can discard it.
    if (reply.reset) socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->write(reply.bytes);
    if (reply.reset) {
      // write() only queues; abort() would drop bytes still in Qt's buffer.
      socket->flush();
      // Closing with a zero linger time sends a reset instead of a close.
      const linger hard{1, 0};
      ::setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      socket->abort();
    } else if (reply.close) {
      // Unlike abort(), this lets queued bytes go out before closing.
      socket->disconnectFromHost();
    } else {
      m_open.append(socket);
    }
  });
}

void TestHttpServer::writeToOpen(const QByteArray& bytes, bool close) {
  for (const auto& socket : m_open) {
    if (!socket) continue;
    socket->write(bytes);
    if (close) socket->disconnectFromHost();
  }
  if (close) m_open.clear();
}

int TestHttpServer::openConnections() const {
  int n = 0;
  // A pointer may be null once its socket was deleted; the state check covers a socket that has
  // disconnected but is not deleted yet.
  for (const auto& socket : m_open) n += socket && socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
  return n;
}

QByteArray TestHttpServer::head(int status, const QList<std::pair<QByteArray, QByteArray>>& headers) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Test\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  return out + "\r\n";
}

QByteArray TestHttpServer::response(int status, const QList<std::pair<QByteArray, QByteArray>>& headers,
                                    const QByteArray& body) {
  auto all = headers;
  all.append({"Content-Length", QByteArray::number(body.size())});
  return head(status, all) + body;
}

QByteArray TestHttpServer::gzip(const QByteArray& data) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip header and trailer instead of its own
  // format.
  deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the largest possible output for these settings, so one deflate call with
  // Z_FINISH is enough and no loop is needed.
  QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(data.size()))) + 64, Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.truncate(static_cast<qsizetype>(z.total_out));
  deflateEnd(&z);
  return out;
}

// The size lines are hexadecimal: 2500 bytes in pieces of 1000 give "3e8", "3e8" and "1f4", then
// the closing "0". An empty body gives only the closing chunk. `pieceSize` must be positive, or
// the loop would not advance.
QByteArray TestHttpServer::chunked(const QByteArray& body, qsizetype pieceSize) {
  QByteArray out;
  for (qsizetype at = 0; at < body.size(); at += pieceSize) {
    const QByteArray piece = body.mid(at, pieceSize);
    out += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
  }
  return out + "0\r\n\r\n";
}

}  // namespace vantor::test
