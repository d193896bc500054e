#include <gtest/gtest.h>

#include "theme/system_appearance.h"

namespace vantor {
namespace {

// Without a desktop portal (no session bus in tests) the values are light, motion on
// and no high contrast; the environment overrides each.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) { qputenv(name, value); }
  ~ScopedEnv() { qunsetenv(m_name); }

 private:
  const char* m_name;
};

TEST(PortalSystemAppearanceTest, DefaultsWithoutAPortal) {
  PortalSystemAppearance appearance;
  EXPECT_FALSE(appearance.prefersDark());
  EXPECT_FALSE(appearance.reducedMotion());
  EXPECT_FALSE(appearance.highContrast());
}

TEST(PortalSystemAppearanceTest, EnvironmentOverridesEachValue) {
  PortalSystemAppearance appearance;
  {
    ScopedEnv scheme("VANTOR_COLOR_SCHEME", "dark");
    ScopedEnv motion("VANTOR_REDUCED_MOTION", "1");
    ScopedEnv contrast("VANTOR_HIGH_CONTRAST", "1");
    EXPECT_TRUE(appearance.prefersDark());
    EXPECT_TRUE(appearance.reducedMotion());
    EXPECT_TRUE(appearance.highContrast());
  }
  ScopedEnv scheme("VANTOR_COLOR_SCHEME", "something else");
  EXPECT_FALSE(appearance.prefersDark());
}

}  // namespace
}  // namespace vantor
