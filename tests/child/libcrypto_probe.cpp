// Loads the program's libcrypto as a first digest would and prints "ok"; a
// library it cannot use ends it the way the program ends. It links nothing
// that maps libcrypto already, so the library found is the one the loader
// picks for it.
#include <cstdio>

#include "base/crypto/libcrypto.h"

int main() {
  const vantor::crypto::LibcryptoFunctions& ssl = vantor::crypto::Libcrypto();
  std::puts(ssl.EVP_sha256() != nullptr ? "ok" : "no digest");
  return 0;
}
