/*
 * Downloads a subscription and turns the answer into text, usage, profile and status details. Both
 * entry points take the same path: download checks the address, sends the request and translates
 * transport failures, then interpret judges the answer and decodes the body through runHeavy.
 * fetch makes one attempt with the chosen agent, while probe works with smaller limits and may try
 * a second agent. Failures leave as exceptions, and some carry the usage and profile already read
 * from the headers, which probe puts into a later success.
 */
#include "core/subscription/default_subscription_fetcher.h"

#include "base/async/run_heavy.h"
#include "core/model/apple_text.h"
#include "core/subscription/header_number.h"
#include "core/subscription/status_line_parser.h"
#include "core/subscription/subscription_fetch_errors.h"
#include "core/subscription/subscription_fetch_ladder.h"
#include "core/subscription/subscription_profile_parser.h"
#include "core/subscription/subscription_url.h"
#include "core/subscription/subscription_user_info_parser.h"
#include "core/model/text_codecs.h"
#include "core/subscription/url_components.h"

namespace vantor {
namespace {

const QString kFetcherLogTag = QStringLiteral("subscription");

// Decoding, trimming and reading the status lines of a body cost about as
// much as converting sixteen times as many characters: a provider's list of
// a few hundred links would otherwise hold the loop for a millisecond.
constexpr qint64 kBodyCostPerByte = 16;

struct BodyText {
  QString text;
  std::optional<SubscriptionStatusInfo> statusInfo;
};

// A blank body skips the status lines and comes back as empty text, which interpret turns into its
// own error. The time is an input, so the function needs no clock.
BodyText readBody(const std::pair<QByteArray, TimePoint>& in) {
  BodyText body;
  body.text = AppleText::trimWhitespacesAndNewlines(TextCodecs::utf8OrLatin1(in.first));
  if (!body.text.isEmpty()) body.statusInfo = StatusLineParser::fromBody(body.text, in.second);
  return body;
}

// download has already turned a cancellation into its own failure, so from there only kind other
// reaches the generic text at the end.
SubscriptionFetchException mapTransportFailure(const HttpTransportException& e) {
  switch (e.kind()) {
    case HttpFailureKind::offline: return SubscriptionFetchErrors::offline();
    case HttpFailureKind::timedOut: return SubscriptionFetchErrors::timedOut();
    case HttpFailureKind::cannotFindHost: return SubscriptionFetchErrors::cannotFindHost();
    case HttpFailureKind::insecureRedirect: return SubscriptionFetchErrors::insecureHttp();
    case HttpFailureKind::cancelled:
    case HttpFailureKind::other: break;
  }
  return SubscriptionFetchErrors::transport(DefaultSubscriptionFetcher::userReason(e.message()));
}

// The size a cut body stands for: the declared length counts only for a body
// sent as is (an encoded body's length says nothing about the decoded one).
qint64 oversizedBytes(const HttpResult& result) {
  qint64 size = result.body.size();
  const auto encoding = result.header(QStringLiteral("content-encoding"));
  if (!encoding || encoding->compare(u"identity", Qt::CaseInsensitive) == 0) {
    if (const auto length = result.header(QStringLiteral("content-length"))) {
      // A declared 20000000 replaces the 8388608 bytes kept of a cut body; a smaller or unreadable
      // length changes nothing.
      if (const auto n = HeaderNumber::parseInt(*length)) size = std::max(size, *n);
    }
  }
  // The reported size has to exceed the limit even when the body was cut exactly at it: 8388608
  // becomes 8388609.
  if (size <= DefaultSubscriptionFetcher::kMaxBodyBytes) size = DefaultSubscriptionFetcher::kMaxBodyBytes + 1;
  return size;
}

}  // namespace

DefaultSubscriptionFetcher::DefaultSubscriptionFetcher(HttpTransport& transport, QString userAgent,
                                                       QString legacyUserAgent, DiagnosticLog& log,
                                                       const Clock& clock)
    : m_transport(transport),
      m_userAgent(std::move(userAgent)),
      m_legacyUserAgent(std::move(legacyUserAgent)),
      m_log(log),
      m_clock(clock) {}

// The arguments are taken by value because the coroutine can resume after the caller's own copies
// are gone.
QCoro::Task<FetchedSubscription> DefaultSubscriptionFetcher::fetch(QString url, CancelToken cancel,
                                                                   FetchIdentity identity) {
  const QString agent = identity == FetchIdentity::primary ? m_userAgent : m_legacyUserAgent;
  HttpResult result = co_await download(url, cancel, agent, Mode::fetch);
  co_return co_await interpret(std::move(result), false);
}

QCoro::Task<FetchedSubscription> DefaultSubscriptionFetcher::probe(QString url, std::optional<CancelToken> cancel) {
  std::optional<SubscriptionFetchException> first;
  try {
    co_return co_await probeOnce(url, cancel, m_userAgent);
  } catch (const SubscriptionFetchException& e) {
    // A second attempt with an identical agent would only repeat the first.
    if (m_legacyUserAgent == m_userAgent || !SubscriptionFetchLadder::shouldRetryWithLegacy(e.code())) throw;
    // Kept for later, since C++ does not allow co_await inside a catch handler.
    first = e;
  }
  if (cancel && cancel->isCancelled()) throw SubscriptionFetchErrors::cancelled();

  std::optional<FetchedSubscription> legacy;
  try {
    legacy = co_await probeOnce(url, cancel, m_legacyUserAgent);
  } catch (const VantorFailure& e) {
    // A cancelled retry is reported as cancelled; for other failures of the retry the caller sees
    // the first failure instead.
    if (e.code() == FailureCode::cancelled) e.raise();
    throw *first;
  }
  FetchedSubscription combined = std::move(*legacy);
  // What the first failure brought along wins over the second answer, field by field: a first
  // failure with usage but no profile replaces only the usage.
  if (first->userInfo()) combined.userInfo = first->userInfo();
  if (first->profile()) combined.profile = first->profile();
  co_return combined;
}

QCoro::Task<FetchedSubscription> DefaultSubscriptionFetcher::probeOnce(QString url, std::optional<CancelToken> cancel,
                                                                       QString userAgent) {
  HttpResult result = co_await download(url, cancel, userAgent, Mode::probe);
  // A body cut at the probe's cap is fine: the check only wants to see one.
  co_return co_await interpret(std::move(result), true);
}

QCoro::Task<HttpResult> DefaultSubscriptionFetcher::download(QString url, std::optional<CancelToken> cancel,
                                                             QString userAgent, Mode mode) {
  // Everything that can be refused locally is refused before a request exists. Plain http gets its
  // own error, while other schemes and unparsable text count as a bad address.
  const auto parts = UrlComponents::parse(url);
  const QString scheme = parts && parts->scheme ? parts->scheme->toLower() : QString();
  if (scheme != u"http" && scheme != u"https") throw SubscriptionFetchErrors::badUrl();
  if (scheme == u"http") throw SubscriptionFetchErrors::insecureHttp();
  const std::optional<QUrl> uri = SubscriptionUrl::requestUri(url);
  if (!uri) throw SubscriptionFetchErrors::badUrl();
  if (cancel && cancel->isCancelled()) throw SubscriptionFetchErrors::cancelled();

  HttpRequestSpec spec;
  spec.method = HttpMethod::get;
  spec.uri = *uri;
  spec.headers = {{QStringLiteral("User-Agent"), userAgent},
                  {QStringLiteral("Accept"), QStringLiteral("*/*")},
                  {QStringLiteral("Accept-Language"), QStringLiteral("zh-CN,zh;q=0.9")},
                  {QStringLiteral("Accept-Encoding"), QStringLiteral("gzip")}};
  if (mode == Mode::fetch) {
    spec.connectTimeout = kFetchTimeout;
    spec.responseTimeout = kFetchTimeout;
    spec.maxBytes = kMaxBodyBytes;
  } else {
    spec.connectTimeout = kProbeTimeout;
    spec.responseTimeout = kProbeTimeout;
    // Only a probe sets a total deadline here: connecting and waiting may each take 8 seconds, but
    // the whole attempt is limited to 15.
    spec.totalDeadline = kProbeDeadline;
    spec.maxBytes = kProbeMaxBodyBytes;
  }

  std::optional<HttpResult> result;
  try {
    result = co_await m_transport.send(spec, cancel);
  } catch (const HttpTransportException& e) {
    // A cancellation is no network fault, so it leaves before the log lines.
    if (e.kind() == HttpFailureKind::cancelled) throw SubscriptionFetchErrors::cancelled();
    const QString kind = enumName(e.kind());
    if (mode == Mode::fetch) {
      QString line = QStringLiteral("订阅拉取：网络层失败（") + kind + u'）';
      if (e.detail() && !e.detail()->isEmpty()) line += u'：' + *e.detail();
      m_log.warn(kFetcherLogTag, line);
    } else {
      m_log.info(kFetcherLogTag, QStringLiteral("连接检查·订阅诊断拉取：网络层失败（") + kind + u'）');
    }
    throw mapTransportFailure(e);
  }
  // A cancellation that came in while the answer was arriving discards even a complete answer.
  if (cancel && cancel->isCancelled()) throw SubscriptionFetchErrors::cancelled();
  co_return std::move(*result);
}

QCoro::Task<FetchedSubscription> DefaultSubscriptionFetcher::interpret(HttpResult result, bool cutBodyAccepted) {
  const int status = result.statusCode;
  // A 404 often has an HTML page of its own, so it goes on to the status error; a web page with
  // another status, 200 included, counts as blocked.
  if (status != 404 && bodyLooksLikeHtml(result.body)) {
    m_log.warn(kFetcherLogTag, QStringLiteral("订阅拉取：返回的是网页（HTTP %1）").arg(status));
    throw SubscriptionFetchErrors::blockedByFirewall();
  }
  if (status < 200 || status > 299) {
    m_log.warn(kFetcherLogTag, QStringLiteral("订阅拉取：HTTP %1").arg(status));
    throw SubscriptionFetchErrors::httpStatus(status);
  }
  // Read before the size and empty checks, because those two errors carry usage and profile.
  std::optional<SubscriptionUserInfo> usage;
  if (const auto header = result.header(QStringLiteral("subscription-userinfo"))) {
    usage = SubscriptionUserInfoParser::parse(*header);
  }
  std::optional<SubscriptionProfile> profile = SubscriptionProfileParser::parseHeaderMap(result.headers);
  if (!cutBodyAccepted && (result.truncated || result.body.size() > kMaxBodyBytes)) {
    throw SubscriptionFetchErrors::tooLarge(oversizedBytes(result), profile, usage);
  }
  const TimePoint now = timeFromEpochMs(m_clock.wallMs());
  // A body of 10000 bytes is weighed as 160000.
  const qint64 work = result.body.size() * kBodyCostPerByte;
  // The body is copied into the pair, not moved, because its size is logged below.
  BodyText body = co_await runHeavy(&readBody, std::pair<QByteArray, TimePoint>(result.body, now), work);
  if (body.text.isEmpty()) throw SubscriptionFetchErrors::empty(profile, usage);
  std::optional<SubscriptionStatusInfo> statusInfo = std::move(body.statusInfo);

  const auto has = [](bool yes) { return yes ? QStringLiteral("有") : QStringLiteral("无"); };
  m_log.info(kFetcherLogTag, QStringLiteral("订阅拉取成功：%1 字节，流量信息").arg(result.body.size()) + has(usage.has_value()) +
                       QStringLiteral("，服务商名称") + has(profile && profile->title) +
                       (statusInfo ? QStringLiteral("，正文带 STATUS 行") : QString()));
  co_return FetchedSubscription{std::move(body.text), std::move(usage), std::move(profile), std::move(statusInfo)};
}

QString DefaultSubscriptionFetcher::userReason(const QString& text) {
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  // One character from U+4E00 to U+9FFF is enough to show the text; without one, the user gets the
  // fixed sentence.
  for (const char32_t c : trimmed.toUcs4()) {
    if (c >= 0x4E00 && c <= 0x9FFF) return trimmed;
  }
  return QStringLiteral("网络连接出错，请稍后再试");
}

bool DefaultSubscriptionFetcher::bodyLooksLikeHtml(const QByteArray& bytes) {
  // The first byte that is not blank decides; 512 blanks in a row count as no web page.
  const qsizetype n = std::min<qsizetype>(bytes.size(), 512);
  qsizetype i = 0;
  // The casts matter where char is signed: 0xEF would then be negative and never match.
  if (n > 2 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    i = 3;
  }
  for (; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b >= 9 && b <= 13) || b == 32) continue;
    return b == '<';
  }
  return false;
}

}  // namespace vantor
