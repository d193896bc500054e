/*
 * Draws endpoints for the quick-mode kernel's controller and sends it HTTP requests on the
 * loopback address. issue() remembers its last draw, and ensureFree() looks for that draw in a
 * configuration before a start and swaps in a fresh one when the port is taken. activate() sets
 * the separate endpoint that node, mode and traffic requests use; without it they stop before any
 * network work. Every request goes through runExchange(), which reduces callbacks and timers to
 * one Exchange, and its callers turn that into a user text or a rate.
 */
#include "platform/windows/windows_quick_control.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTcpServer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <cmath>
#include <stdexcept>

#include "base/async/completer.h"
#include "base/crypto/secure_bytes.h"
#include "core/model/json_reader.h"
#include "core/net/http_client.h"

namespace vantor {

namespace {

using std::chrono::milliseconds;

// How many fresh ports ensureFree() tries before it hands the configuration back unchanged.
constexpr int kReissueAttempts = 5;

// Throws instead of returning the zero-filled buffer, so issue() fails before it replaces the
// remembered endpoint.
QByteArray secureRandomBytes(int count) {
  QByteArray bytes(count, '\0');
  if (!crypto::FillSecureRandom(bytes.data(), static_cast<std::size_t>(count))) {
    throw std::runtime_error("the secure random source failed");
  }
  return bytes;
}

// The exact compact JSON spelling, with no space after the colon, that ensureFree() searches for.
// A configuration that spells it differently counts as not holding the endpoint.
QByteArray controllerMember(const ControlEndpoint& e) {
  return QByteArrayLiteral("\"external_controller\":\"127.0.0.1:") + QByteArray::number(e.port) + '"';
}

// No JSON escaping is needed, since issue() makes the secret from hex digits alone.
QByteArray secretMember(const ControlEndpoint& e) { return QByteArrayLiteral("\"secret\":\"") + e.secret.toUtf8() + '"'; }

void replaceFirst(QByteArray& text, const QByteArray& from, const QByteArray& to) {
  const qsizetype at = text.indexOf(from);
  if (at >= 0) text.replace(at, from.size(), to);
}

// One request's outcome: a complete reply, no answer in time, or another failure.
struct Exchange {
  enum class Outcome { reply, timedOut, failed };
  Outcome outcome = Outcome::failed;
  int status = 0;
  QByteArray body;
  QString error;
};

// Limits for three successive phases, not one total: with the defaults a request may last 2000 +
// 5000 + 3000 = 10000 ms.
struct Phases {
  milliseconds connect;
  milliseconds response;
  milliseconds body;
};

// Shared by the client's callbacks and the phase timers, which both live inside it.
struct ExchangeState {
  Completer<Exchange> done;
  std::unique_ptr<HttpClient> client;
  TimerHandle limit;
  Exchange result;

