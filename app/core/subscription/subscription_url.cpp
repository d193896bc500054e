#include "core/subscription/subscription_url.h"

#include <QByteArrayView>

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

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 pchar without "%" (unreserved, sub-delims, ":" and "@"), and "/".
bool isAllowedInPath(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         QByteArrayView("-._~!$&'()*+,;=:@/").contains(c);
}

// A path or query as RFC 3986 allows it where it stands: every other byte of
// its UTF-8 form is percent-encoded, and so is a "%" that starts no escape.
// Escapes already there stay as written.
QByteArray percentEncoded(const QString& text, bool query) {
  const QByteArray bytes = text.toUtf8();
  QByteArray out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes.at(i);
    if (c == '%') {
      const bool escape = i + 2 < bytes.size() && isHexDigit(bytes.at(i + 1)) && isHexDigit(bytes.at(i + 2));
      out += escape ? "%" : "%25";
    } else if (isAllowedInPath(c) || (query && c == '?')) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += "0123456789ABCDEF"[byte >> 4];
      out += "0123456789ABCDEF"[byte & 0xF];
    }
  }
  return out;
}

// The host as it goes on the wire: an IP literal as written, a name decoded,
// held to the host rules again and converted to ASCII; none when unusable.
std::optional<QString> wireHost(const UrlComponents& parts) {
  const QString raw = parts.rawHost.value_or(QString());
  if (raw.startsWith(u'[')) return raw;
  const std::optional<QString> decoded = parts.host();
  if (!decoded || decoded->isEmpty()) return std::nullopt;
  // Escapes may hide what no host can hold ("/", "@", ":", another "%").
  if (decoded->contains(u'%') || !UrlComponents::isValidRegName(*decoded)) return std::nullopt;
  return Punycode::hostToAscii(*decoded);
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
  if (!parts || !parts->scheme) return std::nullopt;
  const std::optional<QString> host = wireHost(*parts);
  if (!host) return std::nullopt;
  QByteArray encoded = parts->scheme->toLower().toLatin1() + "://" + host->toUtf8();
  if (parts->port) encoded += ':' + QByteArray::number(*parts->port);
  encoded += percentEncoded(parts->path, false);
  if (parts->query) encoded += '?' + percentEncoded(*parts->query, true);
  QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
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
