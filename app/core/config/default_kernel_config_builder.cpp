#include "core/config/default_kernel_config_builder.h"

#include <nlohmann/json.hpp>

#include "core/config/default_user_rule_book.h"
#include "core/config/kernel_config_constants.h"
#include "core/model/apple_text.h"
#include "core/model/json_text.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"
#include "core/model/outbound_catalog.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kProxy[] = "proxy";

std::string utf8(const QString& text) { return text.toStdString(); }
std::string utf8(QStringView text) { return text.toString().toStdString(); }


Json stringList(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(utf8(s));
  return out;
}

QString actionWord(UserRuleAction action) {
  switch (action) {
    case UserRuleAction::proxy:
      return QStringLiteral("proxy");
    case UserRuleAction::direct:
      return QStringLiteral("DIRECT");
    case UserRuleAction::reject:
      return QStringLiteral("REJECT");
  }
  return QStringLiteral("proxy");
}

// The name the kernel knows an element by: "name", else "tag", when not blank.
std::optional<QString> ownName(const Json& element) {
  for (const char* key : {"name", "tag"}) {
    const auto it = element.find(key);
    if (it != element.end() && it->is_string()) {
      QString text = jsonText(*it);
      if (!AppleText::trimWhitespacesAndNewlines(text).isEmpty()) return text;
    }
  }
  return std::nullopt;
}

void addTextMembers(const Json& element, QSet<QString>& into) {
  for (const char* key : {"name", "tag"}) {
    const auto it = element.find(key);
    if (it != element.end() && it->is_string()) into.insert(jsonText(*it));
  }
}

// Keeps subscription outbounds from answering to the names the document's
// own targets use ("proxy", "DIRECT", "REJECT", ...): a node entry gets a free
// numbered name, any other element is dropped (the document supplies that
// target itself). Returns the document name of each node entry.
QStringList keepReservedNamesFree(Json& outbounds, QList<qsizetype>& nodePositions, const QStringList& tags,
                                  QStringList* notes) {
  const QSet<QString>& reserved = NodeTagger::reservedTags();
  QSet<qsizetype> nodeSet(nodePositions.begin(), nodePositions.end());
  Json kept = Json::array();
  QList<qsizetype> keptNodePositions;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    const auto position = static_cast<qsizetype>(i);
    const bool isNode = nodeSet.contains(position);
    if (!isNode) {
      const auto name = ownName(outbounds[i]);
      if (name && reserved.contains(*name)) {
        if (notes) {
          *notes << QStringLiteral("outbound \"%1\" uses a name the config keeps for itself: dropped").arg(*name);
        }
        continue;
      }
    } else {
      keptNodePositions.append(static_cast<qsizetype>(kept.size()));
    }
    kept.push_back(std::move(outbounds[i]));
  }
  outbounds = std::move(kept);
  nodePositions = keptNodePositions;

  QStringList names = tags;
  std::optional<QSet<QString>> taken;  // built only when a node needs a new name
  for (qsizetype j = 0; j < names.size(); ++j) {
    if (!reserved.contains(names[j])) continue;
    if (!taken) {
      taken = reserved;
      for (const Json& element : outbounds) addTextMembers(element, *taken);
    }
    QString candidate;
    for (int n = 2;; ++n) {
      candidate = names[j] + QStringLiteral(" (") + QString::number(n) + u')';
      if (!taken->contains(candidate)) break;
    }
    taken->insert(candidate);
    if (notes) {
      *notes << QStringLiteral("outbound \"%1\" uses a name the config keeps for itself: renamed to \"%2\"")
                    .arg(names[j], candidate);
    }
    names[j] = candidate;
    outbounds[static_cast<std::size_t>(nodePositions[j])]["name"] = utf8(candidate);
  }
  return names;
}

bool isPrivateName(const QString& value) {
  for (const QString& suffix : privateNameSuffixes()) {
    if (value == suffix || value.endsWith(u'.' + suffix)) return true;
  }
  return false;
}

