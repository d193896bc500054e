#pragma once

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/os/tray_backend.h"

namespace vantor::os {

// A tray backend that records what the tray shows and lets a test play the
// desktop: a missing tray host, a refused add, a click, a menu.
class RecordingTrayBackend final : public TrayBackend {
 public:
  struct Message {
    std::u16string title;
    std::u16string body;
    bool operator==(const Message&) const = default;
  };

  void SetHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }
  bool HostAvailable() override { return hostAvailable; }
  bool Add() override {
    ++addAttempts;
    shown = hostAvailable;
    if (shown) tipWhenAdded = toolTip;
    return shown;
  }
  void Remove() override { shown = false; }
  bool SetIcon(int variant) override {
    if (iconsMissing) return false;
    icon = variant;
    iconLoads.push_back(variant);
    return true;
  }
  void SetToolTip(std::u16string_view text) override {
    toolTip = std::u16string(text);
    toolTipThread = std::this_thread::get_id();
  }
  bool ShowMessage(std::u16string_view title, std::u16string_view body) override {
    if (!shown) return false;
    messages.push_back({std::u16string(title), std::u16string(body)});
    return true;
  }
  void ClearMessage() override { ++clears; }

  // The desktop's side.
  void Click() {
    if (handlers_.activated) handlers_.activated();
  }
  std::vector<TrayMenuEntry> OpenMenu() {
    lastMenu = handlers_.menuOpening ? handlers_.menuOpening() : std::vector<TrayMenuEntry>{};
    return lastMenu;
  }
  // Chooses an entry of the menu opened last, as a user can: never a greyed one.
  void Choose(int id) {
    for (const TrayMenuEntry& e : lastMenu) {
      if (e.id == id && e.enabled && !e.separator && handlers_.menuChosen) handlers_.menuChosen(id);
    }
  }
  // The tray host quits, taking the icon with it, or a new one starts; both
  // are announced.
  void HostLeaves() {
    hostAvailable = false;
    shown = false;
    if (handlers_.hostChanged) handlers_.hostChanged(false);
  }
  void HostComes() {
    hostAvailable = true;
    if (handlers_.hostChanged) handlers_.hostChanged(true);
  }
  const Handlers& handlers() const { return handlers_; }

  bool hostAvailable = true;
  bool iconsMissing = false;
  bool shown = false;
  int addAttempts = 0;
  std::optional<int> icon;
  std::vector<int> iconLoads;
  std::u16string toolTip;
  std::u16string tipWhenAdded;
  std::thread::id toolTipThread;
  std::vector<Message> messages;
  int clears = 0;
  std::vector<TrayMenuEntry> lastMenu;

 private:
  Handlers handlers_;
};

}  // namespace vantor::os
