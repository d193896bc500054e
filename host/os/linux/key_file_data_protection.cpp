/*
 * Encrypts and decrypts small secrets with a key held in a file. Protect and Unprotect both fetch
 * the key through loadKey, but only Protect lets it create one. A new key is written under a
 * temporary name, published by link and then read back through the same path as an existing key,
 * so all callers end up with the key that was published. Both methods build on the same header
 * constants and the same associated data; changing either makes stored blobs unreadable.
 */
#include "host/os/linux/key_file_data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/crypto/libcrypto.h"
#include "base/crypto/secure_bytes.h"
#include "base/files/plain_file.h"
#include "host/os/win_error.h"

namespace vantor::os {

namespace {

constexpr std::size_t kSecureKeySize = 32;
constexpr std::size_t kSecureNonceSize = 12;
constexpr std::size_t kSecureTagSize = 16;
constexpr std::uint32_t kSecureInvalidData = kErrorInvalidData;
constexpr unsigned char kSecureMagic[] = {'V', 'N', 'T', 'P'};
constexpr unsigned char kSecureVersion = 1;
constexpr std::string_view kSecureDescription = "Vantor";
// 4 + 2 + 6 = 12 bytes, so the nonce starts at offset 12 and the ciphertext at 24.
constexpr std::size_t kSecureHeaderSize = sizeof kSecureMagic + 2 + kSecureDescription.size();

// Wipes the key in its destructor, which covers every early return of the functions that hold one.
struct SecureKeyBuffer {
  unsigned char bytes[kSecureKeySize] = {};
  ~SecureKeyBuffer() { crypto::WipeSecret(bytes, sizeof bytes); }
};

struct SecureCipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { crypto::Libcrypto().EVP_CIPHER_CTX_free(ctx); }
};
using SecureCipher = std::unique_ptr<EVP_CIPHER_CTX, SecureCipherFree>;

constexpr std::uint64_t kMaxKeyFileBytes = 4096;

// Accepts exactly 32 bytes. A 31-byte file ends inside the first loop, and a 33-byte file is
// caught by the extra read after it; both count as invalid data.
std::uint32_t readWholeKey(int fd, unsigned char* key) {
  std::size_t got = 0;
  unsigned char extra = 0;
  while (got < kSecureKeySize) {
    const ssize_t n = ::read(fd, key + got, kSecureKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32FromErrno(errno);
    if (n == 0) return kSecureInvalidData;
    got += static_cast<std::size_t>(n);
  }
  ssize_t more;
  do {
    more = ::read(fd, &extra, 1);
  } while (more < 0 && errno == EINTR);
  return more == 0 ? 0 : kSecureInvalidData;
}

std::uint32_t makeSecureFolder(const std::string& folder) {
  // Makes the parents first: for "/a/b/c" the loop creates "/a" and "/a/b", and the call after it
  // creates the folder itself. The search starts at 1 to pass over the leading slash.
  for (std::size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return Win32FromErrno(errno);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return Win32FromErrno(errno);
  // An existing folder is accepted only if it belongs to this user, since its owner could swap the
  // key file.
  if (st.st_uid != ::getuid()) return kErrorAccessDenied;
  // Narrows an existing folder that gives group or others any permission; mkdir's mode has no
  // effect on a folder already there.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return Win32FromErrno(errno);
  return 0;
}

// The key file only: a regular file of this user with one name. A FIFO there
// would block the caller for ever, a link could hand the key to someone else.
int openKeyFile(const std::string& path, std::uint32_t* error) {
  const files::PlainOpen opened = files::OpenPlainFile(path, kMaxKeyFileBytes, true);
  switch (opened.refusal) {
    case files::FileRefusal::None: *error = 0; break;
    case files::FileRefusal::Missing:
    case files::FileRefusal::Io: *error = Win32FromErrno(opened.error); break;
    // Read, but not a key: what a damaged key gives.
    case files::FileRefusal::TooLarge: *error = kSecureInvalidData; break;
    default: *error = kErrorCantAccessFile; break;
  }
  return opened.fd;
}

}  // namespace

KeyFileDataProtection::KeyFileDataProtection(std::string folder)
    : m_folder(std::move(folder)), m_keyPath(m_folder + "/secure.key") {}

std::uint32_t KeyFileDataProtection::loadKey(unsigned char* key, bool create) {
  std::uint32_t openError = 0;
  int fd = openKeyFile(m_keyPath, &openError);
  // Only a missing file leads to a new key. Any other error is returned below and leaves the
  // existing file alone.
  if (fd < 0 && openError == kErrorFileNotFound && create) {
    if (const std::uint32_t error = makeSecureFolder(m_folder)) return error;
    SecureKeyBuffer fresh;
    if (!crypto::FillSecureRandom(fresh.bytes, kSecureKeySize)) return kErrorGenFailure;
    unsigned char nameBytes[8];
    if (!crypto::FillSecureRandom(nameBytes, sizeof nameBytes)) return kErrorGenFailure;
    std::string temp = m_keyPath + ".";
    // Uses the low four bits of each random byte, giving a suffix of eight hex digits.
    for (unsigned char b : nameBytes) temp += "0123456789abcdef"[b & 15];
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) return Win32FromErrno(errno);
    bool written = ::write(out, fresh.bytes, kSecureKeySize) == static_cast<ssize_t>(kSecureKeySize);
    // The call stands before "&& written" so that it runs even after a failed write; the same
    // holds for close, which would otherwise leak the descriptor.
    written = ::fsync(out) == 0 && written;
    written = ::close(out) == 0 && written;
    // link() refuses to replace: whoever links first made the key for good.
    const bool linked = written && ::link(temp.c_str(), m_keyPath.c_str()) == 0;
    // Kept before unlink, which may change errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    if (!written) return kErrorGenFailure;
    // EEXIST means that another creator published its key first, which is no failure.
    if (!linked && linkError != EEXIST) return Win32FromErrno(linkError);
    // Opens the published file rather than using the fresh bytes, which may have lost to another
    // creator's key.
    fd = openKeyFile(m_keyPath, &openError);
  }
  if (fd < 0) return openError;
  const std::uint32_t error = readWholeKey(fd, key);
  ::close(fd);
  return error;
}

std::uint32_t KeyFileDataProtection::Protect(const std::vector<std::uint8_t>& plain,
                                             std::vector<std::uint8_t>* out) {
  SecureKeyBuffer key;
  if (const std::uint32_t error = loadKey(key.bytes, true)) return error;
  // GCM ciphertext is as long as its plaintext: 32 bytes of input give 12 + 12 + 32 + 16 = 72.
  std::vector<std::uint8_t> blob(kSecureHeaderSize + kSecureNonceSize + plain.size() + kSecureTagSize);
  std::memcpy(blob.data(), kSecureMagic, sizeof kSecureMagic);
  blob[4] = kSecureVersion;
  blob[5] = static_cast<std::uint8_t>(kSecureDescription.size());
  std::memcpy(blob.data() + 6, kSecureDescription.data(), kSecureDescription.size());
  unsigned char* nonce = blob.data() + kSecureHeaderSize;
  // GCM must never use a nonce twice under one key, so each call draws a new one.
  if (!crypto::FillSecureRandom(nonce, kSecureNonceSize)) return kErrorGenFailure;
  unsigned char* cipherText = nonce + kSecureNonceSize;
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  SecureCipher ctx(ssl.EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The update with a null output feeds in the associated data and must come before the plaintext.
  // The tag exists only after the final step, so it is fetched last.
  const bool ok =
      ctx && ssl.EVP_EncryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      ssl.EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel),
                            sizeof kLabel - 1) == 1 &&
      ssl.EVP_EncryptUpdate(ctx.get(), cipherText, &len, plain.data(), static_cast<int>(plain.size())) == 1 &&
      ssl.EVP_EncryptFinal_ex(ctx.get(), cipherText + len, &tail) == 1 &&
      ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kSecureTagSize, cipherText + plain.size()) == 1;
  if (!ok) {
    crypto::WipeSecret(blob.data(), blob.size());
    return kErrorGenFailure;
  }
  *out = std::move(blob);
  return 0;
}

