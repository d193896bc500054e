#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QSslError>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// A failure of the HTTP client before it is turned into user texts: its
// category, the name of its type for the detail, a technical message and,
// for socket errors, the operating system's error code and text.
class TransportError final : public std::exception {
 public:
  enum class Category { timeout, socket, tls, httpProtocol, format, other };

  TransportError(Category category, QString typeName, QString message, std::optional<int> osCode = std::nullopt,
                 QString osMessage = {}, bool certificate = false);

  static TransportError timeout(QString message);
  static TransportError httpProtocol(QString message);
  static TransportError format(QString message);
  // A socket error with an errno-style code (negative: name resolution).
  static TransportError socket(QString message, std::optional<int> osCode);
  // A failed handshake; `errors` are the certificate errors seen, if any.
  static TransportError tls(QString message, const QList<QSslError>& errors);
  // The client's socket error in the categories above; `host` only names the
  // peer in the message of a failed lookup.
  static TransportError fromSocket(QAbstractSocket::SocketError error, const QString& errorString,
                                   const QList<QSslError>& sslErrors, const QString& host);

  Category category() const { return m_category; }
  const QString& typeName() const { return m_typeName; }
  const QString& message() const { return m_message; }
  const std::optional<int>& osCode() const { return m_osCode; }
  const QString& osMessage() const { return m_osMessage; }
  // A TLS failure caused by the peer's certificate.
  bool isCertificate() const { return m_certificate; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  Category m_category;
  QString m_typeName;
  QString m_message;
  std::optional<int> m_osCode;
  QString m_osMessage;
  bool m_certificate;
  std::string m_what;
};

}  // namespace vantor
