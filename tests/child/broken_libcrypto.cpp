// A libcrypto that loads but lacks every function the program resolves after
// the first.
extern "C" void* EVP_CIPHER_CTX_new() { return nullptr; }
