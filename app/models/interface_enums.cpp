#include "models/interface_enums.h"

namespace vantor {

namespace {

// The same value name on the other side: both enumerations list their names
// in EnumNames, so the mapping cannot drift from the text forms.
template <typename To, typename From>
To byName(From value) {
  return *enumFromName<To>(enumName(value));
}

}  // namespace

ProxyMode proxyModeOf(RoutingMode mode) { return mode == RoutingMode::global ? ProxyMode::global : ProxyMode::smart; }
RoutingMode routingModeOf(ProxyMode mode) { return mode == ProxyMode::global ? RoutingMode::global : RoutingMode::rule; }
RuleSource ruleSourceOf(UserRuleSource source) { return byName<RuleSource>(source); }
UserRuleSource userRuleSourceOf(RuleSource source) { return byName<UserRuleSource>(source); }
ConnectionMethod connectionMethodOf(TunnelMethod method) { return byName<ConnectionMethod>(method); }
TunnelMethod tunnelMethodOf(ConnectionMethod method) { return byName<TunnelMethod>(method); }
ConnectionPhase connectionPhaseOf(DisplayPhase phase) { return byName<ConnectionPhase>(phase); }
RuleAction ruleActionOf(UserRuleAction action) { return byName<RuleAction>(action); }
UserRuleAction userRuleActionOf(RuleAction action) { return byName<UserRuleAction>(action); }
ThemeMode themeModeOf(Appearance appearance) { return byName<ThemeMode>(appearance); }
Appearance appearanceOf(ThemeMode mode) { return byName<Appearance>(mode); }

}  // namespace vantor
