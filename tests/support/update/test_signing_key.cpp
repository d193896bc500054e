/*
 * Makes a fresh Ed25519 key pair through OpenSSL's EVP interface and signs with it. The
 * constructor generates the pair or throws, so signing starts from a finished key. envelope()
 * signs the payload and wraps both in JSON, while endpoints() hands out the matching public key
 * for checking.
 */
#include "support/update/test_signing_key.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace vantor::test {

struct TestSigningKey::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

TestSigningKey::TestSigningKey() : m_key(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &m_key->pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

TestSigningKey::~TestSigningKey() = default;

QString TestSigningKey::publicKeyBase64() const {
  // A raw Ed25519 public key is 32 bytes, which become 44 Base64 characters.
  QByteArray raw(32, '\0');
  size_t size = 32;
  EVP_PKEY_get_raw_public_key(m_key->pkey, reinterpret_cast<unsigned char*>(raw.data()), &size);
  return QString::fromLatin1(raw.toBase64());
}

QByteArray TestSigningKey::sign(const QByteArray& message) const {
  QByteArray signature(64, '\0');
  size_t size = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // No digest is named because Ed25519 does its own hashing; the message must go through in one
  // call.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, m_key->pkey);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &size,
                 reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
  EVP_MD_CTX_free(ctx);
  return signature;
}

// The signature covers the payload before Base64. kid goes in unescaped, so it must hold no quote
// or backslash.
QByteArray TestSigningKey::envelope(const QByteArray& payload, const QString& kid) const {
  return R"({"payload":")" + payload.toBase64() + R"(","sig":")" + sign(payload).toBase64() + R"(","kid":")" +
         kid.toUtf8() + R"("})";
}

UpdateEndpoints TestSigningKey::endpoints(const QStringList& manifestUrls) const {
  return UpdateEndpoints{manifestUrls, {{kKid, publicKeyBase64()}}};
}

}  // namespace vantor::test
