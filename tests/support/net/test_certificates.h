#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>

#include <chrono>

// Certificates made at test time with OpenSSL: a private authority and the
// server certificates it issues.
namespace vantor::test {

struct TestCertificate {
  QSslCertificate certificate;
  QSslKey key;
};

class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const QString& commonName = QStringLiteral("Vantor Test Authority"));

  const QSslCertificate& certificate() const { return m_self.certificate; }

  // A server certificate for `names` (host names or IP addresses), valid
  // from now + notBefore to now + notAfter.
  TestCertificate issue(const QStringList& names, std::chrono::seconds notBefore = std::chrono::hours(-1),
                        std::chrono::seconds notAfter = std::chrono::hours(24)) const;

  // A client TLS configuration that trusts this authority and nothing else.
  QSslConfiguration trustingConfiguration() const;

 private:
  TestCertificate m_self;
  QByteArray m_keyPem;
};

// One authority per test program, made on first use (key generation is slow).
const TestCertificateAuthority& sharedTestAuthority();

}  // namespace vantor::test
