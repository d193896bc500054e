#pragma once

#include <functional>

namespace vantor::os {

// The desktop's light or dark wish, which the tray icon follows. Owner thread only.
class DesktopColorScheme {
 public:
  virtual ~DesktopColorScheme() = default;
  // Whether the desktop asks for a light look now (false when it does not say).
  virtual bool PrefersLight() const = 0;
  // `changed` runs on the owner thread each time the answer changes.
  virtual void Watch(std::function<void()> changed) = 0;
};

}  // namespace vantor::os
