/*
 * Turns a caught failure into an HttpTransportException made of a kind, a user text and a redacted
 * detail. The exception_ptr overload unwraps the error and passes a TransportError to the other
 * overload, which builds the detail first and then chooses the kind and text by category. Socket,
 * TLS and HTTP failures are told apart further by codes or by lower-case phrases. The first match
 * wins in those helpers, so the order of their tests is part of the result.
 */
#include "core/net/transport_error_mapper.h"

#include <QRegularExpression>

#include <typeinfo>

#include "core/model/ecma_regex.h"

namespace vantor {
namespace {

constexpr QStringView kHidden = u"〈已隐去〉";
constexpr qsizetype kDetailLimit = 400;

const QString kGenericText = QStringLiteral("网络连接出错，请稍后再试");
const QString kUnreadableText = QStringLiteral("服务器的应答无法识别，请稍后再试或联系服务商");
const QString kResetText = QStringLiteral("连接被重置，请换个网络再试");

bool containsAny(const QString& text, std::initializer_list<const char16_t*> needles) {
  for (const char16_t* n : needles) {
    if (text.contains(QStringView(n))) return true;
  }
  return false;
}

// Joins both texts so that a phrase is found in either; the needles must be lower case to match.
QString lowerWithOs(const TransportError& e) {
  return (e.message() + u' ' + e.osMessage()).toLower();
}

// A code or a phrase is enough for each group. From fromSocket, 101 gives offline and 110
// timedOut, while 111 passes the first three groups and ends as cannotFindHost.
HttpTransportException mapSocket(const TransportError& e, const QString& detail) {
  const std::optional<int> code = e.osCode();
  const QString text = lowerWithOs(e);
  auto codeIn = [&](std::initializer_list<int> codes) {
    // Without a code, the text alone decides.
    if (!code) return false;
    for (int c : codes) {
      if (c == *code) return true;
    }
    return false;
  };
  if (codeIn({51, 101, 10051, 50, 100, 10050}) || containsAny(text, {u"network is unreachable", u"network is down"})) {
    // The user text is left empty here and for cannotFindHost, so the kind alone carries the
    // meaning.
    return HttpTransportException(HttpFailureKind::offline, QString(), detail);
  }
  if (codeIn({60, 110, 10060}) || text.contains(u"timed out")) {
    return HttpTransportException(HttpFailureKind::timedOut, QStringLiteral("连接超时"), detail);
  }
  if (codeIn({54, 104, 10054, 53, 103, 10053, 32}) ||
      containsAny(text, {u"connection reset", u"broken pipe", u"connection abort"})) {
    return HttpTransportException(HttpFailureKind::other, kResetText, detail);
  }
  // Refused connections and unreachable hosts share this kind with failed lookups.
  if (codeIn({61, 111, 10061, 65, 113, 10065, 64, 112, 10064}) || codeIn({8, -2, -3, -5, 7, 11001, 11002, 11004}) ||
      containsAny(text, {u"failed host lookup", u"nodename nor servname", u"name or service not known",
                         u"no address associated", u"connection refused", u"no route to host",
                         u"host is unreachable"})) {
    return HttpTransportException(HttpFailureKind::cannotFindHost, QString(), detail);
  }
  return HttpTransportException(HttpFailureKind::other, kGenericText, detail);
}

// Reasons may be joined in one message, so the order ranks them: dates first, then the host name,
// then the issuer. "certificate has expired; self-signed certificate" therefore gets the date
// text.
QString tlsReason(const TransportError& e) {
  const QString text = lowerWithOs(e);
  if (!e.isCertificate() && !text.contains(u"certificate")) return QStringLiteral("安全连接没能建立，请换个网络再试");
  if (containsAny(text, {u"expired", u"not yet valid"})) {
    return HttpTransportException::kCertificateDateMessage.toString();
  }
  if (text.contains(u"hostname")) return QStringLiteral("服务器证书与订阅地址不符，请换个网络再试或联系服务商");
  if (containsAny(text, {u"self signed", u"self-signed", u"local issuer", u"issuer certificate", u"unknown ca",
                         u"untrusted", u"not trusted"})) {
    return QStringLiteral("服务器证书不受信任，请换个网络再试或联系服务商");
  }
  return QStringLiteral("服务器证书校验没有通过，请确认设备日期和时间准确，或换个网络再试");
}

// Reset is tested before closing, so a text that mentions both counts as a reset. The "Connection
// closed before full header was received" of fromSocket takes the second branch.
QString httpReason(const TransportError& e) {
  const QString text = e.message().toLower();
  if (containsAny(text, {u"reset", u"broken pipe", u"abort"})) return kResetText;
  if (containsAny(text, {u"connection closed", u"connection terminated"})) {
    return QStringLiteral("连接被中途断开，请稍后再试一次");
  }
  return kUnreadableText;
}

// For code 111 this yields " (OS Error: Connection refused, errno = 111)".
QString osPart(const TransportError& e) {
  if (!e.osCode()) return {};
  return QStringLiteral(" (OS Error: ") + e.osMessage() + QStringLiteral(", errno = ") +
         QString::number(*e.osCode()) + u')';
}

// Avoids a doubled name when the text already starts with it.
QString prefixed(const QString& typeName, const QString& text) {
  return text.startsWith(typeName) ? text : typeName + QStringLiteral(": ") + text;
}

}  // namespace

HttpTransportException TransportErrorMapper::map(const TransportError& e, const QSet<QString>& hosts) {
  const QString detail = rawDetail(e, hosts);
  switch (e.category()) {
    case TransportError::Category::timeout:
      return HttpTransportException(HttpFailureKind::timedOut, QStringLiteral("请求超时"), detail);
    case TransportError::Category::socket:
      return mapSocket(e, detail);
    case TransportError::Category::tls:
      return HttpTransportException(HttpFailureKind::other, tlsReason(e), detail);
    case TransportError::Category::httpProtocol:
      return HttpTransportException(HttpFailureKind::other, httpReason(e), detail);
    case TransportError::Category::format:
      return HttpTransportException(HttpFailureKind::other, kUnreadableText, detail);
    case TransportError::Category::other:
      break;
  }
  return HttpTransportException(HttpFailureKind::other, kGenericText, detail);
}

// `error` must hold an exception, as rethrowing a null pointer is undefined. The TransportError
// handler has to stand before the std::exception one, its base class, or the category would be
// lost.
HttpTransportException TransportErrorMapper::map(std::exception_ptr error, const QSet<QString>& hosts) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpTransportException& e) {
    return e;
  } catch (const TransportError& e) {
    return map(e, hosts);
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    return HttpTransportException(HttpFailureKind::other, kGenericText,
                                  redact(prefixed(QStringLiteral("Exception"), text), hosts));
  } catch (...) {
    return HttpTransportException(HttpFailureKind::other, kGenericText, QStringLiteral("unknown error"));
  }
}

