#include "support/net/loopback_peers.h"

#include "support/event_loop.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QThread>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>

namespace vantor::test {
namespace {

// Collects a request head up to the blank line, then calls `done` once.
void onHeaders(QTcpSocket* socket, std::function<void(const QByteArray&)> done) {
  auto buffer = std::make_shared<QByteArray>();
  // Shared with the handler, which stays connected after the head is complete.
  auto fired = std::make_shared<bool>(false);
  QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, buffer, fired, done] {
    // Later bytes must stay unread here, because the proxy's relay handler reads them from the
    // same socket.
    if (*fired) return;
    // A head may arrive in several pieces, so the search runs over all that was gathered.
    buffer->append(socket->readAll());
    if (const qsizetype end = buffer->indexOf("\r\n\r\n"); end >= 0) {
      *fired = true;
      done(buffer->left(end + 4));
    }
  });
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer(QByteArray response) : m_response(std::move(response)) {
  m_server.listen(QHostAddress::LocalHost, 0);
  connect(&m_server, &QTcpServer::newConnection, this, [this] {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      onHeaders(socket, [this, socket](const QByteArray& head) {
        ++m_requests;
        m_lastRequest = head;
        socket->write(m_response);
        // Closes after the queued response has been written, so the client gets it whole.
        socket->disconnectFromHost();
      });
    }
  });
}

SilentTcpServer::SilentTcpServer() {
  m_server.listen(QHostAddress::LocalHost, 0);
  connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) socket->setParent(this);
  });
}

ConnectProxyServer::ConnectProxyServer(QByteArray user, QByteArray password) {
  // User "a" with password "b" gives "Basic YTpi". With both empty the value stays empty, which
  // turns the check in serve() off.
  if (!user.isEmpty() || !password.isEmpty()) m_expectedAuth = "Basic " + (user + ":" + password).toBase64();
  m_server.listen(QHostAddress::LocalHost, 0);
  connect(&m_server, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* client = m_server.nextPendingConnection()) serve(client);
  });
}

void ConnectProxyServer::serve(QTcpSocket* client) {
  connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
  onHeaders(client, [this, client](const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    QByteArray auth;
    for (const QByteArray& line : lines) {
      // The header name matches in any case, but the value keeps its own, since base64 is
      // case-sensitive. Trimming also drops the '\r' left by the split.
      if (line.toLower().startsWith("proxy-authorization:")) auth = line.mid(line.indexOf(':') + 1).trimmed();
    }
    if (!m_expectedAuth.isEmpty() && auth != m_expectedAuth) {
      client->write("HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n");
      client->disconnectFromHost();
      return;
    }
    const QByteArray target = request.value(1);
    // Recorded after the credentials check: a 407 leaves no target, a 400 below still does.
    m_targets.append(target);
    // The last colon splits off the port, as an IPv6 host has colons of its own. A missing colon
    // or an empty host gets 400.
    const qsizetype colon = target.lastIndexOf(':');
    if (request.value(0) != "CONNECT" || colon <= 0) {
      client->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      client->disconnectFromHost();
      return;
    }
    // As a child of the client socket, the upstream goes when the client is deleted after
    // disconnecting.
    auto* upstream = new QTcpSocket(client);
    connect(upstream, &QTcpSocket::connected, client, [this, client] {
      ++m_tunnels;
      client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    });
    connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
    connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] { upstream->write(client->readAll()); });
    connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    // A refused connection raises an error without ever having connected, so the disconnected
    // handler alone would leave the client waiting.
    connect(upstream, &QTcpSocket::errorOccurred, client, [client](QAbstractSocket::SocketError) {
      client->disconnectFromHost();
    });
    QString host = QString::fromUtf8(target.left(colon));
    // "[::1]:443" was cut to "[::1]", which becomes "::1" here.
    if (host.startsWith(u'[')) host = host.mid(1, host.size() - 2);
    if (m_routeAllTo != 0) {
      upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), m_routeAllTo);
    } else {
      upstream->connectToHost(host, target.mid(colon + 1).toUShort());
    }
  });
}

// The probe closes on return, which frees the port for the caller but also for anyone else.
quint16 freeLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

