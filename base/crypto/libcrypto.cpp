#include "base/crypto/libcrypto.h"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <cstdio>
#include <cstdlib>

namespace vantor::crypto {

namespace {

constexpr const char* kLibraryName = "libcrypto.so." OPENSSL_MSTR(OPENSSL_SHLIB_VERSION);

// Ends like a program the dynamic loader refused: a clear line and status 1,
// never an abort that reads as a crash. Other threads may hold locks and the
// loader's own state, so no exit handler or destructor runs.
[[noreturn]] void cannotLoad(const char* what) {
  std::fprintf(stderr, "[vantor] %s 加载失败,程序无法继续:%s\n", kLibraryName, what != nullptr ? what : "?");
  std::fflush(stderr);
  std::_Exit(1);
}

LibcryptoFunctions load() {
  // Never closed: the functions stay valid for the life of the process.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) cannotLoad(::dlerror());
  LibcryptoFunctions functions;
#define VANTOR_LIBCRYPTO_RESOLVE(name)                                                       \
  functions.name = reinterpret_cast<decltype(functions.name)>(::dlsym(library, #name)); \
  if (functions.name == nullptr) cannotLoad(#name);
  VANTOR_LIBCRYPTO_FUNCTIONS(VANTOR_LIBCRYPTO_RESOLVE)
#undef VANTOR_LIBCRYPTO_RESOLVE
  return functions;
}

}  // namespace

const LibcryptoFunctions& Libcrypto() {
  static const LibcryptoFunctions functions = load();
  return functions;
}

}  // namespace vantor::crypto