QString TransportErrorMapper::rawDetail(const TransportError& e, const QSet<QString>& hosts) {
  QString raw;
  switch (e.category()) {
    case TransportError::Category::socket:
      raw = QStringLiteral("SocketException: ") + e.message() + osPart(e);
      break;
    case TransportError::Category::tls:
      raw = e.typeName() + QStringLiteral(": ") + e.message() + osPart(e);
      break;
    case TransportError::Category::httpProtocol:
      raw = QStringLiteral("HttpException: ") + e.message();
      break;
    default:
      raw = prefixed(e.typeName(), e.message());
      break;
  }
  return redact(raw, hosts);
}

// Redaction runs before the cut, since a host name sliced at the limit would no longer match and
// its first part would stay readable.
QString TransportErrorMapper::redact(const QString& raw, const QSet<QString>& hosts) {
  // mid(1) drops the opening bracket of the space class, so its members extend the negated set and
  // its own bracket closes it. A URL thus runs, path and query included, up to a quote, angle
  // bracket, comma, closing parenthesis or space.
  static const QRegularExpression kUrl(
      QStringLiteral("[A-Za-z][A-Za-z0-9+.\\-]*://[^'\"<>,)") + kEcmaSpaceClass.mid(1).toString() + u'+',
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kSpaces(kEcmaSpaceClass.toString() + u'+');
  QString text = raw;
  text.replace(kUrl, kHidden.toString());
  for (const QString& host : hosts) {
    // Replacing an empty string would insert the placeholder throughout the text.
    if (!host.isEmpty()) text.replace(host, kHidden.toString(), Qt::CaseInsensitive);
  }
  text.replace(kSpaces, QStringLiteral(" "));
  // After the collapse at most one blank is left at either end, so removing one character is
  // enough.
  if (text.startsWith(u' ')) text.remove(0, 1);
  if (text.endsWith(u' ')) text.chop(1);
  if (text.size() > kDetailLimit) {
    qsizetype cut = kDetailLimit;
    // If the 400th unit is the first half of a surrogate pair, the cut moves to 399 so that the
    // pair isn't split. The ellipsis comes on top of the limit.
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text = text.left(cut) + u'…';
  }
  return text;
}

}  // namespace vantor
