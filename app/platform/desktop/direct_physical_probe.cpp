/*
 * Probes the direct network in two or three steps and reduces each to an outcome and a text line.
 * Each step waits on a Completer that the work itself, a clock limit and the cancel token all try
 * to complete; the first one decides and later ones change nothing. The detached coroutines and
 * callbacks hold copies of that Completer, so they may finish after the step has ended. run joins
 * the steps and turns a cancelled token into no result at all.
 */
#include "platform/desktop/direct_physical_probe.h"

#include <QHostInfo>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <vector>

#include "base/async/completer.h"
#include "core/model/enum_text.h"
#include "core/net/http_client.h"

namespace vantor {

namespace {

using std::chrono::milliseconds;

// Detached: completes `done` unless a limit or the token got there first.
QCoro::Task<void> resolveInto(DirectPhysicalProbe::Resolver resolver, QString host, Completer<ProbeStep> done) {
  std::optional<QList<QHostAddress>> addresses;
  try {
    addresses = co_await resolver(std::move(host));
  } catch (...) {
    addresses.reset();
  }
  // A thrown error, a failed lookup and an empty address list all end as failed.
  done.complete(addresses && !addresses->isEmpty() ? ProbeStep::ok : ProbeStep::failed);
}

// Races the lookup against the limit and the token. The lookup itself is not stopped when it
// loses; its late answer is ignored. The timer and the subscription are locals so that they last
// until the result is in.
QCoro::Task<ProbeStep> dnsStep(DirectPhysicalProbe::Resolver resolver, QString host, milliseconds limit,
                               Clock& clock, CancelToken cancel) {
  Completer<ProbeStep> done;
  TimerHandle timer = clock.singleShot(limit, [done]() mutable { done.complete(ProbeStep::timedOut); });
  Subscription cancelled = cancel.onCancelled([done]() mutable { done.complete(ProbeStep::failed); });
  resolveInto(std::move(resolver), std::move(host), done);
  co_return co_await done.result();
}

QCoro::Task<void> connectInto(DirectPhysicalProbe::Connector connector, TcpTarget target, milliseconds timeout,
                              Completer<ProbeStep> done) {
  std::optional<QString> error;
  try {
    error = co_await connector(target.host, target.port, timeout);
  } catch (const std::exception& e) {
    error = QString::fromUtf8(e.what());
  }
  if (!error) {
    done.complete(ProbeStep::ok);
  } else {
    // The connector reports a time-out only through its text. "Connection timed out" from
    // connectOnce becomes timedOut, while "Connection refused" becomes failed.
    done.complete(error->toLower().contains(u"timed out") ? ProbeStep::timedOut : ProbeStep::failed);
  }
}

// Starts every target at once and then collects the outcomes in order, so the wait is that of the
// slowest attempt, not the sum. It does not stop early at the first success.
QCoro::Task<ProbeStep> tcpStep(DirectPhysicalProbe::Connector connector, QList<TcpTarget> targets,
                               milliseconds timeout, Clock& clock, CancelToken cancel) {
  // Sizing the vector makes a separate Completer for each target; copies of a single one would
  // share one outcome.
  std::vector<Completer<ProbeStep>> attempts(static_cast<std::size_t>(targets.size()));
  std::vector<TimerHandle> limits;
  std::vector<Subscription> cancels;
  for (qsizetype i = 0; i < targets.size(); ++i) {
    Completer<ProbeStep> done = attempts[static_cast<std::size_t>(i)];
    // An outer bound beside the connector's own time-out, so a connector that never answers cannot
    // hold up the step.
    limits.push_back(clock.singleShot(DirectPhysicalProbe::kTcpAttemptLimit,
                                      [done]() mutable { done.complete(ProbeStep::timedOut); }));
    // This outcome does not reach the caller, because run returns none once the token is
    // cancelled.
    cancels.push_back(cancel.onCancelled([done]() mutable { done.complete(ProbeStep::timedOut); }));
    connectInto(connector, targets[i], timeout, done);
  }
  bool anyOk = false;
  bool allTimedOut = true;
  for (const Completer<ProbeStep>& attempt : attempts) {
    const ProbeStep step = co_await attempt.result();
    anyOk = anyOk || step == ProbeStep::ok;
    allTimedOut = allTimedOut && step == ProbeStep::timedOut;
  }
  // One open connection is enough for ok. Without one, timedOut needs every attempt to have timed
  // out: timedOut with failed gives failed. An empty target list also gives timedOut, as the loop
  // never clears the flag.
  co_return anyOk ? ProbeStep::ok : allTimedOut ? ProbeStep::timedOut : ProbeStep::failed;
}

// The state of one HTTP step, shared by the client's callbacks.
struct HttpExchange {
  Completer<CaptiveHttp> done;
  // Empty until the response head arrives. finish reads it without a test, so it may run only
  // after that.
  std::optional<HttpClient::ResponseHead> head;
  QByteArray body;
  QByteArray marker;
  qint64 maxBody = 0;
  // Set when the transfer failed after the head had arrived.
  bool broken = false;

