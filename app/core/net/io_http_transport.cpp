/*
 * Performs one GET or HEAD per send() call on a client of its own and ends in a single result or a
 * typed exception. send() hands the client to an Exchange, whose hops go from connecting to
 * responding and then either to the next hop or to the collected body. Cancellation, the total
 * deadline and the idle watchdog run beside the hops and end in the same fail(). Callbacks hold
 * weak references, so the shared pointer in send()'s coroutine frame keeps the exchange alive.
 */
#include "core/net/io_http_transport.h"

#include <QSet>

#include "base/async/completer.h"
#include "core/net/header_value.h"
#include "core/net/transport_error_mapper.h"

namespace vantor {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

const QString kTimedOutText = QStringLiteral("请求超时");

// Other 3xx codes, such as 304, are delivered as ordinary responses even when they carry a
// Location.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request from send() to its single outcome: the first of success,
// failure, cancellation and deadline completes the result; later outcomes do
// nothing. Redirects are followed hop by hop on the same client.
class Exchange final : public std::enable_shared_from_this<Exchange> {
 public:
  Exchange(Clock& clock, HttpRequestSpec spec, std::optional<CancelToken> cancel, std::unique_ptr<HttpClient> client)
      : m_clock(clock), m_spec(std::move(spec)), m_cancel(std::move(cancel)), m_client(std::move(client)) {}

  // Covers an exchange dropped before any outcome; after one, the client is already gone and this
  // changes nothing.
  ~Exchange() { cleanUp(); }

  SharedResult<HttpResult> result() const { return m_done.result(); }

  // Needs an owning shared_ptr, since weak_from_this() is empty during construction. The deadline
  // is armed once here and spans all hops, while the watchdog restarts with each phase.
  void run() {
    std::weak_ptr<Exchange> weak = weak_from_this();
    if (m_cancel) {
      m_cancelSubscription = m_cancel->onCancelled([weak] {
        if (auto self = weak.lock()) self->fail(HttpTransportException::cancelled());
      });
    }
    if (m_spec.totalDeadline) {
      m_deadline = m_clock.singleShot(*m_spec.totalDeadline, [weak] {
        if (auto self = weak.lock()) self->fail(HttpTransportException(HttpFailureKind::timedOut, kTimedOutText));
      });
    }
    if (!m_client) {
      fail(TransportError(TransportError::Category::other, QStringLiteral("StateError"),
                          QStringLiteral("no HTTP client")));
      return;
    }
    openHop(m_spec.uri);
  }

 private:
  enum class Phase { connecting, responding };

  // Keeps both spellings of every host visited, e.g. xn--bcher-kva.example and bücher.example,
  // because the error mapper is given the whole set.
  void noteHost(const QUrl& url) {
    m_hosts.insert(url.host(QUrl::FullyEncoded));
    m_hosts.insert(url.host(QUrl::PrettyDecoded));
  }

  void openHop(const QUrl& url) {
    // After an outcome m_client is null, so going on would dereference it in open().
    if (m_done.isCompleted()) return;
    noteHost(url);
    m_current = url;
    // Cleared for each hop, so the result carries the status and headers of the last response
    // only.
    m_statusCode = 0;
    m_headers.clear();
    m_locations.clear();
    startPhase(Phase::connecting);

    HttpClient::Request request;
    request.method = m_spec.method == HttpMethod::head ? "HEAD" : "GET";
    request.url = url;
    for (const auto& header : m_spec.headers) request.headers.append(header);
    std::weak_ptr<Exchange> weak = weak_from_this();
    HttpClient::Handler handler;
    handler.connected = [weak] {
      if (auto self = weak.lock()) self->startPhase(Phase::responding);
    };
    handler.head = [weak](const HttpClient::ResponseHead& head) {
      if (auto self = weak.lock()) self->onHead(head);
    };
    handler.progress = [weak] {
      if (auto self = weak.lock()) self->touch();
    };
    handler.collected = [weak](QByteArray body, bool truncated) {
      if (auto self = weak.lock()) self->succeed(std::move(body), truncated);
    };
    handler.error = [weak](const TransportError& error) {
      if (auto self = weak.lock()) self->fail(error);
    };
    m_client->open(std::move(request), std::move(handler));
  }

  // The connect limit runs until the connection is ready, then the response
  // limit between any two signs of life.
  void startPhase(Phase phase) {
    m_phase = phase;
    const milliseconds limit = phase == Phase::connecting ? m_spec.connectTimeout : m_spec.responseTimeout;
    m_limit = limit;
    m_lastActivity = m_clock.elapsed();
    m_watchdog.reset();
    // A limit of zero or less leaves the phase without a watchdog.
    if (limit.count() > 0) armWatchdog(limit);
  }

  void armWatchdog(milliseconds delay) {
    std::weak_ptr<Exchange> weak = weak_from_this();
    m_watchdog = m_clock.singleShot(delay, [weak] {
      if (auto self = weak.lock()) self->checkWatchdog();
    });
  }

  // Only moves the timestamp; the running timer stays as it is and checkWatchdog() works out what
  // is left.
  void touch() { m_lastActivity = m_clock.elapsed(); }

