#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace vantor {

// Where manifests come from and the keys that sign them. The built-in value
// comes from build settings (VANTOR_UPDATE_MANIFEST_URLS, VANTOR_UPDATE_KEYS),
// empty unless a release build sets them: without addresses or keys, update
// checks fail closed and send no request. No key is built into the source.
struct UpdateEndpoints {
  QStringList manifestUrls;
  // Key id ("vantor-update-1") → Ed25519 public key, 44 characters of Base64.
  QList<std::pair<QString, QString>> keys;

  bool operator==(const UpdateEndpoints&) const = default;

  // The Base64 key of `kid`, or none.
  std::optional<QString> keyFor(const QString& kid) const;

  // The build's own endpoints. Addresses are separated by blanks; keys are
  // written "<kid>=<base64>" and separated by blanks.
  static UpdateEndpoints builtIn();
  static UpdateEndpoints fromSettings(const QString& manifestUrls, const QString& keys);
};

}  // namespace vantor