  void finish() {
    const bool matched = DirectPhysicalProbe::bodyContains(body, marker);
    const int status = head->statusCode;
    // The part of a 2xx page that was lost might have held the marker, so a broken one without a
    // match is a failure, not a mismatch. A broken redirect, or a page whose marker had already
    // arrived, still counts as a reply.
    if (broken && status >= 200 && status <= 299 && !matched) {
      done.complete(CaptiveHttpFailure{ProbeFailure::other});
      return;
    }
    std::optional<QString> location;
    for (const auto& [name, value] : head->headers) {
      // Header names are compared without regard to case, and the first match wins.
      if (name.compare(u"location", Qt::CaseInsensitive) == 0) {
        location = value;
        break;
      }
    }
    done.complete(CaptiveHttpReply{status, location, matched});
  }
};

ProbeFailure failureOf(const TransportError& error) {
  switch (error.category()) {
    case TransportError::Category::timeout:
      return ProbeFailure::timedOut;
    case TransportError::Category::socket:
      return DirectPhysicalProbe::classifySocketError(error.message(), error.osMessage(), error.osCode());
    default:
      return ProbeFailure::other;
  }
}

// The client is borrowed: run owns it and must keep it until this task ends. The exchange is
// shared with the callbacks instead, so it lives as long as any of them.
QCoro::Task<CaptiveHttp> httpStep(HttpClient* client, PhysicalProbeRequest request, Clock& clock,
                                  CancelToken cancel) {
  auto exchange = std::make_shared<HttpExchange>();
  exchange->marker = request.expectedBody.toUtf8();
  // A negative limit becomes 0, which keeps no bytes and finishes at the first chunk.
  exchange->maxBody = std::max<qint64>(0, request.maxBodyBytes);
  TimerHandle limit = clock.singleShot(request.httpTimeout, [exchange, client] {
    client->close();
    exchange->done.complete(CaptiveHttpFailure{ProbeFailure::timedOut});
  });
  Subscription cancelled = cancel.onCancelled([exchange, client] {
    client->close();
    exchange->done.complete(CaptiveHttpFailure{ProbeFailure::other});
  });

  HttpClient::Handler handler;
  handler.head = [exchange](const HttpClient::ResponseHead& head) { exchange->head = head; };
  handler.data = [exchange, client](QByteArray chunk) {
    // The body never grows past maxBody. With a limit of 1000 and 900 bytes held, a chunk of 300
    // adds 100 and ends the read; a further chunk would find room 0 and add nothing.
    const qint64 room = exchange->maxBody - exchange->body.size();
    exchange->body += chunk.left(room);
    if (exchange->body.size() >= exchange->maxBody) {
      // Enough read: a portal's large page costs no more than this.
      client->close();
      exchange->finish();
    }
  };
  handler.end = [exchange] {
    if (exchange->head) {
      exchange->finish();
    } else {
      exchange->done.complete(CaptiveHttpFailure{ProbeFailure::other});
    }
  };
  handler.error = [exchange](const TransportError& error) {
    // Once the status is known, finish decides what the partial reply is worth; before that the
    // error itself is the outcome.
    if (exchange->head) {
      exchange->broken = true;
      exchange->finish();
    } else {
      exchange->done.complete(CaptiveHttpFailure{failureOf(error)});
    }
  };
  client->open(HttpClient::Request{"GET",
                                   QUrl(request.captiveUrl),
                                   {{QStringLiteral("cache-control"), QStringLiteral("no-cache")},
                                    {QStringLiteral("pragma"), QStringLiteral("no-cache")}}},
               std::move(handler));
  co_return co_await exchange->done.result();
}

QString httpLine(const CaptiveHttp& http) {
  if (const auto* reply = std::get_if<CaptiveHttpReply>(&http)) {
    return QStringLiteral("http=%1 matched=%2 redirect=%3")
        .arg(reply->statusCode)
        .arg(reply->bodyMatched ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(reply->redirectHost() ? QStringLiteral("yes") : QStringLiteral("none"));
  }
  return QStringLiteral("http=") + enumName(std::get<CaptiveHttpFailure>(http).failure);
}

QCoro::Task<std::optional<QList<QHostAddress>>> lookUp(QString host) {
  Completer<std::optional<QList<QHostAddress>>> done;
  // The answer is delivered only while its context lives: keep it to the end.
  QObject context;
  QHostInfo::lookupHost(host, &context, [done](const QHostInfo& info) mutable {
    if (info.error() != QHostInfo::NoError) {
      done.complete(std::nullopt);
    } else {
      done.complete(info.addresses());
    }
  });
  co_return co_await done.result();
}

// The socket and the timer live in the coroutine's frame, which lasts until the outcome is in, so
// the callback may refer to the socket. Connection, error and timer race for the same Completer.
QCoro::Task<std::optional<QString>> connectOnce(QString host, int port, milliseconds timeout) {
  Completer<std::optional<QString>> done;
  QTcpSocket socket;
  QObject::connect(&socket, &QTcpSocket::connected, [done]() mutable { done.complete(std::nullopt); });
  QObject::connect(&socket, &QAbstractSocket::errorOccurred,
                   [done, &socket](QAbstractSocket::SocketError) mutable { done.complete(socket.errorString()); });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout,
                   [done]() mutable { done.complete(QStringLiteral("Connection timed out")); });
  limit.start(timeout);
  socket.connectToHost(host, static_cast<quint16>(port));
  std::optional<QString> outcome = co_await done.result();
  // The outcome has already been taken, so nothing that closing the socket triggers can alter it.
  socket.abort();
  co_return outcome;
}

}  // namespace

DirectPhysicalProbe::DirectPhysicalProbe(Clock& clock, Resolver resolver, Connector connector, ClientFactory clients)
    : m_clock(clock),
      m_resolver(resolver ? std::move(resolver) : systemResolver()),
      m_connector(connector ? std::move(connector) : socketConnector()),
      m_clients(clients ? std::move(clients) : [] { return HttpClient::create(); }) {}

DirectPhysicalProbe::Resolver DirectPhysicalProbe::systemResolver() { return &lookUp; }

DirectPhysicalProbe::Connector DirectPhysicalProbe::socketConnector() { return &connectOnce; }

bool DirectPhysicalProbe::bodyContains(const QByteArray& body, const QByteArray& marker) {
  return body.contains(marker);
}

// The order of the rules matters where text and number disagree. "Failed host lookup" with code
// 111 is cannotFindHost, since that text is tested first; "network unreachable" with code 111 is
// refused, since that number is tested before that text. Without a code, only the texts decide.
ProbeFailure DirectPhysicalProbe::classifySocketError(const QString& message, const QString& osMessage,
                                                      std::optional<int> code) {
  const QString text = (message + u' ' + osMessage).toLower();
  const auto codeIn = [&](std::initializer_list<int> codes) {
    return code && std::find(codes.begin(), codes.end(), *code) != codes.end();
  };
  if (text.contains(u"failed host lookup") || text.contains(u"nodename nor servname") ||
      text.contains(u"no address associated")) {
    return ProbeFailure::cannotFindHost;
  }
  if (codeIn({61, 111, 10061})) return ProbeFailure::refused;
  if (codeIn({11001})) return ProbeFailure::cannotFindHost;
  if (text.contains(u"refused")) return ProbeFailure::refused;
  if (codeIn({51, 101, 10051})) return ProbeFailure::offline;
  if (text.contains(u"unreachable")) return ProbeFailure::offline;
  if (codeIn({1, 13, 10013})) return ProbeFailure::denied;
  if (text.contains(u"permission denied")) return ProbeFailure::denied;
  if (text.contains(u"timed out")) return ProbeFailure::timedOut;
  return ProbeFailure::other;
}

QCoro::Task<std::optional<PhysicalProbeResult>> DirectPhysicalProbe::run(PhysicalProbeRequest request,
                                                                          CancelToken cancel) {
  if (cancel.isCancelled()) co_return std::nullopt;
  std::unique_ptr<HttpClient> client = m_clients();
  // The marker is searched in the body as received, and maxBodyBytes counts those same bytes.
  client->setAutoUncompress(false);
  client->setProxySelector([](const QUrl&) { return QStringLiteral("DIRECT"); });

  QCoro::Task<ProbeStep> dns = dnsStep(m_resolver, request.dnsHost, request.dnsTimeout, m_clock, cancel);
  // QCoro tasks start when called, so both steps are under way before the first await: 3 s of DNS
  // and 5 s of HTTP take about 5 s together.
  QCoro::Task<CaptiveHttp> http = httpStep(client.get(), request, m_clock, cancel);
  const ProbeStep dnsOutcome = co_await std::move(dns);
  const CaptiveHttp httpOutcome = co_await std::move(http);
  // Tested only after both steps have ended, because the HTTP step uses the client that this frame
  // owns; returning earlier would destroy it under that step.
  if (cancel.isCancelled()) co_return std::nullopt;

  const auto* reply = std::get_if<CaptiveHttpReply>(&httpOutcome);
  std::optional<ProbeStep> tcp;
  // Only status 200 together with the marker skips TCP; a redirect, a 204 or a 200 with other
  // content does not.
  if (!(reply && reply->statusCode == 200 && reply->bodyMatched)) {
    tcp = co_await tcpStep(m_connector, request.tcpTargets, request.tcpTimeout, m_clock, cancel);
  }
  if (cancel.isCancelled()) co_return std::nullopt;

  client->close();
  PhysicalProbeResult result;
  result.dns = dnsOutcome;
  result.http = httpOutcome;
  result.tcp = tcp;
  result.lines = {QStringLiteral("dns=") + enumName(dnsOutcome), httpLine(httpOutcome),
                  QStringLiteral("tcp=") + (tcp ? enumName(*tcp) : QStringLiteral("skipped"))};
  co_return result;
}

}  // namespace vantor