Json dnsObject(const KernelConfigOptions& options, const std::optional<QString>& geo,
              const QList<SanitizedUserRule>& sanitized) {
  Json dns = Json::object();
  dns["fake_ip"] = true;
  dns["ipv4_only"] = true;
  dns["ipv6_timeout"] = 100;
  dns["upstream"] = utf8(DomesticUdpResolver);
  dns["fallback"] = Json::array({utf8(FallbackDohResolver)});
  if (const auto filter = DefaultKernelConfigBuilder::fallbackFilterFor(geo)) dns["fallback_filter"] = *filter;

  Json servers = Json::array();
  servers.push_back(Json{{"tag", "cn"}, {"address", utf8(options.domesticDnsAddress)}});
  if (options.bypassLan) servers.push_back(Json{{"tag", "local"}, {"address", "dhcp://auto"}});
  dns["servers"] = std::move(servers);

  QStringList suffixes;
  QStringList exact;
  QStringList keywords;
  for (const SanitizedUserRule& r : sanitized) {
    if (r.action != UserRuleAction::direct) continue;
    if (r.type == UserRuleType::domainSuffix && !isPrivateName(r.value)) suffixes << r.value;
    if (r.type == UserRuleType::domain && !isPrivateName(r.value)) exact << r.value;
    if (r.type == UserRuleType::domainKeyword) keywords << r.value;
  }
  Json rules = Json::array();
  if (options.bypassLan) rules.push_back(Json{{"domain_suffix", stringList(privateNameSuffixes())}, {"server", "local"}});
  if (!suffixes.isEmpty()) rules.push_back(Json{{"domain_suffix", stringList(suffixes)}, {"server", "cn"}});
  if (!exact.isEmpty()) rules.push_back(Json{{"domain_full", stringList(exact)}, {"server", "cn"}});
  if (!keywords.isEmpty()) rules.push_back(Json{{"domain_keyword", stringList(keywords)}, {"server", "cn"}});
  if (geo) {
    rules.push_back(Json{{"geosite", Json::array({"r1-cn", "r1-vendorcn", "r1-appledirect"})}, {"server", "cn"}});
  } else {
    rules.push_back(Json{{"domain_suffix", Json::array({"cn"})}, {"server", "cn"}});
  }
  dns["rules"] = std::move(rules);

  if (options.bypassLan) {
    QStringList filter;
    for (const QString& s : privateNameSuffixes()) filter << QStringLiteral("+.") + s;
    dns["fake_ip_filter"] = stringList(filter);
  }
  return dns;
}

}  // namespace

QString RulesR1::cidrRuleType(const QString& cidr) {
  return cidr.contains(u':') ? QStringLiteral("IP-CIDR6") : QStringLiteral("IP-CIDR");
}

Json DefaultKernelConfigBuilder::buildObject(const KernelConfigOptions& options) const {
  return buildObject(options, nullptr);
}

