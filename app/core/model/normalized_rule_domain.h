#pragma once

#include <QString>

namespace vantor {

// A rule value after normalisation.
struct NormalizedRuleDomain {
  QString value{};  // the normalised text
  QString key{};    // the form used to detect duplicates

  bool operator==(const NormalizedRuleDomain&) const = default;
};

}  // namespace vantor
