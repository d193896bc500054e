#pragma once

#include <QSet>
#include <QString>

#include <exception>

#include "core/model/http_transport_exception.h"
#include "core/net/transport_error.h"

namespace vantor {

// Turns client errors into HttpTransportException with a fixed Chinese user
// text and a detail from which every URL and visited host is removed.
// Stateless; never throws.
class TransportErrorMapper final {
 public:
  TransportErrorMapper() = delete;

  // An HttpTransportException passes through unchanged.
  static HttpTransportException map(std::exception_ptr error, const QSet<QString>& hosts);
  static HttpTransportException map(const TransportError& error, const QSet<QString>& hosts);
  static QString rawDetail(const TransportError& error, const QSet<QString>& hosts);
  // URLs and the hosts replaced by "〈已隐去〉", blanks collapsed, cut to 400 characters.
  static QString redact(const QString& raw, const QSet<QString>& hosts);
};

}  // namespace vantor
