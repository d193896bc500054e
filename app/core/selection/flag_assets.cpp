/*
 * Answers whether a region code has a flag picture and where it lies, deriving the set of codes
 * from the region table, so a region added there needs a picture too.
 */
#include "core/selection/flag_assets.h"

#include "core/selection/default_region_resolver.h"

namespace vantor {

const QSet<QString>& FlagAssets::codes() {
  static const QSet<QString> set = [] {
    QSet<QString> s;
    for (const RegionEntry& entry : DefaultRegionResolver::table()) s.insert(entry.code.toLower());
    return s;
  }();
  return set;
}

bool FlagAssets::has(const std::optional<QString>& code) { return code && codes().contains(code->toLower()); }

std::optional<QString> FlagAssets::assetPath(const std::optional<QString>& code) {
  // Rules out an empty optional before it is dereferenced below; "HK" gives "assets/flags/hk.svg".
  if (!has(code)) return std::nullopt;
  return QStringLiteral("assets/flags/") + code->toLower() + QStringLiteral(".svg");
}

}  // namespace vantor
