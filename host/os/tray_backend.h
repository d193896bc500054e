#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::os {

// One entry of the tray's context menu; a separator carries nothing else.
struct TrayMenuEntry {
  int id = 0;
  std::u16string text;
  bool enabled = true;
  bool separator = false;

  bool operator==(const TrayMenuEntry&) const = default;
};

// The notification-area icon of the desktop. Texts are shown exactly as
// given: an implementation whose desktop reads markup escapes them itself.
// Owner thread only; the handlers run there too.
class TrayBackend {
 public:
  struct Handlers {
    // A left click, a keyboard selection or a click on a balloon.
    std::function<void()> activated;
    // The context menu is about to open: its entries, built now.
    std::function<std::vector<TrayMenuEntry>()> menuOpening;
    // An enabled entry of the last opened menu was chosen.
    std::function<void(int id)> menuChosen;
    // The tray host came (true) or went away (false), where the desktop
    // tells; an icon added before is gone with the host that showed it.
    std::function<void(bool present)> hostChanged;
  };

  virtual ~TrayBackend() = default;
  virtual void SetHandlers(Handlers handlers) = 0;
  // Whether a tray host runs on the desktop now.
  virtual bool HostAvailable() = 0;
  // Puts the icon into the notification area with the icon and tooltip set
  // before; false when there is no tray host to take it.
  virtual bool Add() = 0;
  virtual void Remove() = 0;
  // One of the four looks (0 white, 1 white at half opacity, 2 near-black,
  // 3 near-black at half opacity); false when it cannot be loaded, and the
  // old icon stays.
  virtual bool SetIcon(int variant) = 0;
  virtual void SetToolTip(std::u16string_view text) = 0;
  // A balloon or desktop notification; false when the icon is not shown.
  virtual bool ShowMessage(std::u16string_view title, std::u16string_view body) = 0;
  // Takes down a balloon that is showing, where the desktop allows it.
  virtual void ClearMessage() = 0;
};

}  // namespace vantor::os
