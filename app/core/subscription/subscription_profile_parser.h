#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "core/model/subscription_profile.h"

namespace vantor {

// Reads the provider's name ("profile-title", "content-disposition") and
// the suggested refresh interval ("profile-update-interval") from response
// headers. Pure; never throws.
class SubscriptionProfileParser final {
 public:
  SubscriptionProfileParser() = delete;

  static constexpr qsizetype kMaxTitleGraphemes = 64;

  // `headers`: header name → its values in arrival order.
  static std::optional<SubscriptionProfile> parseHeaderMap(const QMap<QString, QStringList>& headers);
  // `entries`: (name, value) pairs in arrival order.
  static std::optional<SubscriptionProfile> parse(const QList<std::pair<QString, QString>>& entries);
  // Blanks collapsed, control characters dropped, a configuration file
  // extension stripped, cut to 64 grapheme clusters; none when nothing is left.
  static std::optional<QString> cleanedTitle(const QString& text);
  // A panel's or tool's default name ("v2board", "config", "clash_1700000000").
  static bool isGenericTitle(const QString& text);
};

}  // namespace vantor
