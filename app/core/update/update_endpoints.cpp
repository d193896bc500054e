/*
 * Splits the update settings, from the build or the test environment, into manifest addresses and
 * id/key pairs that keyFor then searches.
 */
#include "core/update/update_endpoints.h"

#include <QtGlobal>

#ifndef VANTOR_UPDATE_MANIFEST_URLS
#define VANTOR_UPDATE_MANIFEST_URLS ""
#endif
#ifndef VANTOR_UPDATE_KEYS
#define VANTOR_UPDATE_KEYS ""
#endif

namespace vantor {

// The first match wins, so a later duplicate of an id has no effect.
std::optional<QString> UpdateEndpoints::keyFor(const QString& kid) const {
  for (const auto& [id, key] : keys) {
    if (id == kid) return key;
  }
  return std::nullopt;
}

UpdateEndpoints UpdateEndpoints::builtIn() {
#ifdef VANTOR_UPDATE_TEST_SETTINGS
  // Once the address variable is set, the keys come from the environment too; the two sources are
  // not mixed.
  if (qEnvironmentVariableIsSet("VANTOR_TEST_UPDATE_MANIFEST_URLS")) {
    return fromSettings(qEnvironmentVariable("VANTOR_TEST_UPDATE_MANIFEST_URLS"),
                        qEnvironmentVariable("VANTOR_TEST_UPDATE_KEYS"));
  }
#endif
  return fromSettings(QStringLiteral(VANTOR_UPDATE_MANIFEST_URLS), QStringLiteral(VANTOR_UPDATE_KEYS));
}

UpdateEndpoints UpdateEndpoints::fromSettings(const QString& manifestUrls, const QString& keys) {
  UpdateEndpoints out;
  out.manifestUrls = manifestUrls.split(u' ', Qt::SkipEmptyParts);
  for (const QString& entry : keys.split(u' ', Qt::SkipEmptyParts)) {
    const qsizetype eq = entry.indexOf(u'=');
    // Splits at the first "=", so Base64 padding stays in the key; entries without "=" or id are
    // dropped.
    if (eq > 0) out.keys.append({entry.left(eq), entry.mid(eq + 1)});
  }
  return out;
}

}  // namespace vantor
