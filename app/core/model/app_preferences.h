#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/app_language.h"
#include "core/model/enum_text.h"
#include "core/model/user_rule.h"

namespace vantor {

// Smart routing by rules, or everything through the proxy. The wire text
// (kernel configuration "mode", the platform's mode switch) is the name.
enum class RoutingMode { rule, global };
// TUN mode through the helper service, or quick mode behind the system proxy.
enum class TunnelMethod { tun, quick };
enum class Appearance { system, light, dark };

template <>
struct EnumNames<RoutingMode> {
  static constexpr std::string_view type = "RoutingMode";
  static constexpr std::array<std::string_view, 2> names{"rule", "global"};
};
template <>
struct EnumNames<TunnelMethod> {
  static constexpr std::string_view type = "TunnelMethod";
  static constexpr std::array<std::string_view, 2> names{"tun", "quick"};
};
template <>
struct EnumNames<Appearance> {
  static constexpr std::string_view type = "Appearance";
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};

// "rule" or "global".
inline QString wireText(RoutingMode mode) { return enumName(mode); }

// The parameters of AppPreferences::copyWith; an absent one keeps the old value.
struct AppPreferencesChanges {
  std::optional<Appearance> appearance{};
  std::optional<RoutingMode> routingMode{};
  std::optional<UserRuleSource> ruleSource{};
  std::optional<bool> automaticSelection{};
  std::optional<bool> autoConnect{};
  std::optional<bool> launchAtLogin{};
  std::optional<bool> keepRunningOnClose{};
  std::optional<TunnelMethod> tunnelMethod{};
  std::optional<AppLanguage> language{};
  std::optional<bool> notificationsEnabled{};
};

// The user's settings, replaced as a whole. Defaults are the preference
// store's defaults.
struct AppPreferences {
  Appearance appearance = Appearance::system;
  RoutingMode routingMode = RoutingMode::rule;
  UserRuleSource ruleSource = UserRuleSource::system;
  bool automaticSelection = true;
  bool autoConnect = false;
  bool launchAtLogin = false;
  bool keepRunningOnClose = true;
  TunnelMethod tunnelMethod = TunnelMethod::quick;
  bool autoSelectFastestOnLaunch = true;
  bool allowLocalNetwork = true;
  bool autoReconnect = true;
  AppLanguage language = AppLanguage::system;
  bool notificationsEnabled = false;

  bool operator==(const AppPreferences&) const = default;

  // autoSelectFastestOnLaunch, allowLocalNetwork and autoReconnect have no
  // parameter: a copy always carries the values the preference store read.
  AppPreferences copyWith(const AppPreferencesChanges& changes) const;

  AppPreferences withAppearance(Appearance v) const { return copyWith({.appearance = v}); }
  AppPreferences withRoutingMode(RoutingMode v) const { return copyWith({.routingMode = v}); }
  AppPreferences withRuleSource(UserRuleSource v) const { return copyWith({.ruleSource = v}); }
  AppPreferences withAutomaticSelection(bool v) const { return copyWith({.automaticSelection = v}); }
  AppPreferences withAutoConnect(bool v) const { return copyWith({.autoConnect = v}); }
  AppPreferences withLaunchAtLogin(bool v) const { return copyWith({.launchAtLogin = v}); }
  AppPreferences withKeepRunningOnClose(bool v) const { return copyWith({.keepRunningOnClose = v}); }
  AppPreferences withTunnelMethod(TunnelMethod v) const { return copyWith({.tunnelMethod = v}); }
  AppPreferences withLanguage(AppLanguage v) const { return copyWith({.language = v}); }
  AppPreferences withNotificationsEnabled(bool v) const { return copyWith({.notificationsEnabled = v}); }
};

}  // namespace vantor
