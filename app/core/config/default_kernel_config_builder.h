#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>

#include "core/contracts/kernel_config_builder.h"
#include "core/model/sanitized_user_rule.h"

namespace vantor {

// The word of an address-range rule line.
struct RulesR1 {
  // "IP-CIDR6" when the text holds ":", else "IP-CIDR".
  static QString cidrRuleType(const QString& cidr);
};

// Turns KernelConfigOptions into the kernel document (outbounds, selector
// group, rules, DNS). Stateless and pure: no I/O, no clock; safe on a
// background worker.
class DefaultKernelConfigBuilder final : public KernelConfigBuilder {
 public:
  // Fails with KernelConfigException before any output exists.
  nlohmann::ordered_json buildObject(const KernelConfigOptions& options) const override;
  // The same; `notes` (when given) receives one line per outbound renamed or
  // dropped because its name is one the document keeps for itself.
  nlohmann::ordered_json buildObject(const KernelConfigOptions& options, QStringList* notes) const;

  // canonicalJsonEncode of the same document with `addMembers` applied to it,
  // made without a tree of the outbounds: outbounds already canonical are
  // copied as they stand. None (and nothing done) when the outbound text is
  // not plain JSON; buildObject then decides.
  std::optional<QByteArray> buildText(const KernelConfigOptions& options, QStringList* notes,
                                       const std::function<void(nlohmann::ordered_json&)>& addMembers) const;

  // The rule-set rules, ending with "MATCH,proxy".
  static const QStringList& builtInRules();
  // "DOMAIN-SUFFIX,<d>,proxy" for each overseas short-video domain.
  static const QStringList& overseasProxyRules();
  static QStringList userRuleLines(const QList<SanitizedUserRule>& rules);
  static QString userRuleLine(const SanitizedUserRule& rule);
  // The two push-service lines sending it to `target`.
  static QStringList apnsRulesFor(const QString& target);
  // "apns", else the first free of "apns-2", "apns-3", ...
  static QString apnsGroupName(const QSet<QString>& taken);
  // {"geoip": true, "geoip_code": "r1-cn"} when the directory is set, else none.
  static std::optional<nlohmann::ordered_json> fallbackFilterFor(const std::optional<QString>& directory);
  // The text when it is not blank after trimming, else none.
  static std::optional<QString> normalizedDirectory(const std::optional<QString>& text);
  // The 15 lines sending LAN ranges and private names direct.
  static const QStringList& localNetworkRules();
  // The condition keeping keyword, port and process rules off LAN destinations.
  static const QString& notLanCondition();
};

}  // namespace vantor
