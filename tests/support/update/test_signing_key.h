#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/update/update_endpoints.h"

namespace vantor::test {

// An Ed25519 key pair made at test time, to sign manifests the way a
// release does. Never a key of a published vector.
class TestSigningKey {
 public:
  static inline const QString kKid = QStringLiteral("vantor-update-1");

  TestSigningKey();
  ~TestSigningKey();

  QString publicKeyBase64() const;
  QByteArray sign(const QByteArray& message) const;
  // {"payload": Base64(payload), "sig": Base64(signature), "kid": kid}.
  QByteArray envelope(const QByteArray& payload, const QString& kid = kKid) const;
  // Endpoints with these addresses and this key under kKid.
  UpdateEndpoints endpoints(const QStringList& manifestUrls = {}) const;

 private:
  struct Key;
  std::unique_ptr<Key> m_key;
};

}  // namespace vantor::test
