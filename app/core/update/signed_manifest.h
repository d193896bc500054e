#pragma once

#include <QByteArray>

#include "core/update/update_endpoints.h"
#include "core/update/update_manifest.h"

namespace vantor {

// The only way from fetched bytes to an UpdateManifest: the envelope
// {"payload": Base64, "sig": Base64, "kid": key id} is checked, its Ed25519
// signature verified with the key the table names, and only then is the
// payload read. Base64 is the standard alphabet with padding, without white
// space or URL-safe characters.
class SignedManifest final {
 public:
  SignedManifest() = delete;

  static constexpr qsizetype kMaxEnvelopeBytes = 524'288;

  // Throws ManifestRejected.
  static UpdateManifest open(const QByteArray& envelope, const UpdateEndpoints& endpoints);

  // Ed25519 (RFC 8032) verification of `signature` (64 bytes) over `message`
  // with `publicKey` (32 bytes); false for any other length or any error.
  static bool verifyEd25519(const QByteArray& message, const QByteArray& signature, const QByteArray& publicKey);
};

}  // namespace vantor
