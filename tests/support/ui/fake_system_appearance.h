#pragma once

#include "theme/system_appearance.h"

namespace vantor::test {

// A desktop whose appearance wishes a test sets; each change signals like the portal.
class FakeSystemAppearance final : public SystemAppearance {
 public:
  bool prefersDark() const override { return m_dark; }
  bool reducedMotion() const override { return m_reducedMotion; }
  bool highContrast() const override { return m_highContrast; }

  void setPrefersDark(bool on) { m_dark = on; emit changed(); }
  void setReducedMotion(bool on) { m_reducedMotion = on; emit changed(); }
  void setHighContrast(bool on) { m_highContrast = on; emit changed(); }

 private:
  bool m_dark = false;
  bool m_reducedMotion = false;
  bool m_highContrast = false;
};

}  // namespace vantor::test
