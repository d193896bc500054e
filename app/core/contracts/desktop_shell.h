#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <array>
#include <string_view>
#include <variant>

#include "base/async/broadcaster.h"
#include "core/model/enum_text.h"
#include "core/model/tray_labels.h"

namespace vantor {

// The connection's phase as the tray shows it; sent by name.
enum class TrayConnStatus { running, starting, stopping, stopped };
// A page the tray can open; received by name.
enum class TrayPage { home, subscriptions, settings };

template <>
struct EnumNames<TrayConnStatus> {
  static constexpr std::string_view type = "TrayConnStatus";
  static constexpr std::array<std::string_view, 4> names{"running", "starting", "stopping", "stopped"};
};
template <>
struct EnumNames<TrayPage> {
  static constexpr std::string_view type = "TrayPage";
  static constexpr std::array<std::string_view, 3> names{"home", "subscriptions", "settings"};
};

// The tray icon was clicked or its connect/disconnect item chosen.
struct TrayToggle {
  bool operator==(const TrayToggle&) const = default;
};
// The host showed the window; the interface opens the page.
struct TrayOpen {
  TrayPage page = TrayPage::home;
  bool operator==(const TrayOpen&) const = default;
};
using TrayCommand = std::variant<TrayToggle, TrayOpen>;

// What the tray shows, built on every state change.
struct TrayModel {
  TrayConnStatus connStatus = TrayConnStatus::stopped;
  bool canConnect = false;  // a connect from the tray can work
  QString node{};           // the node in use or about to be; "" when none

  bool operator==(const TrayModel&) const = default;
};

// The tray, autostart and close behaviour owned by the host. Event-loop thread only.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Commands from the tray.
  virtual Broadcaster<TrayCommand>& commands() = 0;
  // Fire and forget; the host keeps the latest model.
  virtual void pushTray(TrayModel model) = 0;
  virtual void pushTrayLabels(TrayLabels labels) = 0;
  // Channel errors reach the caller; a missing answer reads as false.
  virtual QCoro::Task<bool> autoStartGet() = 0;
  // The setting in force afterwards.
  virtual QCoro::Task<bool> autoStartSet(bool on) = 0;
  virtual QCoro::Task<void> setCloseBehavior(bool keepRunning) = 0;
  // Whether the host was started hidden; any error gives false.
  virtual QCoro::Task<bool> launchedHidden() = 0;
};

}  // namespace vantor
