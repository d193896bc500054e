/*
 * Builds X.509 certificates in memory with OpenSSL and hands them over as Qt objects, with PEM
 * text as the bridge between the two libraries. The authority signs itself in its constructor and
 * keeps its key as PEM; issue() parses that key and certificate again, makes a fresh key and signs
 * a server certificate. Both paths fill the basic fields through newCertificate(), then set the
 * issuer, add extensions and sign, in that order. A failed key, extension or signing step throws
 * std::runtime_error.
 */
#include "support/net/test_certificates.h"

#include <QHostAddress>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace vantor::test {
namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using BioPtr = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer comes before the subject here. Key identifiers are worked out from these two, so
  // the authority passes itself as both.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made above is still ours to free. Position -1
  // appends it.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

CertPtr newCertificate(EVP_PKEY* key, const QString& commonName, std::chrono::seconds notBefore,
                       std::chrono::seconds notAfter) {
  CertPtr cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // With the top bit clear the serial fits eight bytes in DER; a first byte of 0x80 or more would
  // need a zero byte before it to stay positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Offsets are seconds from now and may be negative: hours(-1) arrives as -3600, an hour ago.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(notBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(notAfter.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  const QByteArray cn = commonName.toUtf8();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.constData()), -1,
                             -1, 0);
  return cert;
}

QByteArray pem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // `data` points into the BIO's own buffer, so the bytes are copied before the BIO is freed on
  // return.
  return QByteArray(data, n);
}

QByteArray pem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return QByteArray(data, n);
}

KeyPtr keyFromPem(const QByteArray& text) {
  // The BIO reads `text` in place without copying it, so `text` must outlive the parse. Text that
  // does not parse gives a null pointer, which issue() checks.
  BioPtr bio(BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())));
  return KeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

CertPtr certFromPem(const QByteArray& text) {
  BioPtr bio(BIO_new_mem_buf(text.constData(), static_cast<int>(text.size())));
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

TestCertificateAuthority::TestCertificateAuthority(const QString& commonName) {
  KeyPtr key = newKey();
  CertPtr cert = newCertificate(key.get(), commonName, std::chrono::hours(-24), std::chrono::hours(24 * 30));
  // Issuer equal to subject makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // "hash" is computed from the public key, which newCertificate() has already set. Issued
  // certificates refer to this identifier.
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  // The signature covers the fields and extensions, so it has to come last. X509_sign returns the
  // signature's size, or 0 on failure.
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signing the authority");
  m_keyPem = pem(key.get());
  m_self.certificate = QSslCertificate(pem(cert.get()), QSsl::Pem);
  m_self.key = QSslKey(m_keyPem, QSsl::Ec, QSsl::Pem);
}

TestCertificate TestCertificateAuthority::issue(const QStringList& names, std::chrono::seconds notBefore,
                                                std::chrono::seconds notAfter) const {
  KeyPtr caKey = keyFromPem(m_keyPem);
  CertPtr caCert = certFromPem(m_self.certificate.toPem());
  check(caKey && caCert, "reading the authority");
  KeyPtr key = newKey();
  CertPtr cert = newCertificate(key.get(), names.value(0, QStringLiteral("server")), notBefore, notAfter);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  QStringList alt;
  for (const QString& n : names) {
    alt << (QHostAddress(n).isNull() ? QStringLiteral("DNS:") : QStringLiteral("IP:")) + n;
  }
  if (!alt.isEmpty()) addExtension(cert.get(), caCert.get(), NID_subject_alt_name, alt.join(u',').toStdString());
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  // "keyid" takes the authority's subject key identifier, so the authority must carry one.
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "signing a server certificate");
  return {QSslCertificate(pem(cert.get()), QSsl::Pem), QSslKey(pem(key.get()), QSsl::Ec, QSsl::Pem)};
}

QSslConfiguration TestCertificateAuthority::trustingConfiguration() const {
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  // The list is replaced, not extended, and only in this copy; the process-wide default
  // configuration stays as it was.
  config.setCaCertificates({m_self.certificate});
  return config;
}

const TestCertificateAuthority& sharedTestAuthority() {
  static const TestCertificateAuthority authority;
  return authority;
}

}  // namespace vantor::test
