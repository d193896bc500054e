/*
 * Turns a fetched envelope into a manifest, or throws ManifestRejected with a reason for the step
 * that failed. The steps run from cheap to costly: size, JSON shape, key lookup, Base64, lengths,
 * signature. The payload's own content is interpreted last, from the same decoded bytes the
 * signature was checked over.
 */
#include "core/update/signed_manifest.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/crypto/libcrypto.h"
#include "core/model/text_codecs.h"
#include "core/update/update_json.h"

namespace vantor {

UpdateManifest SignedManifest::open(const QByteArray& envelope, const UpdateEndpoints& endpoints) {
  // Checked before parsing, so that an oversized input never reaches the JSON parser; exactly
  // 524288 bytes still pass.
  if (envelope.size() > kMaxEnvelopeBytes) throw ManifestRejected(ManifestRejection::tooLarge);
  const auto root = parseUpdateJson(envelope);
  if (!root || !root->is_object()) throw ManifestRejected(ManifestRejection::badEnvelope);
  const auto payload = root->find("payload");
  const auto sig = root->find("sig");
  const auto kid = root->find("kid");
  if (payload == root->end() || sig == root->end() || kid == root->end() || !payload->is_string() ||
      !sig->is_string() || !kid->is_string()) {
    throw ManifestRejected(ManifestRejection::badEnvelope);
  }
  // The envelope only names a key; the key itself comes from the endpoints table, so an unlisted
  // id ends here.
  const std::optional<QString> key = endpoints.keyFor(jsonString(*kid));
  if (!key) throw ManifestRejected(ManifestRejection::unknownKey);

  const auto payloadBytes = TextCodecs::base64Decode(jsonString(*payload));
  const auto signature = TextCodecs::base64Decode(jsonString(*sig));
  const auto publicKey = TextCodecs::base64Decode(*key);
  if (!payloadBytes || !signature || !publicKey) throw ManifestRejected(ManifestRejection::badEnvelope);
  // These are decoded sizes: 64 signature bytes are 88 Base64 characters, 32 key bytes are 44.
  if (signature->size() != 64 || publicKey->size() != 32) throw ManifestRejected(ManifestRejection::badSignature);
  if (!verifyEd25519(*payloadBytes, *signature, *publicKey)) throw ManifestRejected(ManifestRejection::badSignature);
  return UpdateManifest::parsePayload(*payloadBytes);
}

bool SignedManifest::verifyEd25519(const QByteArray& message, const QByteArray& signature,
                                   const QByteArray& publicKey) {
  if (signature.size() != 64 || publicKey.size() != 32) return false;
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      ssl.EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                      reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                      static_cast<size_t>(publicKey.size())),
      ssl.EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(ssl.EVP_MD_CTX_new(), ssl.EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 does its own hashing; OpenSSL then takes the
  // whole message in the single EVP_DigestVerify call below.
  if (!ctx || ssl.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // The result is 1 only for a valid signature; 0 and negative error codes both become false.
  return ssl.EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                              static_cast<size_t>(signature.size()),
                              reinterpret_cast<const unsigned char*>(message.constData()),
                              static_cast<size_t>(message.size())) == 1;
}

}  // namespace vantor
