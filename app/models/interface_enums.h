/*
 * Defines the enumerations QML sees and gives each a table of text names. Most conversions
 * declared at the end take a value's name and look it up in the target enumeration, so matching
 * values must be spelled alike on both sides; only the proxy mode is mapped by hand. The ui types
 * are also brought into the outer namespace, where the name tables and conversions use them
 * unqualified.
 */
#pragma once

#include <QObject>

#include <array>
#include <string_view>

#include "core/model/app_preferences.h"
#include "core/model/connection_snapshot.h"
#include "core/model/enum_text.h"
#include "core/model/user_rule.h"

namespace vantor {

// The interface's own enumerations, visible to QML as the "ui" namespace's enums.
namespace ui {
// Gives the namespace its own meta-object, which the Q_ENUM_NS registrations below need because
// there is no class to hold them.
Q_NAMESPACE

enum class VantorPage { home, subscriptions, settings };
Q_ENUM_NS(VantorPage)
enum class ProxyMode { smart, global };
Q_ENUM_NS(ProxyMode)
enum class RuleSource { system, custom };
Q_ENUM_NS(RuleSource)
enum class ConnectionMethod { quick, tun };
Q_ENUM_NS(ConnectionMethod)
enum class ConnectionPhase { disconnected, connecting, connected, failed };
Q_ENUM_NS(ConnectionPhase)
enum class RuleAction { proxy, direct, reject };
Q_ENUM_NS(RuleAction)
// The toolkit's theme mode.
enum class ThemeMode { system, light, dark };
Q_ENUM_NS(ThemeMode)
// Where the application is in its lifecycle, as the shell reports it.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };
Q_ENUM_NS(AppLifecycle)
}  // namespace ui

using ui::AppLifecycle;
using ui::ConnectionMethod;
using ui::ConnectionPhase;
using ui::ProxyMode;
using ui::RuleAction;
using ui::RuleSource;
using ui::ThemeMode;
using ui::VantorPage;

template <>
struct EnumNames<VantorPage> {
  static constexpr std::string_view type = "VantorPage";
  // The length is written out: with fewer names the rest would be empty texts, with more the line
  // would not compile. A new enumerator therefore needs a longer array as well as a name.
  static constexpr std::array<std::string_view, 3> names{"home", "subscriptions", "settings"};
};
template <>
struct EnumNames<ProxyMode> {
  static constexpr std::string_view type = "ProxyMode";
  static constexpr std::array<std::string_view, 2> names{"smart", "global"};
};
template <>
struct EnumNames<RuleSource> {
  static constexpr std::string_view type = "RuleSource";
  // The conversion dereferences its lookup unchecked, so both names must also exist for
  // UserRuleSource, and the reverse.
  static constexpr std::array<std::string_view, 2> names{"system", "custom"};
};
template <>
struct EnumNames<ConnectionMethod> {
  static constexpr std::string_view type = "ConnectionMethod";
  static constexpr std::array<std::string_view, 2> names{"quick", "tun"};
};
template <>
struct EnumNames<ConnectionPhase> {
  static constexpr std::string_view type = "ConnectionPhase";
  // Lookups run from the core's phase to this table, so every name DisplayPhase can give has to be
  // listed here.
  static constexpr std::array<std::string_view, 4> names{"disconnected", "connecting", "connected", "failed"};
};
template <>
struct EnumNames<RuleAction> {
  static constexpr std::string_view type = "RuleAction";
  static constexpr std::array<std::string_view, 3> names{"proxy", "direct", "reject"};
};
template <>
struct EnumNames<ThemeMode> {
  static constexpr std::string_view type = "ThemeMode";
  static constexpr std::array<std::string_view, 3> names{"system", "light", "dark"};
};
template <>
struct EnumNames<AppLifecycle> {
  static constexpr std::string_view type = "AppLifecycle";
  static constexpr std::array<std::string_view, 5> names{"resumed", "inactive", "hidden", "paused", "detached"};
};

// The interface values stand for the core's by name, in both directions
// (the phase core to interface only).
ProxyMode proxyModeOf(RoutingMode mode);
// Smart becomes rule. In the other direction any routing mode except global shows as smart.
RoutingMode routingModeOf(ProxyMode mode);
RuleSource ruleSourceOf(UserRuleSource source);
UserRuleSource userRuleSourceOf(RuleSource source);
ConnectionMethod connectionMethodOf(TunnelMethod method);
TunnelMethod tunnelMethodOf(ConnectionMethod method);
ConnectionPhase connectionPhaseOf(DisplayPhase phase);
RuleAction ruleActionOf(UserRuleAction action);
UserRuleAction userRuleActionOf(RuleAction action);
ThemeMode themeModeOf(Appearance appearance);
Appearance appearanceOf(ThemeMode mode);

}  // namespace vantor
