#pragma once

#include <openssl/evp.h>

// The few OpenSSL functions the program calls, from a libcrypto loaded the
// first time one of them is needed: a start that decrypts, verifies or
// digests nothing maps none of the library. The program does not link
// libcrypto, so every call goes through this table. Any thread: the first
// call loads, later calls only read. Standard library and POSIX only.
namespace vantor::crypto {

#define VANTOR_LIBCRYPTO_FUNCTIONS(X)                                                                          \
  X(EVP_CIPHER_CTX_new) X(EVP_CIPHER_CTX_free) X(EVP_CIPHER_CTX_ctrl) X(EVP_aes_256_gcm) X(EVP_EncryptInit_ex) \
  X(EVP_EncryptUpdate) X(EVP_EncryptFinal_ex) X(EVP_DecryptInit_ex) X(EVP_DecryptUpdate) X(EVP_DecryptFinal_ex) \
  X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_sha256) X(EVP_Digest) X(EVP_DigestInit_ex) X(EVP_DigestUpdate)    \
  X(EVP_DigestFinal_ex) X(EVP_DigestVerifyInit) X(EVP_DigestVerify) X(EVP_PKEY_new_raw_public_key) X(EVP_PKEY_free) \
  X(EVP_MD_fetch) X(EVP_MD_free) X(EVP_DigestInit_ex2)

// Named as in OpenSSL, with OpenSSL's types.
struct LibcryptoFunctions {
#define VANTOR_LIBCRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
  VANTOR_LIBCRYPTO_FUNCTIONS(VANTOR_LIBCRYPTO_MEMBER)
#undef VANTOR_LIBCRYPTO_MEMBER
};

// The loaded library. When it cannot be loaded, or lacks a function, the
// program ends with a message naming it and status 1, as the dynamic loader
// would have ended it at start:
// a fallback that failed every call would read as damaged files.
const LibcryptoFunctions& Libcrypto();

}  // namespace vantor::crypto