Json DefaultKernelConfigBuilder::buildObject(const KernelConfigOptions& options, QStringList* notes) const {
  Json outbounds = OutboundCatalog::parseArray(options.outboundsJson);
  if (outbounds.empty()) throw KernelConfigException::emptyOutbounds();

  QList<qsizetype> nodePositions;
  for (const CatalogEntry& e : OutboundCatalog::entries(outbounds)) nodePositions.append(e.index);
  if (nodePositions.size() != options.tags.size()) {
    throw KernelConfigException::malformedOutbounds(QStringLiteral("线路数与标签数对不上（出站 ") +
                                                    QString::number(nodePositions.size()) + QStringLiteral("、标签 ") +
                                                    QString::number(options.tags.size()) + QStringLiteral("）。"));
  }
  for (qsizetype j = 0; j < nodePositions.size(); ++j) {
    Json& element = outbounds[static_cast<std::size_t>(nodePositions[j])];
    element["name"] = utf8(options.tags[j]);
    element.erase("tag");
  }
  const QStringList nodeNames = keepReservedNamesFree(outbounds, nodePositions, options.tags, notes);
  if (options.tags.isEmpty()) throw KernelConfigException::emptyOutbounds();

  Json selector = Json::object();
  selector["type"] = "selector";
  selector["name"] = kProxy;
  selector["outbounds"] = stringList(nodeNames);
  selector["interrupt_exist_connections"] = true;
  if (options.selectedTag) {
    const qsizetype at = options.tags.indexOf(*options.selectedTag);
    if (at < 0) throw KernelConfigException::selectedNodeNotFound(*options.selectedTag);
    selector["default"] = utf8(nodeNames[at]);
  }
  Json groups = Json::array({std::move(selector)});

  QStringList pushRules;
  if (options.apnsPolicy == ApnsPolicy::throughProxyThenDirect) {
    QSet<QString> taken = {QStringLiteral("proxy")};
    for (const Json& element : outbounds) addTextMembers(element, taken);
    const QString name = apnsGroupName(taken);
    Json group = Json::object();
    group["type"] = "fallback";
    group["name"] = utf8(name);
    group["outbounds"] = Json::array({kProxy, "DIRECT"});
    group["url"] = utf8(PushServiceProbeUrl);
    groups.push_back(std::move(group));
    pushRules = apnsRulesFor(name);
  }

  const std::optional<QString> geo = normalizedDirectory(options.geoDir);
  const QList<SanitizedUserRule> sanitized = options.routingMode == RoutingMode::global
                                                 ? QList<SanitizedUserRule>{}
                                                 : DefaultUserRuleBook().sanitizedForConfig(options.userRules);

  Json doc = Json::object();
  doc["outbounds"] = std::move(outbounds);
  doc["groups"] = std::move(groups);
  doc["final"] = kProxy;
  doc["proxy_group"] = kProxy;
  doc["tun_mtu"] = 1280;
  doc["block_quic"] = options.blockQuic;
  doc["sniffer"] = Json{{"force_fake_ip", options.forceFakeIp}};
  doc["ntp"] = true;
  doc["ntp_server"] = utf8(options.ntpServer);
  doc["ntp_interval"] = 30;
  doc["ntp_max_offset_sec"] = 315360000;
  doc["connect_timeout_ms"] = 5000;
  doc["dns"] = dnsObject(options, geo, sanitized);
  if (options.modeInConfig) doc["mode"] = utf8(wireText(*options.modeInConfig));
  if (options.clockOffsetMs && *options.clockOffsetMs != 0) doc["clock_offset_ms"] = *options.clockOffsetMs;
  if (geo) doc["geo_dir"] = utf8(*options.geoDir);

  QStringList rules;
  if (options.bypassLan) rules << localNetworkRules();
  rules << pushRules;
  if (options.routingMode == RoutingMode::global) {
    rules << QStringLiteral("MATCH,proxy");
  } else {
    rules << userRuleLines(sanitized);
    if (geo) rules << builtInRules();
  }
  doc["rules"] = stringList(rules);
  return doc;
}

const QStringList& DefaultKernelConfigBuilder::builtInRules() {
  static const QStringList rules = [] {
    QStringList out = {QStringLiteral("GEOSITE,r1-ai,proxy"), QStringLiteral("GEOSITE,r1-appleproxy,proxy"),
                       QStringLiteral("GEOSITE,r1-intl,proxy")};
    out << overseasProxyRules();
    out << QStringLiteral("GEOSITE,r1-vendorcn,DIRECT") << QStringLiteral("GEOSITE,r1-appledirect,DIRECT")
        << QStringLiteral("GEOSITE,r1-notcn,proxy") << QStringLiteral("GEOSITE,r1-cn,DIRECT")
        << QStringLiteral("GEOIP,r1-telegram,proxy,no-resolve") << QStringLiteral("GEOIP,r1-cn,DIRECT,no-resolve")
        << QStringLiteral("MATCH,proxy");
    return out;
  }();
  return rules;
}

