#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <optional>
#include <utility>

#include "support/net/test_certificates.h"

// An HTTP/1.1 server for tests on 127.0.0.1 port 0, plain or TLS. Each
// request is answered by a handler with raw bytes, so a test can send any
// status, header line, framing or malformed reply; a reply may leave the
// connection open (a stalled peer) to be fed later. Serves from the test's
// own event loop.
namespace vantor::test {

struct TestHttpRequest {
  QByteArray method;
  QByteArray target;  // as on the request line
  QByteArray head;    // the request line and header lines, as received
  // The value of the first header line with this name (any case), or empty.
  QByteArray header(QByteArrayView name) const;
};

struct TestHttpReply {
  QByteArray bytes;   // written at once
  bool close = true;  // close after writing; false keeps the connection open
  bool reset = false;  // reset the connection after writing (instead of closing it)
};

class TestHttpServer final : public QObject {
 public:
  using Handler = std::function<TestHttpReply(const TestHttpRequest&)>;

  explicit TestHttpServer(Handler handler, std::optional<TestCertificate> tls = std::nullopt);
  ~TestHttpServer() override;

  quint16 port() const { return m_server->serverPort(); }
  // "https://127.0.0.1:<port>" (or http), or with another host name.
  QString origin(const QString& host = QStringLiteral("127.0.0.1")) const;
  const QList<TestHttpRequest>& requests() const { return m_requests; }
  int connections() const { return m_connections; }
  // Writes to every connection kept open, and closes them when asked.
  void writeToOpen(const QByteArray& bytes, bool close = false);
  int openConnections() const;

  // A complete response with Content-Length (header names and values as given).
  static QByteArray response(int status, const QList<std::pair<QByteArray, QByteArray>>& headers = {},
                             const QByteArray& body = {});
  // Only the head: status line, headers and the blank line.
  static QByteArray head(int status, const QList<std::pair<QByteArray, QByteArray>>& headers = {});
  static QByteArray gzip(const QByteArray& data);
  // The body in chunked framing, cut into pieces of `pieceSize`.
  static QByteArray chunked(const QByteArray& body, qsizetype pieceSize = 1000);

 private:
  class Listener;
  void serve(QTcpSocket* socket);
  Handler m_handler;
  bool m_tls = false;
  QTcpServer* m_server = nullptr;
  QList<TestHttpRequest> m_requests;
  QList<QPointer<QTcpSocket>> m_open;
  int m_connections = 0;
};

}  // namespace vantor::test
