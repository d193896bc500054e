/*
 * Builds the kernel's configuration document from a set of options and an outbound array, either
 * as a JSON tree or straight as canonical text. Both ways reduce the outbounds to one small fact
 * record per element, plan which elements stay and what each node is called, and share one
 * function for every other member. Nodes are paired with the caller's tags by position, so facts,
 * keep flags and node names have to be walked in the original element order. The text way gives
 * none when it can't read the array as plain JSON, and the helpers at the end format the rule
 * lines.
 */
#include "core/config/default_kernel_config_builder.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/config/canonical_outbound_array.h"
#include "core/config/default_user_rule_book.h"
#include "core/config/kernel_config_constants.h"
#include "core/model/apple_text.h"
#include "core/model/canonical_json.h"
#include "core/model/json_text.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"
#include "core/model/outbound_catalog.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// The selector's name. Rule lines and actionWord spell the same word as their own literals, so
// changing it here alone would leave those rules pointing at a group that doesn't exist.
constexpr char kProxy[] = "proxy";

std::string utf8(const QString& text) { return text.toStdString(); }
std::string utf8(QStringView text) { return text.toString().toStdString(); }


// An empty list gives `[]` rather than null, because the value starts as an array.
Json stringList(const QStringList& list) {
  Json out = Json::array();
  for (const QString& s : list) out.push_back(utf8(s));
  return out;
}

// The result is written as the target of a rule line, so "proxy" has to equal the selector's name.
// The last return covers a value outside the enumerators.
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

// The names an element that is not a node answers to.
struct OwnNames {
  std::optional<QString> name{};  // the "name" member when it is a string
  std::optional<QString> tag{};   // the "tag" member when it is a string
};

// What the document rules need to know of one element of the outbound
// array; small, as there is one per node.
struct ElementFacts {
  bool isNode = true;
  std::unique_ptr<const OwnNames> own{};  // set when not a node
};

// A missing or non-string type counts as a node, and so does an unknown one; such an element
// therefore needs a tag of its own. The comparison ignores case and outer whitespace: " Selector "
// is not a node.
bool isNodeType(std::optional<QString> type) {
  if (!type) return true;
  const QString word = AppleText::trimWhitespacesAndNewlines(*type).toLower();
  return word != u"direct" && word != u"block" && word != u"dns" && word != u"selector" && word != u"urltest";
}

// The name the kernel knows an element by: "name", else "tag", when not blank.
std::optional<QString> ownName(const ElementFacts& element) {
  // `own` is dereferenced unchecked, so call this for non-nodes only. A name of "  " with the tag
  // "DIRECT" gives "DIRECT"; the text comes back untrimmed.
  for (const std::optional<QString>* text : {&element.own->name, &element.own->tag}) {
    if (*text && !AppleText::trimWhitespacesAndNewlines(**text).isEmpty()) return **text;
  }
  return std::nullopt;
}

// Which elements stay and what each node is called in the document.
struct OutboundPlan {
  // One flag per element of the original list. Only elements that are not nodes are ever set to
  // false.
  std::vector<bool> keep{};
  QList<qsizetype> nodePositions{};  // into the original array
  // Indexed by node, not by element, and as long as the caller's tag list.
  QStringList nodeNames{};
};

// The names the kept elements answer to once nodes carry their document names.
void addKeptNames(const std::vector<ElementFacts>& facts, const OutboundPlan& plan, const QStringList& nodeNames,
                  QSet<QString>& into) {
  // Advances on nodes only: for node, direct, node the names used are 0 and 1, at elements 0 and
  // 2. This holds because nodes are not dropped.
  qsizetype node = 0;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].isNode) {
      into.insert(nodeNames[node++]);
      continue;
    }
    if (!plan.keep[i]) continue;
    // Both names go in, although ownName picks just one, so that a generated name clashes with
    // neither.
    if (facts[i].own->name) into.insert(*facts[i].own->name);
    if (facts[i].own->tag) into.insert(*facts[i].own->tag);
  }
}