  // Status and body gathered so far go out with any outcome, so a timed-out exchange may carry a
  // partial body; callers must check the outcome first.
  void finish(Exchange::Outcome outcome, QString error = {}) {
    result.outcome = outcome;
    result.error = std::move(error);
    done.complete(result);
  }
};

QCoro::Task<Exchange> runExchange(std::unique_ptr<HttpClient> client, Clock& clock, HttpClient::Request request,
                                  Phases phases) {
  auto state = std::make_shared<ExchangeState>();
  // Callbacks and timers take the raw pointer because the state owns them; a shared pointer in
  // them would form a cycle. This coroutine's frame keeps the state alive until the exchange is
  // over.
  ExchangeState* s = state.get();
  s->client = std::move(client);
  s->client->setAutoUncompress(false);
  s->client->setProxySelector([](const QUrl&) { return QStringLiteral("DIRECT"); });
  // A connect timeout counts as failed, not timedOut, so send() reports the controller as
  // unreachable and keeps this text in m_lastError.
  s->limit = clock.singleShot(phases.connect, [s] { s->finish(Exchange::Outcome::failed, QStringLiteral("connection timed out")); });

  HttpClient::Handler handler;
  handler.connected = [s, &clock, phases] {
    s->limit = clock.singleShot(phases.response, [s] { s->finish(Exchange::Outcome::timedOut); });
  };
  handler.head = [s, &clock, phases](const HttpClient::ResponseHead& head) {
    s->result.status = head.statusCode;
    // Started once at the head and not renewed by chunks, so a slow trickle of data still ends in
    // time.
    s->limit = clock.singleShot(phases.body, [s] { s->finish(Exchange::Outcome::timedOut); });
  };
  handler.data = [s](QByteArray chunk) {
    s->result.body += chunk;
    // Checked after appending: a body of exactly 65536 bytes passes, one of 65537 fails.
    if (s->result.body.size() > WindowsQuickControl::kMaxReplyBytes) {
      s->client->close();
      s->finish(Exchange::Outcome::failed, QStringLiteral("reply larger than 64 KiB"));
    }
  };
  handler.end = [s] { s->finish(Exchange::Outcome::reply); };
  handler.error = [s](const TransportError& e) { s->finish(Exchange::Outcome::failed, e.message()); };
  s->client->open(std::move(request), std::move(handler));

  Exchange outcome = co_await s->done.result();
  s->client->close();
  s->limit.reset();
  co_return outcome;
}

// Stateless makes a sequence cut off at the end an error, where a stateful decoder would wait for
// more bytes.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

// The kernel's reply as a JSON object; none for any other shape.
std::optional<nlohmann::ordered_json> jsonObject(const QByteArray& body) {
  std::optional<nlohmann::ordered_json> doc = readJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

// Falls back to the plain member only when the total is missing or null; a total of another type
// reads as 0. Fractions are cut toward zero, so 12.9 gives 12.
qint64 counter(const nlohmann::ordered_json& object, const char* total, const char* plain) {
  auto value = object.find(total);
  if (value == object.end() || value->is_null()) value = object.find(plain);
  if (value == object.end() || !value->is_number()) return 0;
  const double number = std::trunc(value->get<double>());
  // Out of range reads as nothing rather than as a wrapped number.
  if (!(number >= -9.2e18 && number <= 9.2e18)) return 0;
  return static_cast<qint64>(number);
}

}  // namespace

WindowsQuickControl::WindowsQuickControl(Clock& clock, ClientFactory clients, RandomBytes random, Limits limits)
    : m_clock(clock),
      m_clients(clients ? std::move(clients) : [] { return HttpClient::create(); }),
      m_random(random ? std::move(random) : &secureRandomBytes),
      m_limits(limits) {}

// The port is the four random bytes, read big-endian, modulo the 16383 ports of the range: 00 00
// 40 00 is 16384, which leaves 1 and gives port 49153. Whether that port is free is not checked
// here.
ControlEndpoint WindowsQuickControl::issue() {
  const QByteArray portBytes = m_random(4);
  quint32 draw = 0;
  // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and would
  // overwrite the bits already drawn.
  for (char b : portBytes) draw = (draw << 8) | static_cast<quint8>(b);
  const int span = kLastPort - kFirstPort + 1;
  ControlEndpoint endpoint{kFirstPort + static_cast<int>(draw % static_cast<quint32>(span)),
                           QString::fromLatin1(m_random(16).toHex())};
  m_issued = endpoint;
  return endpoint;
}

bool WindowsQuickControl::isFree(int port) {
  QTcpServer probe;
  const bool bound = probe.listen(QHostAddress(QHostAddress::LocalHost), static_cast<quint16>(port));
  probe.close();
  return bound;
}

// The endpoint returned is the one the returned text names; none means the text does not carry the
// last issued endpoint, and it comes back untouched.
QuickControlCheck WindowsQuickControl::ensureFree(const QByteArray& config) {
  if (!m_issued) return {config, std::nullopt};
  // Copied, because issue() below overwrites m_issued while the old members are still needed for
  // the replacement.
  const ControlEndpoint old = *m_issued;
  if (!config.contains(controllerMember(old))) return {config, std::nullopt};
  if (isFree(old.port)) return {config, old};
  for (int attempt = 0; attempt < kReissueAttempts; ++attempt) {
    const ControlEndpoint next = issue();
    if (!isFree(next.port)) continue;
    QByteArray text = config;
    replaceFirst(text, controllerMember(old), controllerMember(next));
    replaceFirst(text, secretMember(old), secretMember(next));
    return {text, next};
  }
  return {config, old};
}

// The previous reading is dropped because a rate between two kernels' counters would mean nothing.
void WindowsQuickControl::activate(std::optional<ControlEndpoint> endpoint) {
  m_active = std::move(endpoint);
  m_lastReading.reset();
}

void WindowsQuickControl::deactivate() {
  m_active.reset();
  m_lastReading.reset();
}

QString WindowsQuickControl::errorText(int status, const QByteArray& body) {
  if (const auto object = jsonObject(body)) {
    const auto message = object->find("message");
    if (message != object->end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
      return QString::fromStdString(message->get<std::string>());
    }
  }
  return QStringLiteral("HTTP ") + QString::number(status);
}

// Clears m_lastError first, so it describes this request alone. It is set for transport failures
// and undecodable replies, but not for timeouts or HTTP error statuses, whose text is returned
// only.
QCoro::Task<std::optional<QString>> WindowsQuickControl::send(QByteArray method, QString path, QByteArray body) {
  m_lastError.reset();
  if (!m_active) co_return QStringLiteral("快速模式没在运行");
  HttpClient::Request request{std::move(method),
                              QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_active->port).arg(path)),
                              {{QStringLiteral("authorization"), QStringLiteral("Bearer ") + m_active->secret},
                               {QStringLiteral("content-type"), QStringLiteral("application/json")}},
                              std::move(body)};
  const Exchange outcome = co_await runExchange(m_clients(), m_clock, std::move(request),
                                                Phases{m_limits.connect, m_limits.response, m_limits.body});
  switch (outcome.outcome) {
    case Exchange::Outcome::timedOut:
      co_return QStringLiteral("内核控制口没有响应");
    case Exchange::Outcome::failed:
      m_lastError = outcome.error;
      co_return QStringLiteral("内核控制口连不上");
    case Exchange::Outcome::reply:
      break;
  }
  // Comes before the status check, so a 2xx reply with a malformed body is a failure too.
  if (!strictUtf8(outcome.body)) {
    m_lastError = QStringLiteral("reply is not UTF-8");
    co_return QStringLiteral("内核控制口连不上");
  }
  if (outcome.status >= 200 && outcome.status <= 299) co_return std::nullopt;
  co_return errorText(outcome.status, outcome.body);
}

