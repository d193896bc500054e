#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vantor {

// The byte layout of the encrypted state file:
//   "VNST" | version (1 byte) | n (1 byte) | key name (n bytes, UTF-8)
//   | nonce (12) | ciphertext | tag (16)
// AES-256-GCM; the header (everything before the nonce) is the additional
// authenticated data. Pure functions, any thread.
class StateFileCipher {
 public:
  static constexpr char kMagic[] = "VNST";
  static constexpr int kFormatVersion = 1;
  static constexpr int kKeyBytes = 32;
  static constexpr int kNonceBytes = 12;
  static constexpr int kTagBytes = 16;

  struct Header {
    int version = kFormatVersion;
    QString keyName;
    qsizetype length = 0;  // bytes before the nonce
  };

  // None unless the file has the magic, a non-empty strict UTF-8 key name and
  // room for nonce and tag.
  static std::optional<Header> parseHeader(const QByteArray& file);
  // Throws std::invalid_argument("密钥名太长") for a name above 255 bytes.
  static QByteArray buildHeader(const QString& keyName);

  // header | nonce | ciphertext | tag.
  static QByteArray seal(const QByteArray& header, const QByteArray& key, const QByteArray& nonce,
                         const QByteArray& plaintext);
  // The plaintext, or none when authentication fails (damaged file or wrong
  // key). Throws std::runtime_error when the cipher itself cannot run.
  static std::optional<QByteArray> open(const QByteArray& file, qsizetype headerLength, const QByteArray& key);

  // `count` bytes from the secure random source; throws std::runtime_error if it fails.
  static QByteArray randomBytes(int count);
};

}  // namespace vantor
