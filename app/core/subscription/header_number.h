#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

namespace vantor {

// The numbers of subscription headers: decimal or hexadecimal reals and
// plain integers. Callers trim; pure, never throws.
class HeaderNumber final {
 public:
  HeaderNumber() = delete;

  // "12", "12.", ".5", "+1.5E3", "0x1p4", "0x.8", "-0x10"; none otherwise.
  // A decimal too large for a double reads as infinity.
  static std::optional<double> parseDouble(const QString& text);
  // "^[+-]?[0-9]+$" within the signed 64-bit range; none otherwise.
  static std::optional<qint64> parseInt(const QString& text);
};

}  // namespace vantor
