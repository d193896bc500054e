/*
 * Derives page layout decisions from platform and window size, with desktop() and tablet() as the
 * base for the other answers.
 */
#include "ui/layout_profile.h"

namespace vantor {

bool LayoutProfile::desktop() const {
  return m_platform == VantorPlatform::macos || m_platform == VantorPlatform::windows;
}

// Both sides must reach 600, so a 900 x 400 phone on its side is no tablet.
bool LayoutProfile::tablet() const { return !desktop() && m_width >= 600 && m_height >= 600; }

bool LayoutProfile::persistentSidebar() const { return desktop() && m_width >= 680; }

QMarginsF LayoutProfile::contentPadding() const {
  if (desktop()) {
    const double side = m_width >= 900 ? 38 : m_width >= 680 ? 24 : 18;
    return {side, 28, side, 32};
  }
  const double side = tablet() ? 28 : 20;
  return {side, 22, side, 24};
}

double LayoutProfile::maxContentWidth() const {
  if (desktop()) {
    return 760;
  }
  // Tested before the tablet case, which would otherwise take it: 1280 x 800 gets 1080, the same
  // device upright 680.
  if (m_platform == VantorPlatform::android && m_width >= 900 && m_width > m_height) {
    return 1080;
  }
  if (tablet() || m_platform == VantorPlatform::ios) {
    return 680;
  }
  return 620;
}

}  // namespace vantor
