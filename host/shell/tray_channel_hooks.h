#pragma once

#include <functional>
#include <string>

namespace vantor::host {

// The hooks the "bridge/tray" handler receives before the window exists; an
// absent callable is skipped.
struct TrayChannelHooks {
  std::function<void(bool keep)> storeCloseBehaviour;
  std::function<void(std::u16string serialized)> saveLabels;
  bool startedHidden = false;
  std::string launchLink;
  std::function<void()> quit;
};

}  // namespace vantor::host
