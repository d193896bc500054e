/*
 * Encrypts and decrypts the state file with AES-256-GCM through libcrypto. A sealed file is the
 * header (magic, version byte, name length byte, key name), then the nonce, the ciphertext and the
 * tag. buildHeader() makes the header that seal() puts in front; parseHeader() gives back the key
 * name, to find the key, and the header length that open() needs. Wrong key sizes and library
 * failures throw, while a file that is too short or fails authentication gives none.
 */
#include "core/storage/state_file_cipher.h"

#include <memory>
#include <stdexcept>

#include "base/crypto/libcrypto.h"
#include "base/crypto/secure_bytes.h"
#include "core/model/text_codecs.h"

namespace vantor {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext(const crypto::LibcryptoFunctions& ssl) {
  // Owned from the start, so the context is freed when a later check() throws.
  CipherContext ctx(ssl.EVP_CIPHER_CTX_new(), ssl.EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("AES-GCM: no cipher context");
  return ctx;
}

const unsigned char* bytesOf(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* bytesOf(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }

void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("AES-GCM: ") + what);
}

// libcrypto receives bare pointers without lengths, so a short key or nonce would be read past its
// end.
void requireKeyAndNonce(const QByteArray& key, const QByteArray& nonce) {
  if (key.size() != StateFileCipher::kKeyBytes) throw std::invalid_argument("AES-GCM: key must be 32 bytes");
  if (nonce.size() != StateFileCipher::kNonceBytes) throw std::invalid_argument("AES-GCM: nonce must be 12 bytes");
}

}  // namespace

std::optional<StateFileCipher::Header> StateFileCipher::parseHeader(const QByteArray& file) {
  if (file.size() < 6 || !file.startsWith(QByteArray(kMagic, 4))) return std::nullopt;
  // Read as unsigned, since a length above 127 would turn negative in a signed char.
  const int n = static_cast<unsigned char>(file[5]);
  // Ensures that name, nonce and tag all fit; an empty ciphertext is allowed. With a 5-byte name
  // the header takes 11 bytes.
  if (n == 0 || file.size() < n + 6 + kNonceBytes + kTagBytes) return std::nullopt;
  const QByteArray name = file.mid(6, n);
  // fromUtf8() would silently replace bad bytes and yield a different key name.
  if (!TextCodecs::isValidUtf8(name)) return std::nullopt;
  return Header{static_cast<unsigned char>(file[4]), QString::fromUtf8(name), 6 + n};
}

QByteArray StateFileCipher::buildHeader(const QString& keyName) {
  const QByteArray name = keyName.toUtf8();
  // The length must fit the single byte written below. It counts UTF-8 bytes, not characters: 100
  // characters of three bytes each make 300 and are refused.
  if (name.size() > 255) throw std::invalid_argument("密钥名太长");
  QByteArray header(kMagic, 4);
  header.append(static_cast<char>(kFormatVersion));
  header.append(static_cast<char>(name.size()));
  header.append(name);
  return header;
}

// The caller must supply a fresh nonce for every call with the same key; GCM loses its protection
// when one is repeated.
QByteArray StateFileCipher::seal(const QByteArray& header, const QByteArray& key, const QByteArray& nonce,
                                 const QByteArray& plaintext) {
  requireKeyAndNonce(key, nonce);
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  CipherContext ctx = newContext(ssl);
  check(ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
  // The nonce length must be set after the cipher is chosen and before the nonce is given, hence
  // the separate init calls.
  check(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr), "nonce length");
  check(ssl.EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)), "key");
  int len = 0;
  // A null output buffer marks the input as additional data: the header stays readable but is
  // covered by the tag.
  check(ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytesOf(header), static_cast<int>(header.size())), "aad");

  QByteArray out;
  out.reserve(header.size() + kNonceBytes + plaintext.size() + kTagBytes);
  out.append(header).append(nonce);
  const qsizetype cipherStart = out.size();
  // Grown to full size before the pointer is taken, because a later growth could move the buffer.
  out.resize(cipherStart + plaintext.size() + kTagBytes);
  unsigned char* cipher = bytesOf(out) + cipherStart;
  int written = 0;
  if (!plaintext.isEmpty()) {
    check(ssl.EVP_EncryptUpdate(ctx.get(), cipher, &len, bytesOf(plaintext), static_cast<int>(plaintext.size())),
          "encrypt");
    written = len;
  }
  check(ssl.EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len), "final");
  written += len;
  // The tag exists only after the final step. With an 11-byte header and 100 bytes of plaintext,
  // the ciphertext starts at 23 and the tag at 123.
  check(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipher + written), "tag");
  out.resize(cipherStart + written + kTagBytes);
  return out;
}

std::optional<QByteArray> StateFileCipher::open(const QByteArray& file, qsizetype headerLength, const QByteArray& key) {
  const qsizetype cipherStart = headerLength + kNonceBytes;
  const qsizetype cipherLength = file.size() - cipherStart - kTagBytes;
  // A negative length means the file cannot hold the nonce and tag after this header.
  if (headerLength < 0 || cipherLength < 0) return std::nullopt;
  const QByteArray header = file.left(headerLength);
  const QByteArray nonce = file.mid(headerLength, kNonceBytes);
  QByteArray tag = file.right(kTagBytes);
  requireKeyAndNonce(key, nonce);

  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  CipherContext ctx = newContext(ssl);
  check(ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
  check(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr), "nonce length");
  check(ssl.EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)), "key");
  int len = 0;
  check(ssl.EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytesOf(header), static_cast<int>(header.size())), "aad");
  QByteArray plain(cipherLength, Qt::Uninitialized);
  int written = 0;
  if (cipherLength > 0) {
    check(ssl.EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &len, bytesOf(file) + cipherStart,
                                static_cast<int>(cipherLength)),
          "decrypt");
    written = len;
  }
  // The expected tag must be set before the final step, which does the comparison.
  check(ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytesOf(tag)), "tag");
  // Fails when the key is wrong or the header, nonce, ciphertext or tag was changed. The decrypted
  // bytes are unverified until this point and are discarded.
  if (ssl.EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + written, &len) != 1) return std::nullopt;
  plain.resize(written + len);
  return plain;
}

QByteArray StateFileCipher::randomBytes(int count) {
  QByteArray out(count, Qt::Uninitialized);
  // Throws on failure, as the buffer is uninitialized and must not pass for random bytes.
  if (count > 0 && !crypto::FillSecureRandom(out.data(), static_cast<std::size_t>(count))) {
    throw std::runtime_error("secure random source failed");
  }
  return out;
}

}  // namespace vantor