// Nodes take their tags as names and lose their "tag" member. Subscription
// outbounds never answer to the names the document's own targets use
// ("proxy", "DIRECT", "REJECT", ...): a node gets a free numbered name, any
// other element is dropped (the document supplies that target itself).
OutboundPlan planOutbounds(const std::vector<ElementFacts>& facts, const QStringList& tags, QStringList* notes) {
  OutboundPlan plan;
  plan.keep.assign(facts.size(), true);
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].isNode) plan.nodePositions.append(static_cast<qsizetype>(i));
  }
  // Checked before any tag is used: one tag too few or too many would give nodes their neighbours'
  // names.
  if (plan.nodePositions.size() != tags.size()) {
    throw KernelConfigException::malformedOutbounds(QStringLiteral("线路数与标签数对不上（出站 ") +
                                                    QString::number(plan.nodePositions.size()) + QStringLiteral("、标签 ") +
                                                    QString::number(tags.size()) + QStringLiteral("）。"));
  }
  const QSet<QString>& reserved = NodeTagger::reservedTags();
  // Dropping comes before renaming because addKeptNames reads `keep`: the names of a dropped
  // element then don't block a candidate. Only the name from ownName counts, so an element named
  // "a" with the tag "proxy" stays.
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (facts[i].isNode) continue;
    const auto name = ownName(facts[i]);
    if (name && reserved.contains(*name)) {
      if (notes) *notes << QStringLiteral("outbound \"%1\" uses a name the config keeps for itself: dropped").arg(*name);
      plan.keep[i] = false;
    }
  }

  // Tags that are not reserved pass through unchanged, duplicates among them included.
  plan.nodeNames = tags;
  std::optional<QSet<QString>> taken;  // built only when a node needs a new name
  for (qsizetype j = 0; j < plan.nodeNames.size(); ++j) {
    if (!reserved.contains(plan.nodeNames[j])) continue;
    if (!taken) {
      // Holds the reserved names and all original tags, so a candidate also avoids a tag that
      // comes later in the list.
      taken = reserved;
      addKeptNames(facts, plan, tags, *taken);
    }
    QString candidate;
    // With the tags "proxy" and "proxy (2)", the first candidate "proxy (2)" is taken, so the node
    // becomes "proxy (3)".
    for (int n = 2;; ++n) {
      candidate = plan.nodeNames[j] + QStringLiteral(" (") + QString::number(n) + u')';
      if (!taken->contains(candidate)) break;
    }
    // Recorded so that a second node with the same reserved tag gets the next number: two nodes
    // tagged "proxy" become "proxy (2)" and "proxy (3)".
    taken->insert(candidate);
    if (notes) {
      *notes << QStringLiteral("outbound \"%1\" uses a name the config keeps for itself: renamed to \"%2\"")
                    .arg(plan.nodeNames[j], candidate);
    }
    plan.nodeNames[j] = candidate;
  }
  // The counts already match here, so no tags means that the array holds no node, for example just
  // a direct and a block outbound.
  if (tags.isEmpty()) throw KernelConfigException::emptyOutbounds();
  return plan;
}

// Absent and non-string members look the same to callers: a numeric "type" gives none, which
// isNodeType then takes for a node.
std::optional<QString> stringMember(const Json& element, const char* key) {
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return std::nullopt;
  return jsonText(*it);
}

// `own` is set exactly when `isNode` is false; ownName and addKeptNames dereference it on that
// basis. The names are copies, so the facts stay usable after buildObject moves the elements away.
std::vector<ElementFacts> factsOf(const Json& outbounds) {
  std::vector<ElementFacts> facts;
  facts.reserve(outbounds.size());
  for (const Json& element : outbounds) {
    ElementFacts f;
    f.isNode = isNodeType(stringMember(element, "type"));
    if (!f.isNode) f.own = std::make_unique<const OwnNames>(OwnNames{stringMember(element, "name"), stringMember(element, "tag")});
    facts.push_back(std::move(f));
  }
  return facts;
}

