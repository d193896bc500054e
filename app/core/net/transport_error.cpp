/*
 * Builds the HTTP client's failures through factories that fix the category and type name, and
 * sorts Qt's socket errors into them. fromSocket picks the factory from Qt's error code and, where
 * the code is too broad, from the error text. socket adds the standard text for a known OS code,
 * and tls folds a list of certificate errors into one message. The resulting wording and codes
 * matter beyond display, since the error mapper chooses user texts by matching them.
 */
#include "core/net/transport_error.h"

#include <QStringList>

namespace vantor {
namespace {

// The standard texts of the few OS codes the client reports (Linux numbering;
// -2 is the resolver's "no such name").
QString osText(int code) {
  switch (code) {
    case 101: return QStringLiteral("Network is unreachable");
    case 110: return QStringLiteral("Connection timed out");
    case 111: return QStringLiteral("Connection refused");
    case 113: return QStringLiteral("No route to host");
    case -2: return QStringLiteral("Name or service not known");
  }
  // An unlisted code gives an empty text; the error still carries the code itself.
  return {};
}

// OpenSSL's wording of a verification failure, so that the reason reads the
// same whichever way the TLS layer phrases it.
QString certificateReason(const QSslError& error) {
  switch (error.error()) {
    case QSslError::CertificateExpired: return QStringLiteral("certificate has expired");
    case QSslError::CertificateNotYetValid: return QStringLiteral("certificate is not yet valid");
    case QSslError::HostNameMismatch: return QStringLiteral("hostname mismatch");
    case QSslError::SelfSignedCertificate: return QStringLiteral("self-signed certificate");
    case QSslError::SelfSignedCertificateInChain:
      return QStringLiteral("self-signed certificate in certificate chain");
    case QSslError::UnableToGetLocalIssuerCertificate: return QStringLiteral("unable to get local issuer certificate");
    case QSslError::UnableToGetIssuerCertificate: return QStringLiteral("unable to get issuer certificate");
    case QSslError::UnableToVerifyFirstCertificate: return QStringLiteral("unable to verify the first certificate");
    case QSslError::CertificateUntrusted: return QStringLiteral("certificate not trusted");
    case QSslError::CertificateRejected: return QStringLiteral("certificate rejected");
    case QSslError::CertificateRevoked: return QStringLiteral("certificate revoked");
    case QSslError::InvalidCaCertificate: return QStringLiteral("invalid CA certificate");
    case QSslError::CertificateSignatureFailed: return QStringLiteral("certificate signature failure");
    // Other errors keep Qt's own wording, so text matching further on sees whatever Qt reports.
    default: return error.errorString();
  }
}

}  // namespace

// m_what is built from the members because the parameters have been moved from by then. That
// relies on m_what being declared after m_typeName and m_message, since members initialise in
// declaration order. Keeping it as a stored string lets what() return a pointer that lasts as long
// as the object.
TransportError::TransportError(Category category, QString typeName, QString message, std::optional<int> osCode,
                               QString osMessage, bool certificate)
    : m_category(category),
      m_typeName(std::move(typeName)),
      m_message(std::move(message)),
      m_osCode(osCode),
      m_osMessage(std::move(osMessage)),
      m_certificate(certificate),
      m_what((m_typeName + QStringLiteral(": ") + m_message).toStdString()) {}

TransportError TransportError::timeout(QString message) {
  return TransportError(Category::timeout, QStringLiteral("TimeoutException"), std::move(message));
}

TransportError TransportError::httpProtocol(QString message) {
  return TransportError(Category::httpProtocol, QStringLiteral("HttpException"), std::move(message));
}

TransportError TransportError::format(QString message) {
  return TransportError(Category::format, QStringLiteral("FormatException"), std::move(message));
}

TransportError TransportError::socket(QString message, std::optional<int> osCode) {
  QString os = osCode ? osText(*osCode) : QString();
  return TransportError(Category::socket, QStringLiteral("SocketException"), std::move(message), osCode, os);
}

// With no certificate errors the message is kept under the handshake type. Otherwise the message
// is dropped, the reasons take its place and the certificate flag is set.
TransportError TransportError::tls(QString message, const QList<QSslError>& errors) {
  if (errors.isEmpty()) {
    return TransportError(Category::tls, QStringLiteral("TlsHandshakeError"), std::move(message));
  }
  QStringList reasons;
  for (const QSslError& e : errors) reasons << certificateReason(e);
  // Several certificates of one chain can fail alike. Two expired ones give
  // "CERTIFICATE_VERIFY_FAILED: certificate has expired", with the reason named once.
  reasons.removeDuplicates();
  return TransportError(Category::tls, QStringLiteral("TlsCertificateError"),
                        QStringLiteral("CERTIFICATE_VERIFY_FAILED: ") + reasons.join(QStringLiteral("; ")),
                        std::nullopt, {}, true);
}

// Qt hands over no errno here, so the codes are chosen from the error's meaning for socket() to
// look up. Proxy failures join the matching direct ones, except that protocol and authentication
// failures become HTTP errors.
TransportError TransportError::fromSocket(QAbstractSocket::SocketError error, const QString& errorString,
                                          const QList<QSslError>& sslErrors, const QString& host) {
  using E = QAbstractSocket::SocketError;
  switch (error) {
    case E::ConnectionRefusedError:
    case E::ProxyConnectionRefusedError:
      return socket(errorString, 111);
    case E::HostNotFoundError:
    case E::ProxyNotFoundError:
      // The host appears in plain text in this message; it is the mapper's redaction that hides
      // it.
      return socket(QStringLiteral("Failed host lookup: '") + host + u'\'', -2);
    case E::SocketTimeoutError:
    case E::ProxyConnectionTimeoutError:
      return timeout(errorString);
    case E::RemoteHostClosedError:
    case E::ProxyConnectionClosedError:
      // Qt's text is replaced by a fixed one, whose "connection closed" the mapper looks for.
      return httpProtocol(QStringLiteral("Connection closed before full header was received"));
    case E::ProxyProtocolError:
    case E::ProxyAuthenticationRequiredError:
      return httpProtocol(QStringLiteral("Proxy failed to establish tunnel: ") + errorString);
    case E::SslHandshakeFailedError:
    case E::SslInternalError:
    case E::SslInvalidUserDataError:
      return tls(errorString, sslErrors);
    // Qt uses this one value for several network failures, so the text has to tell them apart.
    // "Network unreachable" becomes 101, which the mapper reports as offline; text that matches
    // neither phrase leaves the code unset.
    case E::NetworkError: {
      const QString lower = errorString.toLower();
      if (lower.contains(u"network unreachable")) return socket(errorString, 101);
      if (lower.contains(u"host unreachable")) return socket(errorString, 113);
      return socket(errorString, std::nullopt);
    }
    default:
      return socket(errorString, std::nullopt);
  }
}

}  // namespace vantor