// The tag goes through QJsonObject so that quotes and backslashes in it are escaped.
QCoro::Task<std::optional<QString>> WindowsQuickControl::selectNode(QString tag) {
  return send("PUT", QStringLiteral("/proxies/proxy"),
              QJsonDocument(QJsonObject{{QStringLiteral("name"), tag}}).toJson(QJsonDocument::Compact));
}

QCoro::Task<std::optional<QString>> WindowsQuickControl::setMode(QString word) {
  return send("PATCH", QStringLiteral("/configs"),
              QJsonDocument(QJsonObject{{QStringLiteral("mode"), word}}).toJson(QJsonDocument::Compact));
}

// A missing counter reads as 0, so "{}" gives zero totals rather than none.
std::optional<WindowsQuickControl::Totals> WindowsQuickControl::readTotals(const QByteArray& body) {
  const auto object = jsonObject(body);
  if (!object) return std::nullopt;
  return Totals{counter(*object, "downTotal", "down"), counter(*object, "upTotal", "up")};
}

// Going from 1000 to 4000 bytes in 2000 ms gives 3000 × 1000 / 2000 = 1500. The product is taken
// in double, where a large difference cannot overflow qint64.
std::optional<qint64> WindowsQuickControl::rateFromTotals(qint64 previous, qint64 current, qint64 elapsedMs) {
  if (elapsedMs < 1 || current < previous) return std::nullopt;
  return std::llround(static_cast<double>(current - previous) * 1000.0 / static_cast<double>(elapsedMs));
}

// Failed readings return before m_lastReading changes, so the next rate spans the whole time since
// the last good one. m_lastError is left alone.
QCoro::Task<std::optional<TrafficSample>> WindowsQuickControl::trafficRate() {
  if (!m_active) co_return std::nullopt;
  HttpClient::Request request{"GET", QUrl(QStringLiteral("http://127.0.0.1:%1/traffic").arg(m_active->port)),
                              {{QStringLiteral("authorization"), QStringLiteral("Bearer ") + m_active->secret}}};
  const milliseconds step = m_limits.trafficStep;
  const Exchange outcome = co_await runExchange(m_clients(), m_clock, std::move(request),
                                                Phases{std::min(step, m_limits.connect), step, step});
  if (outcome.outcome != Exchange::Outcome::reply || outcome.status != 200) co_return std::nullopt;
  const std::optional<Totals> totals = readTotals(outcome.body);
  if (!totals) co_return std::nullopt;

  // Taken after the reply is complete, to match the moment the counters arrived.
  const qint64 now = std::chrono::duration_cast<milliseconds>(m_clock.elapsed()).count();
  const std::optional<Reading> previous = m_lastReading;
  m_lastReading = Reading{now, *totals};
  if (!previous) co_return TrafficSample{0, 0};
  const qint64 elapsed = now - previous->atMs;
  // A counter that went back shows as 0 once, and the new totals are already the base for the next
  // reading. The up rate comes first here, while Totals starts with down.
  co_return TrafficSample{rateFromTotals(previous->totals.up, totals->up, elapsed).value_or(0),
                          rateFromTotals(previous->totals.down, totals->down, elapsed).value_or(0)};
}

}  // namespace vantor
