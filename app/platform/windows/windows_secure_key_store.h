#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "channels/method_channel.h"
#include "core/contracts/secure_key_store.h"

namespace vantor {

// Keeps each key in "<support>/keys/<name>.dpapi", holding exactly the bytes
// the host's data protection answered for it ("bridge/secure" "protect");
// reading asks the host to "unprotect" them. The folder is user-only (0700),
// the files too (0600); a key file is replaced only by renaming a complete
// temporary file over it, so a failed write leaves the previous key as it was.
// Failures are SecureKeyStoreException; their kind tells an answer about the
// key (keyUnusable) from a store out of reach (storeUnreachable).
// Event-loop thread only; the messenger endpoint must outlive the store.
class WindowsSecureKeyStore final : public SecureKeyStore {
 public:
  // Gives the support folder, made when first asked for; asked on every call.
  // Its failure reaches the caller as storeUnreachable.
  using SupportFolder = std::function<QCoro::Task<QString>()>;

  WindowsSecureKeyStore(SupportFolder supportFolder, MethodChannel channel);

  QCoro::Task<std::optional<QByteArray>> read(QString name) override;
  QCoro::Task<void> write(QString name, QByteArray bytes) override;

  // 1 to 64 of A–Z, a–z, 0–9, ".", "_", "-", and no "..".
  static bool isValidKeyName(const QString& name);
  // The key file of a valid name; fails with "密钥名不合法：<name>" otherwise.
  QCoro::Task<QString> keyFilePath(QString name);

 private:
  SupportFolder m_supportFolder;
  MethodChannel m_channel;
};

}  // namespace vantor
