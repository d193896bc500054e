/*
 * Builds the exception's text once at construction and recognises the certificate-date case by its
 * message.
 */
#include "core/model/http_transport_exception.h"

namespace vantor {

// m_what must stay the last member declared, since toString() reads the other three while it is
// being initialised.
HttpTransportException::HttpTransportException(HttpFailureKind kind, QString message, std::optional<QString> detail)
    : m_kind(kind), m_message(std::move(message)), m_detail(std::move(detail)), m_what(toString().toStdString()) {}

bool HttpTransportException::isCertificateDate() const {
  return m_kind == HttpFailureKind::other && m_message == kCertificateDateMessage;
}

QString HttpTransportException::toString() const {
  QString text = QStringLiteral("HttpTransportException(") + enumName(m_kind) + QStringLiteral(", ") + m_message;
  if (m_detail && !m_detail->isEmpty()) text += QStringLiteral("; ") + *m_detail;
  return text + u')';
}

}  // namespace vantor
