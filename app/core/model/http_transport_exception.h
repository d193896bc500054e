#pragma once

#include <QString>

#include <array>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

enum class HttpFailureKind { offline, timedOut, cannotFindHost, insecureRedirect, cancelled, other };

template <>
struct EnumNames<HttpFailureKind> {
  static constexpr std::string_view type = "HttpFailureKind";
  static constexpr std::array<std::string_view, 6> names{"offline",   "timedOut", "cannotFindHost",
                                                         "insecureRedirect", "cancelled", "other"};
};

// The failure of an HTTP request: a kind, a Chinese user text (may be empty)
// and a technical detail with addresses redacted.
class HttpTransportException final : public std::exception {
 public:
  // The message of a certificate refused for its dates.
  static constexpr QStringView kCertificateDateMessage = u"服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商";

  HttpTransportException(HttpFailureKind kind, QString message, std::optional<QString> detail = std::nullopt);

  // The failure of a request whose cancel token had already fired.
  static HttpTransportException cancelled() { return HttpTransportException(HttpFailureKind::cancelled, QString()); }

  HttpFailureKind kind() const { return m_kind; }
  const QString& message() const { return m_message; }
  const std::optional<QString>& detail() const { return m_detail; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("HttpTransportException"); }

  // Kind other with the certificate-date message.
  bool isCertificateDate() const;
  // "HttpTransportException(<kind>, <message>[; <detail>])".
  QString toString() const;

 private:
  HttpFailureKind m_kind;
  QString m_message;
  std::optional<QString> m_detail;
  std::string m_what;
};

}  // namespace vantor
