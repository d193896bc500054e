#pragma once

#include <string>

#include "host/os/data_protection.h"

namespace vantor::os {

// AES-256-GCM under a random 32-byte key of the user, kept in
// "<folder>/secure.key" (folder 0700, file 0600), made once on first use; a
// second creator reads the first one's key. A key file that exists but
// cannot be read or has the wrong size is an error and is never replaced:
// a new key would leave every earlier blob unreadable. The key is read for
// every call and wiped after it.
//
// Blob: "VNTP", version 1, the length of the description and the
// description "Vantor", a 12-byte nonce, the ciphertext, a 16-byte tag. The
// associated data is kLabel only.
class KeyFileDataProtection final : public DataProtection {
 public:
  static constexpr char kLabel[] = "Vantor.SecureStore.Key.v1";

  explicit KeyFileDataProtection(std::string folder);

  std::uint32_t Protect(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>* out) override;
  std::uint32_t Unprotect(const std::vector<std::uint8_t>& blob, std::vector<std::uint8_t>* out) override;

  const std::string& keyPath() const { return m_keyPath; }

 private:
  std::uint32_t loadKey(unsigned char* key, bool create);

  std::string m_folder;
  std::string m_keyPath;
};

}  // namespace vantor::os
