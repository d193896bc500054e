/*
 * Runs a GET on a client from the factory and gives the caller a response as soon as the head
 * arrives, while the body goes on flowing into that response. The client's callbacks share one
 * Pending record: until the head is there, errors and time limits fail its completer, and
 * afterwards chunks, end and errors go to the response through a weak pointer. The waiting
 * coroutine keeps the client alive up to the head, the response after it. A caller that drops the
 * response therefore closes the connection.
 */
#include "core/update/io_download_transport.h"

#include "core/model/http_transport_exception.h"
#include "core/net/transport_error.h"

namespace vantor {
namespace {

// A response whose body comes from an HttpClient; aborting closes the client.
class ClientResponse final : public DownloadResponse {
 public:
  ClientResponse(int status, QList<std::pair<QString, QString>> headers, std::shared_ptr<HttpClient> client)
      : DownloadResponse(status, std::move(headers)), m_client(std::move(client)) {}
  ~ClientResponse() override { closeConnection(); }

  // Drops the client without calling close on it; a later abort or the destructor then stops at
  // the null check in closeConnection.
  void finished() { m_client.reset(); }

 protected:
  void closeConnection() override {
    if (!m_client) return;
    m_client->close();
    m_client.reset();
  }

 private:
  std::shared_ptr<HttpClient> m_client;
};

// The request from opening to the head; then the body feeds the response.
struct Pending {
  Completer<std::shared_ptr<DownloadResponse>> head;
  std::weak_ptr<ClientResponse> response;
  TimerHandle limit;
};

}  // namespace

IoDownloadTransport::IoDownloadTransport(Clock& clock, HttpClientFactory clientFactory)
    : m_clock(clock), m_clientFactory(std::move(clientFactory)) {}

QCoro::Task<std::shared_ptr<DownloadResponse>> IoDownloadTransport::get(QUrl url, HttpHeaders headers,
                                                                        std::optional<qint64> startOffset) {
  // The last reference can go inside one of the client's own callbacks, as when finished() runs
  // from the end handler, so the client is deleted later and not in the middle of its call.
  std::shared_ptr<HttpClient> client(m_clientFactory ? m_clientFactory().release() : nullptr,
                                     [](HttpClient* c) {
                                       if (c) c->deleteLater();
                                     });
  if (!client) throw TransportError(TransportError::Category::other, QStringLiteral("StateError"),
                                    QStringLiteral("no HTTP client"));
  client->setAutoUncompress(false);
  client->setReadChunk(kReadChunk);

  HttpClient::Request request;
  request.method = "GET";
  request.url = url;
  for (const auto& header : headers) request.headers.append(header);
  // No offset, or 0, asks for the whole body. An offset of 1048576 sends "bytes=1048576-", open at
  // the end.
  if (startOffset && *startOffset > 0) {
    request.headers.append({QStringLiteral("range"), QStringLiteral("bytes=%1-").arg(*startOffset)});
  }

  auto pending = std::make_shared<Pending>();
  Clock& clock = m_clock;
  // Weak, because the handlers are given to the client itself: a strong pointer in them could keep
  // it alive through its own callbacks.
  std::weak_ptr<HttpClient> weakClient = client;
  std::weak_ptr<Pending> weakPending = pending;
  const auto timeOut = [weakPending, weakClient](const char* what) {
    auto p = weakPending.lock();
    if (p && p->head.fail(std::make_exception_ptr(TransportError::timeout(QString::fromLatin1(what))))) {
      if (auto c = weakClient.lock()) c->close();
    }
  };
  pending->limit = clock.singleShot(kLimit, [timeOut] { timeOut("Connecting timed out"); });

  HttpClient::Handler handler;
  handler.connected = [pending, &clock, timeOut] {
    // Replaces the connect limit with a fresh one: a connection made after 19 s still leaves 20 s
    // for the head.
    pending->limit = clock.singleShot(kLimit, [timeOut] { timeOut("No response head in time"); });
  };
  handler.head = [pending, weakClient](const HttpClient::ResponseHead& head) {
    pending->limit.reset();
    auto client = weakClient.lock();
    if (!client) return;
    auto response = std::make_shared<ClientResponse>(head.statusCode, head.headers, client);
    pending->response = response;
    // If the head was already settled, for example by a timeout, nobody will receive this
    // response, so it is aborted at once.
    if (!pending->head.complete(std::shared_ptr<DownloadResponse>(response))) response->abort();
  };
  handler.data = [pending](QByteArray bytes) {
    if (auto r = pending->response.lock()) r->pushChunk(std::move(bytes));
  };
  handler.end = [pending] {
    if (auto r = pending->response.lock()) {
      r->pushEnd();
      r->finished();
    }
  };
  handler.error = [pending](const TransportError& error) {
    pending->limit.reset();
    // Once a response exists, the error ends its body stream; before that it becomes the exception
    // thrown from get.
    if (auto r = pending->response.lock()) {
      r->pushError(error.typeName());
      r->finished();
      return;
    }
    pending->head.fail(std::make_exception_ptr(error));
  };
  client->open(std::move(request), std::move(handler));
  co_return co_await pending->head.result();
}

}  // namespace vantor
