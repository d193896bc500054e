/*
 * Fills buffers from the kernel's random source, in as many calls as that takes, and zeroes
 * secrets.
 */
#include "base/crypto/secure_bytes.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace vantor::crypto {

bool FillSecureRandom(void* out, std::size_t size) {
  auto* at = static_cast<unsigned char*>(out);
  while (size > 0) {
    const ssize_t got = ::getrandom(at, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A call may give fewer bytes than asked: 256 of 300 leaves 44 for the next turn.
    at += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

void WipeSecret(void* data, std::size_t size) {
  if (data != nullptr && size > 0) ::explicit_bzero(data, size);
}

}  // namespace vantor::crypto
