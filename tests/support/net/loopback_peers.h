#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>

#include <functional>
#include <memory>

// Peers that integration tests start on 127.0.0.1 with a port of 0 (or a
// free one): they serve from the test's own event loop, so the test must keep
// that loop running (a nested QEventLoop) while the program under test talks
// to them.
namespace vantor::test {

// Answers every request with one fixed response, then closes.
class LoopbackHttpServer final : public QObject {
 public:
  explicit LoopbackHttpServer(QByteArray response = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  quint16 port() const { return m_server.serverPort(); }
  int requests() const { return m_requests; }
  QByteArray lastRequest() const { return m_lastRequest; }

 private:
  QTcpServer m_server;
  QByteArray m_response;
  int m_requests = 0;
  QByteArray m_lastRequest;
};

// Accepts connections and never answers: a peer that hangs.
class SilentTcpServer final : public QObject {
 public:
  SilentTcpServer();
  quint16 port() const { return m_server.serverPort(); }

 private:
  QTcpServer m_server;
};

// HTTP CONNECT proxy relaying bytes; with credentials it demands Basic auth
// and answers 407 otherwise.
class ConnectProxyServer final : public QObject {
 public:
  explicit ConnectProxyServer(QByteArray user = {}, QByteArray password = {});
  quint16 port() const { return m_server.serverPort(); }
  int tunnels() const { return m_tunnels; }
  // The targets of the CONNECT lines received ("host:port"), in order.
  const QList<QByteArray>& targets() const { return m_targets; }
  // Opens every tunnel to 127.0.0.1:port, whatever host the request names.
  void routeAllTo(quint16 port) { m_routeAllTo = port; }

 private:
  void serve(QTcpSocket* client);
  QTcpServer m_server;
  QByteArray m_expectedAuth;
  int m_tunnels = 0;
  QList<QByteArray> m_targets;
  quint16 m_routeAllTo = 0;
};

// Debian's microsocks SOCKS5 server on a free loopback port, optionally with
// username and password. isReady() is false when it could not be started.
class MicrosocksProcess final {
 public:
  explicit MicrosocksProcess(const QString& user = {}, const QString& password = {});
  ~MicrosocksProcess();
  bool isReady() const { return m_ready; }
  quint16 port() const { return m_port; }

 private:
  QProcess m_process;
  quint16 m_port = 0;
  bool m_ready = false;
};

// SNTP server (RFC 4330) answering with the local clock shifted by
// offsetSeconds; a silent one reads requests and never answers.
class SntpResponder final : public QObject {
 public:
  explicit SntpResponder(double offsetSeconds, bool silent = false);
  ~SntpResponder() override;
  quint16 port() const { return m_socket.localPort(); }
  int requests() const { return m_requests; }
  // Holds every answer until `first` has read a request, so a client that
  // asks both at once cannot be done before it has asked `first`.
  void answerAfter(SntpResponder& first);

 private:
  void answer();
  void reply(const QNetworkDatagram& request);
  QUdpSocket m_socket;
  double m_offsetSeconds;
  bool m_silent;
  int m_requests = 0;
  SntpResponder* m_gate = nullptr;
  QList<QNetworkDatagram> m_held;
  std::function<void()> m_onRequest;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();

// Sends `request` to 127.0.0.1:`port` and gives everything the peer wrote
// until `until` appeared or the peer closed.
QByteArray exchangeOverLoopback(quint16 port, const QByteArray& request, const QByteArray& until);

}  // namespace vantor::test
