#pragma once

#include <QString>

#include <optional>

#include "core/model/node_flag.h"

namespace vantor {

// Places node names in regions and splits off their flags. Stateless.
class RegionResolver {
 public:
  virtual ~RegionResolver() = default;

  // Upper-case region code, or none.
  virtual std::optional<QString> regionCode(const QString& text) const = 0;
  // Lower-case code from a flag emoji, else from the region; or none.
  virtual std::optional<QString> countryCodeOf(const QString& name) const = 0;
  virtual QString nameWithoutFlag(const QString& name) const = 0;
  virtual NodeFlag flagOf(const QString& name) const = 0;
};

}  // namespace vantor
