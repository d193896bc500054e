#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string_view>

#include "core/model/enum_text.h"

namespace vantor {

// Whether the user's rules take part in routing: custom uses them; system
// leaves them out of the configuration and the rule signature (they stay stored).
enum class UserRuleSource { system, custom };

enum class UserRuleAction { proxy, direct, reject };

// What a rule's value matches; kernelWord() gives the kernel's rule word.
enum class UserRuleType { domainSuffix, domain, domainKeyword, ipCidr, dstPort, processName };

template <>
struct EnumNames<UserRuleSource> {
  static constexpr std::string_view type = "UserRuleSource";
  static constexpr std::array<std::string_view, 2> names{"system", "custom"};
};
template <>
struct EnumNames<UserRuleAction> {
  static constexpr std::string_view type = "UserRuleAction";
  static constexpr std::array<std::string_view, 3> names{"proxy", "direct", "reject"};
};
template <>
struct EnumNames<UserRuleType> {
  static constexpr std::string_view type = "UserRuleType";
  static constexpr std::array<std::string_view, 6> names{"domainSuffix", "domain",  "domainKeyword",
                                                          "ipCidr",       "dstPort", "processName"};
};

// "DOMAIN-SUFFIX", "DOMAIN", "DOMAIN-KEYWORD", "IP-CIDR", "DST-PORT", "PROCESS-NAME".
QString kernelWord(UserRuleType type);

// The value whose name equals the text exactly, or none.
inline std::optional<UserRuleType> tryParseUserRuleType(QStringView name) { return enumFromName<UserRuleType>(name); }

// One routing rule of the user.
struct UserRule {
  QString id{};      // never empty; unique among the user's rules
  QString domain{};  // the rule's value for every type, as the rule book normalised it
  UserRuleAction action = UserRuleAction::proxy;
  UserRuleType type = UserRuleType::domainSuffix;

  bool operator==(const UserRule&) const = default;
  // "UserRule(<domain>, <action>)" for domainSuffix, "UserRule(<type>:<domain>, <action>)" otherwise.
  QString toString() const;
};

}  // namespace vantor
