#pragma once

#include "host/os/file_reveal.h"

namespace vantor::os {

// Asks the desktop's file manager (org.freedesktop.FileManager1 over the
// session bus, through dbus-send) to show the item, else opens its folder
// with xdg-open. Neither waits for the file manager.
class DesktopFileReveal final : public FileReveal {
 public:
  bool Reveal(const std::string& path) override;
};

}  // namespace vantor::os
