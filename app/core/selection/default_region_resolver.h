#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "core/contracts/region_resolver.h"

namespace vantor {

// One region of the fixed table: its code, the place names found anywhere in
// a node name, and the short codes found only as whole words.
struct RegionEntry {
  QString code{};        // two upper-case letters
  QStringList names{};   // upper case where they have case; matched as substrings
  QStringList tokens{};  // matched as whole words

  bool operator==(const RegionEntry&) const = default;
};

// Places node names in one of 25 regions and splits off their flag emoji.
// Stateless and pure; safe to share and to call from any thread.
class DefaultRegionResolver final : public RegionResolver {
 public:
  // The regions in priority order: an earlier entry wins an overlap
  // (印度尼西亚 holds 印度; 法兰克福 holds 法).
  static const QList<RegionEntry>& table();

  std::optional<QString> regionCode(const QString& text) const override;
  std::optional<QString> countryCodeOf(const QString& name) const override;
  QString nameWithoutFlag(const QString& name) const override;
  NodeFlag flagOf(const QString& name) const override;
};

}  // namespace vantor