// Escapes are resolved first so that names compare by their real characters; a name holding a
// quote would otherwise be compared with its backslash.
std::optional<QString> textOf(const std::optional<CanonicalString>& value) {
  if (!value) return std::nullopt;
  const std::string bytes = value->decoded();
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// What a document needs of one canonical outbound array: where each element
// stands in its text and, for the few that are not nodes, the names they
// answer to. Small, as there is one entry per node.
struct ArrayFacts {
  // The largest value marks a node, since 0 is a valid index into `owns`.
  static constexpr std::uint32_t kNode = std::numeric_limits<std::uint32_t>::max();
  struct Entry {
    // An offset rather than a view, so the entry doesn't depend on the address of the buffer it
    // was read from.
    std::uint32_t begin = 0;  // in the array's text
    std::uint32_t size = 0;
    CanonicalOutboundArray::MemberSlots members{};
    std::uint32_t own = kNode;  // into `owns` when not a node
  };
  std::vector<Entry> entries;
  std::vector<OwnNames> owns;
};

// None unless `text` is one canonical array of objects.
std::optional<ArrayFacts> arrayFactsOf(std::string_view text) {
  const std::optional<CanonicalOutboundArray> read = CanonicalOutboundArray::read(text);
  if (!read) return std::nullopt;
  ArrayFacts out;
  out.entries.reserve(read->elements().size());
  for (const CanonicalOutboundArray::Element& element : read->elements()) {
    ArrayFacts::Entry entry;
    // The element views point into `text` itself, which makes the pointer difference valid. In
    // `[{"a":1},{"b":2}]` the first element has begin 1 and size 7, the second begin 9.
    entry.begin = static_cast<std::uint32_t>(element.text.data() - text.data());
    entry.size = static_cast<std::uint32_t>(element.text.size());
    entry.members = element.members;
    if (!isNodeType(textOf(element.type))) {
      // Taken before the push, so it is the index of the entry about to be added.
      entry.own = static_cast<std::uint32_t>(out.owns.size());
      out.owns.push_back(OwnNames{textOf(element.name), textOf(element.tag)});
    }
    out.entries.push_back(entry);
  }
  return out;
}

// Kept with each outbound array text the first time a document is built
// from it: stored outbounds are read once, not once per connection or
// latency round. Text that is not canonical is rewritten for each build
// instead, rather than kept twice.
struct RememberedArray {
  // The empty result is remembered as well: a later build goes straight to rewriting instead of
  // trying the strict read again.
  std::optional<ArrayFacts> facts;  // none: not canonical
};
// Only the address serves, as the key of this kind of memo; the value is not read. The
// static_pointer_cast in outboundSources is unchecked, so this key must stay tied to
// RememberedArray alone.
constexpr char kRememberedArrayKind = 0;

std::string_view bytesView(QByteArrayView bytes) { return {bytes.data(), static_cast<std::size_t>(bytes.size())}; }

// The outbound arrays of one build, each with its facts.
struct OutboundSources {
  struct Source {
    std::string_view text;
    const ArrayFacts* facts = nullptr;
  };
  // Views and raw pointers into what the other vectors own, or into the caller's outbounds text,
  // which must outlive this object.
  std::vector<Source> sources;
  std::vector<std::shared_ptr<const RememberedArray>> remembered;
  // Each string sits behind a pointer because a short std::string keeps its bytes inside itself:
  // moving one would leave the views in `sources` dangling.
  std::vector<std::unique_ptr<const std::string>> rewritten;  // text of this build only
  std::vector<std::unique_ptr<const ArrayFacts>> rewrittenFacts;
};

// None when some array is not plain JSON (the tree then decides).
std::optional<OutboundSources> outboundSources(const OutboundsText& outbounds) {
  OutboundSources out;
  const QList<QByteArrayView> arrays = outbounds.arrays();
  for (qsizetype i = 0; i < arrays.size(); ++i) {
    auto remembered = std::static_pointer_cast<const RememberedArray>(
        outbounds.remembered(i, &kRememberedArrayKind, [](QByteArrayView bytes) -> OutboundsText::Memo {
          return std::make_shared<const RememberedArray>(RememberedArray{arrayFactsOf(bytesView(bytes))});
        }));
    if (remembered->facts) {
      // The pointer into the facts is taken before the shared_ptr is moved on the next line; the
      // move leaves the object where it is.
      out.sources.push_back({bytesView(arrays[i]), &*remembered->facts});
      out.remembered.push_back(std::move(remembered));
      continue;
    }
    std::optional<std::string> canonical = CanonicalOutboundArray::canonicalText(bytesView(arrays[i]));
    if (!canonical) return std::nullopt;
    auto text = std::make_unique<const std::string>(std::move(*canonical));
    std::optional<ArrayFacts> facts = arrayFactsOf(*text);
    // Canonical text can still fail here: `[]` or an array holding a number is valid JSON but not
    // a non-empty array of objects. One such array makes the whole result none.
    if (!facts) return std::nullopt;
    out.rewrittenFacts.push_back(std::make_unique<const ArrayFacts>(std::move(*facts)));
    out.sources.push_back({*text, out.rewrittenFacts.back().get()});
    out.rewritten.push_back(std::move(text));
  }
  if (out.sources.empty()) return std::nullopt;
  return out;
}

// Flattens the arrays into one list in source order: with arrays of 3 and 2 elements, index 3 is
// the first of the second array. The counter in buildText relies on the same order.
std::vector<ElementFacts> factsOf(const OutboundSources& outbounds) {
  std::size_t count = 0;
  for (const OutboundSources::Source& source : outbounds.sources) count += source.facts->entries.size();
  std::vector<ElementFacts> facts;
  facts.reserve(count);
  for (const OutboundSources::Source& source : outbounds.sources) {
    for (const ArrayFacts::Entry& entry : source.facts->entries) {
      ElementFacts f;
      if (entry.own != ArrayFacts::kNode) {
        f.isNode = false;
        f.own = std::make_unique<const OwnNames>(source.facts->owns[entry.own]);
      }
      facts.push_back(std::move(f));
    }
  }
  return facts;
}

bool isPrivateName(const QString& value) {
  for (const QString& suffix : privateNameSuffixes()) {
    // The added dot keeps the match on label borders: for the suffix "lan", "nas.lan" matches and
    // "wlan" does not. The comparison is case-sensitive.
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
  // Present only with a geo directory, because the filter names a geoip category.
  if (const auto filter = DefaultKernelConfigBuilder::fallbackFilterFor(geo)) dns["fallback_filter"] = *filter;

  Json servers = Json::array();
  servers.push_back(Json{{"tag", "cn"}, {"address", utf8(options.domesticDnsAddress)}});
  // Depends on the same option as the rule below that names "local"; keep the two together, or the
  // rule would refer to a server that isn't listed.
  if (options.bypassLan) servers.push_back(Json{{"tag", "local"}, {"address", "dhcp://auto"}});
  dns["servers"] = std::move(servers);

  QStringList suffixes;
  QStringList exact;
  QStringList keywords;
  // Only direct rules on names matter here; address, port and process rules are passed over. Names
  // under a private suffix are left out so that they are not sent to "cn". In global mode the list
  // is empty.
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
    // Without geo data the geosite categories can't be used, so the plain "cn" suffix takes their
    // place.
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

// Every member but "outbounds", in the document's order. `addOutboundNames`
// adds the names the kept outbounds answer to (needed for the push group only).
// `namesInSelector` false leaves the selector's "outbounds" an empty list,
// for the caller to write.
template <typename AddNames>
void addDocumentMembers(Json& doc, const KernelConfigOptions& options, const QStringList& nodeNames,
                        const AddNames& addOutboundNames, bool namesInSelector = true) {
  using B = DefaultKernelConfigBuilder;
  Json selector = Json::object();
  selector["type"] = "selector";
  selector["name"] = kProxy;
  // buildText finds the gap by searching the encoded groups for an empty "outbounds" list, so the
  // array has to stay empty in that case and the selector has to stay first.
  selector["outbounds"] = namesInSelector ? stringList(nodeNames) : Json::array();
  selector["interrupt_exist_connections"] = true;
  if (options.selectedTag) {
    // Looked up among the original tags, then mapped by position to the document name: selecting
    // "proxy" gives the default "proxy (2)" if that node was renamed. Of duplicate tags the first
    // one is taken.
    const qsizetype at = options.tags.indexOf(*options.selectedTag);
    if (at < 0) throw KernelConfigException::selectedNodeNotFound(*options.selectedTag);
    selector["default"] = utf8(nodeNames[at]);
  }
  Json groups = Json::array({std::move(selector)});

  QStringList pushRules;
  if (options.apnsPolicy == ApnsPolicy::throughProxyThenDirect) {
    // The push group must not share a name with the selector or a kept outbound. The callback runs
    // only under this policy, so other builds don't pay for the set.
    QSet<QString> taken = {QStringLiteral("proxy")};
    addOutboundNames(taken);
    const QString name = B::apnsGroupName(taken);
    Json group = Json::object();
    group["type"] = "fallback";
    group["name"] = utf8(name);
    group["outbounds"] = Json::array({kProxy, "DIRECT"});
    group["url"] = utf8(PushServiceProbeUrl);
    groups.push_back(std::move(group));
    pushRules = B::apnsRulesFor(name);
  }

  // One value gates the DNS categories, "geo_dir" and the built-in rules, so no category is used
  // without a directory to read it from.
  const std::optional<QString> geo = B::normalizedDirectory(options.geoDir);
  // Global mode empties the user rules once, for both the DNS section and the rule list.
  const QList<SanitizedUserRule> sanitized = options.routingMode == RoutingMode::global
                                                 ? QList<SanitizedUserRule>{}
                                                 : DefaultUserRuleBook().sanitizedForConfig(options.userRules);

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
  // A zero offset is treated like an absent one.
  if (options.clockOffsetMs && *options.clockOffsetMs != 0) doc["clock_offset_ms"] = *options.clockOffsetMs;
  if (geo) doc["geo_dir"] = utf8(*options.geoDir);

  QStringList rules;
  // Order matters: local ranges and push rules stand ahead of the user's rules in either mode, and
  // a MATCH line, where there is one, comes last because it takes everything.
  if (options.bypassLan) rules << B::localNetworkRules();
  rules << pushRules;
  if (options.routingMode == RoutingMode::global) {
    rules << QStringLiteral("MATCH,proxy");
  } else {
    rules << B::userRuleLines(sanitized);
    // Without geo data the list ends with the user's rules and has no MATCH line; "final" names
    // the selector in either case.
    if (geo) rules << B::builtInRules();
  }
  doc["rules"] = stringList(rules);
}

}  // namespace

QString RulesR1::cidrRuleType(const QString& cidr) {
  return cidr.contains(u':') ? QStringLiteral("IP-CIDR6") : QStringLiteral("IP-CIDR");
}

Json DefaultKernelConfigBuilder::buildObject(const KernelConfigOptions& options) const {
  return buildObject(options, nullptr);
}

Json DefaultKernelConfigBuilder::buildObject(const KernelConfigOptions& options, QStringList* notes) const {
  const QByteArray text = options.outboundsJson.toUtf8();
  Json outbounds =
      OutboundCatalog::parseArray(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
  // Tested ahead of the plan, so an empty array is reported as empty even when tags were passed,
  // not as a count mismatch.
  if (outbounds.empty()) throw KernelConfigException::emptyOutbounds();
  const std::vector<ElementFacts> facts = factsOf(outbounds);
  const OutboundPlan plan = planOutbounds(facts, options.tags, notes);

  Json kept = Json::array();
  kept.get_ref<Json::array_t&>().reserve(outbounds.size());
  qsizetype node = 0;
  for (std::size_t i = 0; i < outbounds.size(); ++i) {
    if (!plan.keep[i]) continue;
    Json& element = outbounds[i];
    if (facts[i].isNode) {
      element["name"] = utf8(plan.nodeNames[node++]);
      element.erase("tag");
    }
    // Leaves a moved-from value in `outbounds`, which is why facts and plan are complete before
    // this loop.
    kept.push_back(std::move(element));
  }

  Json doc = Json::object();
  // Room for every member up front: growing the member list would copy the
  // outbound array with it each time.
  doc.get_ref<Json::object_t&>().reserve(24);
  doc["outbounds"] = std::move(kept);
  addDocumentMembers(doc, options, plan.nodeNames, [&](QSet<QString>& taken) {
    // Takes the final node names, not the tags, since the push group has to avoid what the
    // document really contains: a node called "apns" makes the group "apns-2".
    addKeptNames(facts, plan, plan.nodeNames, taken);
  });
  return doc;
}

std::optional<QByteArray> DefaultKernelConfigBuilder::buildText(
    const KernelConfigOptions& options, QStringList* notes,
    const std::function<void(nlohmann::ordered_json&)>& addMembers) const {
  // Each array is read where it stands, once for as long as its text lives.
  const std::optional<OutboundSources> outbounds = outboundSources(options.outboundsJson);
  // Returns before planOutbounds has added any note, so a caller that falls back to the tree
  // doesn't get notes twice.
  if (!outbounds) return std::nullopt;
  const std::vector<ElementFacts> facts = factsOf(*outbounds);
  const OutboundPlan plan = planOutbounds(facts, options.tags, notes);

  Json frame = Json::object();
  addDocumentMembers(
      frame, options, plan.nodeNames,
      [&](QSet<QString>& taken) { addKeptNames(facts, plan, plan.nodeNames, taken); },
      /*namesInSelector=*/false);
  // Runs before pointers into `frame` are collected, as adding members could move the existing
  // ones. It must not add "outbounds", which is written separately, nor put another group ahead of
  // the selector.
  if (addMembers) addMembers(frame);

  // Every node name as a JSON string, once: the selector's list and the
  // nodes' "name" members are written from the same bytes.
  std::string names;
  // Offsets stay valid when `names` grows and reallocates, which views would not; the reserved
  // size is only an estimate.
  std::vector<std::size_t> nameEnds;
  nameEnds.reserve(static_cast<std::size_t>(plan.nodeNames.size()));
  names.reserve(static_cast<std::size_t>(plan.nodeNames.size()) * 24);
  for (const QString& name : plan.nodeNames) {
    const QByteArray bytes = name.toUtf8();
    appendJsonString(names, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    nameEnds.push_back(names.size());
  }
  // For the names a and bc the buffer is `"a""bc"` with the ends 3 and 7, so index 1 gives 4 bytes
  // from offset 3. Valid only once `names` has stopped growing.
  const auto quotedName = [&](std::size_t j) {
    const std::size_t begin = j == 0 ? 0 : nameEnds[j - 1];
    return std::string_view(names).substr(begin, nameEnds[j] - begin);
  };

  // The members in canonical order, "outbounds" among them, written straight
  // into the one output buffer.
  using Member = std::pair<std::string_view, const Json*>;
  std::vector<Member> members;
  members.reserve(frame.size() + 1);
  for (const auto& [key, value] : frame.get_ref<const Json::object_t&>()) members.emplace_back(key, &value);
  // The null pointer marks the member that has no tree value and is copied from the source text in
  // the loop below.
  members.emplace_back("outbounds", nullptr);
  std::sort(members.begin(), members.end(), [](const Member& x, const Member& y) { return utf16KeyLess(x.first, y.first); });

  const auto append = [](QByteArray& to, std::string_view bytes) {
    to.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
  };
  QByteArray out;
  // The array text, the names twice (selector and nodes) and a fixed margin; a low guess costs a
  // reallocation, not correctness.
  out.reserve(options.outboundsJson.size() + static_cast<qsizetype>(names.size()) * 2 + 65536);
  std::string scratch;  // one member or element at a time
  out.append('{');
  for (std::size_t m = 0; m < members.size(); ++m) {
    if (m > 0) out.append(',');
    scratch.clear();
    appendJsonString(scratch, members[m].first);
    append(out, scratch);
    out.append(':');
    if (members[m].second) {
      const std::string value = canonicalJsonEncode(*members[m].second);
      if (members[m].first != "groups") {
        append(out, value);
        continue;
      }
      // The selector comes first, and no string in it can hold this text
      // unescaped: its key is the first match.
      constexpr std::string_view kEmptyList = "\"outbounds\":[]";
      const std::size_t at = value.find(kEmptyList);
      if (at == std::string::npos) throw std::logic_error("selector without its list");
      // The index of the closing bracket: the text searched for is 14 bytes long, so this is `at`
      // + 13. The first part then ends with "[" and the rest begins with "]".
      const std::size_t inside = at + kEmptyList.size() - 1;
      append(out, std::string_view(value).substr(0, inside));
      for (std::size_t j = 0; j < nameEnds.size(); ++j) {
        if (j > 0) out.append(',');
        append(out, quotedName(j));
      }
      append(out, std::string_view(value).substr(inside));
      continue;
    }
    out.append('[');
    std::size_t node = 0;
    // A flag rather than a test of `i`, because the first element may be dropped and the list
    // would then begin with a comma.
    bool first = true;
    // Counts elements across all arrays, dropped ones included, to match `keep`; `node` counts
    // nodes only, to match the names.
    std::size_t i = 0;
    for (const OutboundSources::Source& source : outbounds->sources) {
      for (const ArrayFacts::Entry& entry : source.facts->entries) {
        if (!plan.keep[i++]) continue;
        if (!first) out.append(',');
        first = false;
        const std::string_view element = source.text.substr(entry.begin, entry.size);
        if (entry.own == ArrayFacts::kNode) {
          scratch.clear();
          CanonicalOutboundArray::appendRenamed(scratch, element, entry.members, quotedName(node++));
          append(out, scratch);
        } else {
          // An element that is not a node is copied byte for byte, with its own name and tag.
          append(out, element);
        }
      }
    }
    out.append(']');
  }
  out.append('}');
  return out;
}

const QStringList& DefaultKernelConfigBuilder::builtInRules() {
  // Built on the first call and shared afterwards. The narrower lists come before the broad notcn
  // and cn ones, and MATCH has to stay last.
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
      // A port or process says nothing about the destination, so the rule is limited to addresses
      // outside the local ranges, whether or not `bypassLan` is set.
      return QStringLiteral("AND,((") + kernelWord(rule.type) + u',' + rule.value + QStringLiteral("),") +
             notLanCondition() + QStringLiteral("),") + action;
  }
  return {};
}

QStringList DefaultKernelConfigBuilder::apnsRulesFor(const QString& target) {
  // The second line catches connections known only by address. Both need the same target, or one
  // service would be split between two routes.
  return {QStringLiteral("DOMAIN-SUFFIX,") + PushServiceDomain.toString() + u',' + target,
          QStringLiteral("IP-CIDR,17.0.0.0/8,") + target + QStringLiteral(",no-resolve")};
}

QString DefaultKernelConfigBuilder::apnsGroupName(const QSet<QString>& taken) {
  QString name = QStringLiteral("apns");
  // The bare name is tried first: with "apns" and "apns-2" taken, the result is "apns-3".
  for (int n = 2; taken.contains(name); ++n) name = QStringLiteral("apns-") + QString::number(n);
  return name;
}

std::optional<Json> DefaultKernelConfigBuilder::fallbackFilterFor(const std::optional<QString>& directory) {
  if (!normalizedDirectory(directory)) return std::nullopt;
  return Json{{"geoip", true}, {"geoip_code", "r1-cn"}};
}

std::optional<QString> DefaultKernelConfigBuilder::normalizedDirectory(const std::optional<QString>& text) {
  // Blank text counts as no directory. Otherwise the text is returned as given, outer spaces
  // included; trimming serves the test only.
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
