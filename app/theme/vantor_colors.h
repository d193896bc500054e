#pragma once

#include <QColor>

#include <optional>

namespace vantor {

// The product's colour set by role. Every colour of the interface is one of these;
// the two sets are constants and each theme carries one.
struct VantorColors {
  QColor background;
  QColor surface;
  QColor text;
  QColor secondaryText;
  QColor border;
  QColor accent;
  QColor success;
  QColor error;
  QColor subtleFill;
  QColor sidebar;
  QColor selectedFill;
  QColor muted;
  QColor warning;
  bool dark = false;

  static const VantorColors& darkSet();
  static const VantorColors& lightSet();

  // Per channel between this set and `other` at t; the dark flag is the other's from
  // t = 0.5 on (and for a t that is not a number). Without `other`, this set.
  VantorColors lerp(const std::optional<VantorColors>& other, double t) const;

  bool operator==(const VantorColors&) const = default;
};

}  // namespace vantor