std::uint32_t KeyFileDataProtection::Unprotect(const std::vector<std::uint8_t>& blob,
                                               std::vector<std::uint8_t>* out) {
  // The size test comes first because the tests after it index into the blob. The shortest blob
  // accepted has 12 + 12 + 16 = 40 bytes.
  if (blob.size() < kSecureHeaderSize + kSecureNonceSize + kSecureTagSize ||
      std::memcmp(blob.data(), kSecureMagic, sizeof kSecureMagic) != 0 || blob[4] != kSecureVersion ||
      blob[5] != kSecureDescription.size() ||
      std::memcmp(blob.data() + 6, kSecureDescription.data(), kSecureDescription.size()) != 0) {
    return kSecureInvalidData;
  }
  SecureKeyBuffer key;
  // Without a key file nothing can decrypt the blob, so this is reported as bad data and not as a
  // missing file.
  if (const std::uint32_t error = loadKey(key.bytes, false)) return error == kErrorFileNotFound ? kSecureInvalidData : error;
  const unsigned char* nonce = blob.data() + kSecureHeaderSize;
  const unsigned char* cipherText = nonce + kSecureNonceSize;
  const std::size_t cipherSize = blob.size() - kSecureHeaderSize - kSecureNonceSize - kSecureTagSize;
  std::vector<std::uint8_t> plain(cipherSize);
  // Copied because the control call takes a non-const pointer and the blob is const.
  std::vector<std::uint8_t> tag(cipherText + cipherSize, cipherText + cipherSize + kSecureTagSize);
  const crypto::LibcryptoFunctions& ssl = crypto::Libcrypto();
  SecureCipher ctx(ssl.EVP_CIPHER_CTX_new());
  int len = 0;
  int tail = 0;
  // The tag is set before the final step, which compares it and fails if the key, nonce,
  // associated data or ciphertext differ. Until then the decrypted bytes are unverified, so out is
  // assigned only after success.
  const bool ok =
      ctx && ssl.EVP_DecryptInit_ex(ctx.get(), ssl.EVP_aes_256_gcm(), nullptr, key.bytes, nonce) == 1 &&
      ssl.EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel),
                            sizeof kLabel - 1) == 1 &&
      ssl.EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipherText, static_cast<int>(cipherSize)) == 1 &&
      ssl.EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kSecureTagSize, tag.data()) == 1 &&
      ssl.EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &tail) == 1;
  if (!ok) {
    crypto::WipeSecret(plain.data(), plain.size());
    return kSecureInvalidData;
  }
  *out = std::move(plain);
  return 0;
}

}  // namespace vantor::os
