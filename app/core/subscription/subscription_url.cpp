#include "core/subscription/subscription_url.h"

#include "core/model/apple_text.h"
#include "core/model/vantor_failure.h"
#include "core/subscription/punycode.h"
#include "core/subscription/url_components.h"

namespace vantor {

namespace {

bool isHttpScheme(const std::optional<QString>& scheme) {
  if (!scheme) return false;
  const QString lower = scheme->toLower();
  return lower == u"http" || lower == u"https";
}

}  // namespace

std::optional<QString> SubscriptionUrl::tryValidate(const QString& text) {
  const QString trimmed = AppleText::trimWhitespacesAndNewlines(text);
  if (trimmed.isEmpty()) return std::nullopt;
  if (AppleText::containsWhere(trimmed, [](char32_t c) { return AppleText::isWhitespaceOrNewline(c); })) {
    return std::nullopt;
  }
  if (AppleText::hasControlOrFormatCharacter(trimmed)) return std::nullopt;
  const auto parts = UrlComponents::parse(trimmed);
  if (!parts || !isHttpScheme(parts->scheme)) return std::nullopt;
  const auto host = parts->host();
  if (!host || host->isEmpty()) return std::nullopt;
  if (parts->user || parts->password || parts->portOverflow) return std::nullopt;
  if (parts->port && (*parts->port < 1 || *parts->port > 65535)) return std::nullopt;
  return trimmed;
}

QString SubscriptionUrl::validate(const QString& text) {
  if (auto link = tryValidate(text)) return *link;
  throw VantorFailure(FailureCode::invalidSubscriptionUrl, QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接"));
}

bool SubscriptionUrl::isFetchable(const QString& link) {
  const auto parts = UrlComponents::parse(link);
  if (!parts || !isHttpScheme(parts->scheme)) return false;
  const auto host = parts->host();
  return host && !host->isEmpty();
}

std::optional<QUrl> SubscriptionUrl::requestUri(const QString& link) {
  const auto parts = UrlComponents::parse(link);
  if (!parts) return std::nullopt;
  const auto host = parts->host();
  if (!host || host->isEmpty()) return std::nullopt;
  QUrl url(link, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  if (host->startsWith(u'[')) return url;
  const QString ascii = Punycode::hostToAscii(*host);
  if (ascii != url.host(QUrl::FullyEncoded)) url.setHost(ascii, QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::optional<QString> SubscriptionUrl::displayHost(const QString& link) {
  const auto parts = UrlComponents::parse(link);
  if (!parts) return std::nullopt;
  auto host = parts->host();
  if (!host || host->isEmpty()) return std::nullopt;
  return host;
}

}  // namespace vantor