const QStringList& DefaultKernelConfigBuilder::overseasProxyRules() {
  static const QStringList rules = [] {
    QStringList out;
    for (const QString& d : overseasVideoDomains()) out << QStringLiteral("DOMAIN-SUFFIX,") + d + QStringLiteral(",proxy");
    return out;
  }();
  return rules;
}

QStringList DefaultKernelConfigBuilder::userRuleLines(const QList<SanitizedUserRule>& rules) {
  QStringList out;
  out.reserve(rules.size());
  for (const SanitizedUserRule& r : rules) out << userRuleLine(r);
  return out;
}

QString DefaultKernelConfigBuilder::userRuleLine(const SanitizedUserRule& rule) {
  const QString action = actionWord(rule.action);
  switch (rule.type) {
    case UserRuleType::domainSuffix:
    case UserRuleType::domain:
      return kernelWord(rule.type) + u',' + rule.value + u',' + action;
    case UserRuleType::ipCidr:
      return RulesR1::cidrRuleType(rule.value) + u',' + rule.value + u',' + action + QStringLiteral(",no-resolve");
    case UserRuleType::domainKeyword:
      return QStringLiteral("AND,((DOMAIN-KEYWORD,") + rule.value +
             QStringLiteral("),(NOT,((OR,((DOMAIN-REGEX,^[0-9.]+$),(DOMAIN-REGEX,:))))),") + notLanCondition() +
             QStringLiteral("),") + action;
    case UserRuleType::dstPort:
    case UserRuleType::processName:
      return QStringLiteral("AND,((") + kernelWord(rule.type) + u',' + rule.value + QStringLiteral("),") +
             notLanCondition() + QStringLiteral("),") + action;
  }
  return {};
}

QStringList DefaultKernelConfigBuilder::apnsRulesFor(const QString& target) {
  return {QStringLiteral("DOMAIN-SUFFIX,") + PushServiceDomain.toString() + u',' + target,
          QStringLiteral("IP-CIDR,17.0.0.0/8,") + target + QStringLiteral(",no-resolve")};
}

QString DefaultKernelConfigBuilder::apnsGroupName(const QSet<QString>& taken) {
  QString name = QStringLiteral("apns");
  for (int n = 2; taken.contains(name); ++n) name = QStringLiteral("apns-") + QString::number(n);
  return name;
}

std::optional<Json> DefaultKernelConfigBuilder::fallbackFilterFor(const std::optional<QString>& directory) {
  if (!normalizedDirectory(directory)) return std::nullopt;
  return Json{{"geoip", true}, {"geoip_code", "r1-cn"}};
}

std::optional<QString> DefaultKernelConfigBuilder::normalizedDirectory(const std::optional<QString>& text) {
  if (!text || AppleText::trimWhitespacesAndNewlines(*text).isEmpty()) return std::nullopt;
  return text;
}

const QStringList& DefaultKernelConfigBuilder::localNetworkRules() {
  static const QStringList rules = [] {
    QStringList out;
    for (const QString& r : localNetworkRanges()) out << RulesR1::cidrRuleType(r) + u',' + r + QStringLiteral(",DIRECT,no-resolve");
    for (const char* s : {"local", "lan", "home.arpa"}) {
      out << QStringLiteral("DOMAIN-SUFFIX,") + QString::fromLatin1(s) + QStringLiteral(",DIRECT");
    }
    return out;
  }();
  return rules;
}

const QString& DefaultKernelConfigBuilder::notLanCondition() {
  static const QString condition = [] {
    QStringList items;
    for (const QString& r : localNetworkRanges()) items << u'(' + RulesR1::cidrRuleType(r) + u',' + r + QStringLiteral(",no-resolve)");
    return QStringLiteral("(NOT,((OR,(") + items.join(u',') + QStringLiteral("))))");
  }();
  return condition;
}

}  // namespace vantor