  // With a 10000 ms limit and the last activity at 4000 ms, the timer fires at 10000, finds 6000
  // ms idle and re-arms for 4000, so silence fails at 14000.
  void checkWatchdog() {
    if (m_done.isCompleted()) return;
    const microseconds idle = m_clock.elapsed() - m_lastActivity;
    if (idle >= m_limit) {
      const QString what = m_phase == Phase::connecting
                               ? QStringLiteral("Connecting timed out after %1 ms")
                               : QStringLiteral("No data received for %1 ms");
      fail(TransportError::timeout(what.arg(m_limit.count())));
      return;
    }
    // Rounded up, because a remainder of 0.3 ms cut to 0 would fire again before the limit is
    // reached.
    armWatchdog(std::chrono::ceil<milliseconds>(m_limit - idle));
  }

  // Groups repeated headers under their lowercase name in arrival order. Two Location lines fail
  // the request whatever the status; a redirect status without Location falls through and waits
  // for its body like any other response.
  void onHead(const HttpClient::ResponseHead& head) {
    touch();
    m_statusCode = head.statusCode;
    for (const auto& [name, value] : head.headers) {
      const QString key = name.toLower();
      if (key == u"location") m_locations.append(value);
      m_headers[key].append(decodeHeaderValue(value));
    }
    if (m_locations.size() > 1) {
      fail(TransportError::httpProtocol(QStringLiteral("More than one value for header location")));
      return;
    }
    if (isRedirect(head.statusCode) && !m_locations.isEmpty()) {
      followRedirect(decodeHeaderValue(m_locations.first()));
      return;
    }
  }

  void followRedirect(const QString& location) {
    // The redirect's own body is not read: its connection is dropped now.
    m_client->close();
    const QUrl reference(location);
    if (!reference.isValid()) {
      fail(TransportError::format(QStringLiteral("Invalid redirect location")));
      return;
    }
    const QUrl target = m_current.resolved(reference);
    const QString scheme = target.scheme().toLower();
    if (scheme != u"http" && scheme != u"https") {
      fail(HttpTransportException(HttpFailureKind::other, QStringLiteral("重定向到了不支持的地址")));
      return;
    }
    // Plain http is refused as a target even when the current hop is http, so only the first URL
    // may use it.
    if (scheme == u"http") {
      fail(HttpTransportException(HttpFailureKind::insecureRedirect, QString()));
      return;
    }
    // Counts before comparing: redirect number kMaxRedirects is still followed, the next one
    // fails.
    if (++m_redirects > IoHttpTransport::kMaxRedirects) {
      fail(HttpTransportException(HttpFailureKind::other, QStringLiteral("重定向次数过多")));
      return;
    }
    openHop(target);
  }

  // A truncated body is still a success; the caller must look at the flag.
  void succeed(QByteArray body, bool truncated) {
    if (m_done.isCompleted()) return;
    HttpResult result;
    result.statusCode = m_statusCode;
    result.headers = std::move(m_headers);
    result.body = std::move(body);
    result.truncated = truncated;
    m_done.complete(std::move(result));
    cleanUp();
  }

  void fail(const TransportError& error) { fail(TransportErrorMapper::map(error, m_hosts)); }

  void fail(const HttpTransportException& failure) {
    // The first outcome wins. Completing before cleanUp() means anything that re-enters finds the
    // result already settled.
    if (m_done.isCompleted()) return;
    m_done.fail(std::make_exception_ptr(failure));
    cleanUp();
  }

  void cleanUp() {
    m_watchdog.reset();
    m_deadline.reset();
    m_cancelSubscription.reset();
    if (m_client) {
      m_client->close();
      // cleanUp() can run inside one of the client's own callbacks, where deleting it at once
      // would destroy the object still on the call stack. close() has already silenced it, and
      // release() leaves m_client null so a second call skips this block.
      m_client.release()->deleteLater();
    }
  }

  // Held by reference: the clock must outlive every exchange.
  Clock& m_clock;
  HttpRequestSpec m_spec;
  std::optional<CancelToken> m_cancel;
  std::unique_ptr<HttpClient> m_client;
  Completer<HttpResult> m_done;
  Subscription m_cancelSubscription;
  TimerHandle m_deadline;
  TimerHandle m_watchdog;
  Phase m_phase = Phase::connecting;
  milliseconds m_limit{};
  microseconds m_lastActivity{};
  QSet<QString> m_hosts;
  QUrl m_current;
  int m_redirects = 0;
  int m_statusCode = 0;
  QMap<QString, QStringList> m_headers;
  QStringList m_locations;
};

}  // namespace

HttpClientFactory defaultHttpClientFactory() {
  return [] { return HttpClient::create(); };
}

IoHttpTransport::IoHttpTransport(Clock& clock, HttpClientFactory clientFactory,
                                 HttpClient::ProxySelector proxySelector)
    : m_clock(clock), m_clientFactory(std::move(clientFactory)), m_proxySelector(std::move(proxySelector)) {}

QCoro::Task<HttpResult> IoHttpTransport::send(HttpRequestSpec spec, std::optional<CancelToken> cancel) {
  if (cancel && cancel->isCancelled()) throw HttpTransportException::cancelled();
  std::unique_ptr<HttpClient> client = m_clientFactory ? m_clientFactory() : nullptr;
  if (client) {
    client->setAutoUncompress(true);
    // Required, as openHop() sets no data or end handler. With a cap of 1000, a longer body
    // arrives as 1001 bytes marked truncated.
    client->setCollectBody(spec.maxBytes);
    if (m_proxySelector) client->setProxySelector(m_proxySelector);
  }
  auto exchange = std::make_shared<Exchange>(m_clock, std::move(spec), std::move(cancel), std::move(client));
  exchange->run();
  co_return co_await exchange->result();
}

}  // namespace vantor
