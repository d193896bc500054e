#include "core/contracts/tunnel_platform_records.h"

#include <QUrl>

#include "core/model/apple_text.h"

namespace vantor {

std::optional<QString> CaptiveHttpReply::redirectHost() const {
  if (!location) return std::nullopt;
  const QUrl url(AppleText::trimWhitespacesAndNewlines(*location), QUrl::StrictMode);
  if (!url.isValid() || url.authority().isEmpty()) return std::nullopt;
  const QString host = url.host(QUrl::FullyDecoded);
  if (host.isEmpty()) return std::nullopt;
  return host.toLower();
}

}  // namespace vantor