MicrosocksProcess::MicrosocksProcess(const QString& user, const QString& password) {
  // A free port may be taken by another test process before microsocks binds
  // it; the port then answers, but not from ours, which has exited: try anew.
  for (int attempt = 0; attempt < 3 && !m_ready; ++attempt) {
    m_port = freeLoopbackPort();
    QStringList args{QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(m_port)};
    if (!user.isEmpty()) args << QStringLiteral("-u") << user << QStringLiteral("-P") << password;
    m_process.start(QStringLiteral("microsocks"), args);
    // A program that cannot be started at all, say because it is not installed, ends the attempts
    // at once.
    if (!m_process.waitForStarted(5000)) return;
    // Ready once its port takes connections and it still runs a moment later.
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, m_port);
      if (probe.waitForConnected(200)) {
        // Waiting 150 ms without seeing the process end means that the port which answered is its
        // own.
        m_ready = !m_process.waitForFinished(150);
        break;
      }
      QThread::msleep(20);
    }
    // QProcess refuses to start while its process runs, so a failed attempt is cleared away before
    // the next.
    if (!m_ready && m_process.state() != QProcess::NotRunning) {
      m_process.kill();
      m_process.waitForFinished(2000);
    }
  }
}

MicrosocksProcess::~MicrosocksProcess() {
  m_process.kill();
  m_process.waitForFinished(2000);
}

SntpResponder::SntpResponder(double offsetSeconds, bool silent) : m_offsetSeconds(offsetSeconds), m_silent(silent) {
  m_socket.bind(QHostAddress::LocalHost, 0);
  connect(&m_socket, &QUdpSocket::readyRead, this, &SntpResponder::answer);
}

SntpResponder::~SntpResponder() {
  // The gate's callback captures this object and must not outlive it. The gate itself has to exist
  // still at this point.
  if (m_gate) m_gate->m_onRequest = nullptr;
}

void SntpResponder::answerAfter(SntpResponder& first) {
  m_gate = &first;
  // Replies are built when released, so they carry the time of sending. A gate has one callback: a
  // second responder waiting on it would replace the first.
  first.m_onRequest = [this] {
    for (const QNetworkDatagram& request : std::exchange(m_held, {})) reply(request);
  };
}

void SntpResponder::answer() {
  while (m_socket.hasPendingDatagrams()) {
    const QNetworkDatagram request = m_socket.receiveDatagram();
    ++m_requests;
    // Runs after the count and before the silent check, so even a silent gate releases the answers
    // held for it.
    if (m_onRequest) m_onRequest();
    // Shorter than an SNTP packet, and reply() copies bytes 40 to 47.
    if (m_silent || request.data().size() < 48) continue;
    if (m_gate && m_gate->requests() == 0) {
      m_held.append(request);
      continue;
    }
    reply(request);
  }
}

void SntpResponder::reply(const QNetworkDatagram& request) {
  // NTP counts seconds from 1900, Unix time from 1970; the constant is the distance.
  const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0 + m_offsetSeconds + 2208988800.0;
  const auto seconds = static_cast<quint32>(std::floor(now));
  // The fraction is in units of 1/2^32 second: half a second gives 0x80000000.
  const auto fraction = static_cast<quint32>((now - std::floor(now)) * 4294967296.0);
  QByteArray reply(48, '\0');
  reply[0] = char(0x24);  // leap 0, version 4, server
  reply[1] = 2;           // stratum
  reply.replace(24, 8, request.data().mid(40, 8));  // originate = client's transmit
  // Receive and transmit time are the same moment, each written as seconds then fraction, highest
  // byte first.
  for (int at : {32, 40}) {
    for (int i = 0; i < 4; ++i) {
      reply[at + i] = char((seconds >> (24 - 8 * i)) & 0xFF);
      reply[at + 4 + i] = char((fraction >> (24 - 8 * i)) & 0xFF);
    }
  }
  m_socket.writeDatagram(request.makeReply(reply));
}

QByteArray exchangeOverLoopback(quint16 port, const QByteArray& request, const QByteArray& until) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  spinUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; });
  socket.write(request);
  QByteArray got;
  spinUntil([&] {
    // Reads before looking at the state, so bytes that came just ahead of the close are kept.
    got += socket.readAll();
    return got.contains(until) || socket.state() == QAbstractSocket::UnconnectedState;
  });
  return got;
}

}  // namespace vantor::test
