/*
 * Maps the state to an ordered JSON object and back, with small encode and decode functions for
 * the nested records. Encoding writes absent values mostly as null and leaves out a few members at
 * their default; decoding checks kind and range and lets an unusable value fall back, or drops the
 * record around it. User rules are split over two lists by type and action and read back into one.
 * Rule objects that cannot be used travel as text from decode() to the next encode(), so saving
 * does not lose them.
 */
#include "core/storage/persisted_state_codec.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <set>

#include "core/model/json_reader.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

std::string utf8(const QString& text) { return text.toStdString(); }
// The value must be a string: get_ref throws a type_error for any other kind, so callers test
// is_string() first.
QString text(const Json& value) { return QString::fromStdString(value.get_ref<const std::string&>()); }

// Absent is written as null, which the readers below treat like a missing member.
Json orNull(const std::optional<qint64>& v) { return v ? Json(*v) : Json(nullptr); }
Json orNull(const std::optional<QString>& v) { return v ? Json(utf8(*v)) : Json(nullptr); }
Json orNull(const std::optional<OutboundsText>& v) {
  if (!v) return Json(nullptr);
  const QByteArray bytes = v->toUtf8();
  return Json(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}
Json timeOrNull(const std::optional<TimePoint>& t) { return t ? Json(epochMsFloor(*t)) : Json(nullptr); }

// The pointer refers into `object`, so it is valid only while that stays alive and unchanged. A
// missing member gives null, which the value readers accept, so a lookup can be passed to them
// unchecked.
const Json* member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A number written without fraction or exponent that fits a signed 64-bit integer.
std::optional<qint64> intValue(const Json* v) {
  if (v == nullptr) return std::nullopt;
  // Unsigned is tested first because is_number_integer() is true for both kinds.
  // 9223372036854775807 passes; 9223372036854775808 is refused, since the cast would make it
  // negative.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
    return static_cast<qint64>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<QString> stringValue(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return text(*v);
}

// Kept as the UTF-8 bytes read: no round trip through UTF-16.
std::optional<OutboundsText> outboundsValue(const Json* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  // The length is passed along, so a NUL character inside the text does not cut it short.
  const std::string& bytes = v->get_ref<const std::string&>();
  return OutboundsText::fromUtf8(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// A string member's bytes as they stand; empty when it is not a string.
Utf8Text utf8Value(const Json* v) {
  if (v == nullptr || !v->is_string()) return {};
  const std::string& bytes = v->get_ref<const std::string&>();
  return Utf8Text::fromUtf8(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// Treats an empty string as missing, for members where empty text carries no meaning.
std::optional<QString> nonEmptyString(const Json* v) {
  if (v == nullptr || !v->is_string() || v->get_ref<const std::string&>().empty()) return std::nullopt;
  return text(*v);
}

std::optional<TimePoint> timeValue(const Json* v) {
  const auto ms = intValue(v);
  // The upper bound is exclusive: 253402300799999 is the last millisecond accepted.
  if (!ms || *ms < 0 || *ms >= PersistedStateCodec::kTimeLimitMs) return std::nullopt;
  return timeFromEpochMs(*ms);
}

// "YYYY-MM-DD" naming a real calendar date.
std::optional<NodeTextExpireDate> isoDateValue(const std::string& s) {
  // The length test comes first, so the fixed positions read below exist.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  // std::stoi would accept signs and leading spaces and throw on text without digits, so each
  // position is checked: "2024-+1-05" stops here.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const int year = std::stoi(s.substr(0, 4));
  const int month = std::stoi(s.substr(5, 2));
  const int day = std::stoi(s.substr(8, 2));
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Rejects month 0, day 31 in April and the like: 2023-02-29 fails while 2024-02-29 passes.
  if (!ymd.ok()) return std::nullopt;
  return NodeTextExpireDate{year, month, day};
}

// ---- encoding

Json encodeUserInfo(const SubscriptionUserInfo& info) {
  Json o = Json::object();
  o["upload"] = orNull(info.upload);
  o["download"] = orNull(info.download);
  o["total"] = orNull(info.total);
  o["expire"] = timeOrNull(info.expire);
  // Written only when true; decodeUserInfo() reads a missing flag as false.
  if (info.expireNever) o["expireNever"] = true;
  return o;
}

Json encodeProfile(const SubscriptionProfile& profile) {
  Json o = Json::object();
  o["title"] = orNull(profile.title);
  o["updateIntervalHours"] =
      profile.updateIntervalHours ? Json(*profile.updateIntervalHours) : Json(nullptr);
  return o;
}

Json encodeStatus(const SubscriptionStatusInfo& status) {
  Json o = Json::object();
  o["upload"] = orNull(status.uploadBytes);
  o["download"] = orNull(status.downloadBytes);
  o["total"] = orNull(status.totalBytes);
  o["remaining"] = orNull(status.remainingBytes);
  // Three cases share one member: null for no expiry, the ISO text for a date, and "never" for the
  // remaining alternative. decodeStatus() tells the last two apart by the text.
  if (!status.expire) {
    o["expire"] = nullptr;
  } else if (const auto* date = std::get_if<NodeTextExpireDate>(&*status.expire)) {
    o["expire"] = utf8(date->isoDate());
  } else {
    o["expire"] = "never";
  }
  o["remarksTitle"] = orNull(status.remarks);
  return o;
}

Json encodeSubscription(const SubscriptionSource& s) {
  Json o = Json::object();
  o["id"] = utf8(s.id);
  o["url"] = utf8(s.url);
  Json nodes = Json::array();
  for (const NodeEntry& n : s.nodes) {
    Json node = Json::object();
    node["tag"] = utf8(n.tag);
    node["displayName"] = utf8(n.displayName);
    // Left out when empty; utf8Value() turns the missing member back into an empty link.
    if (!n.rawLink.isEmpty()) node["rawLink"] = n.rawLink.utf8().toStdString();
    nodes.push_back(std::move(node));
  }
  o["nodes"] = std::move(nodes);
  o["outboundsJson"] = orNull(s.outboundsJson);
  o["userInfo"] = s.userInfo ? encodeUserInfo(*s.userInfo) : Json(nullptr);
  o["userInfoFetchedAt"] = timeOrNull(s.userInfoFetchedAt);
  o["profile"] = s.profile ? encodeProfile(*s.profile) : Json(nullptr);
  if (s.statusInfo) o["statusInfo"] = encodeStatus(*s.statusInfo);
  o["customName"] = orNull(s.customName);
  // The source describes the custom name, so it is written only beside one, and
  // decodeSubscription() ignores it without one.
  if (s.customName && s.customNameSource) o["customNameSource"] = utf8(enumName(*s.customNameSource));
  o["lastRefreshedAt"] = timeOrNull(s.lastRefreshedAt);
  o["autoUpdate"] = s.autoUpdate;
  o["frequencyHours"] = s.frequencyHours;
  return o;
}

Json encodeRule(const UserRule& rule) {
  Json o = Json::object();
  o["id"] = utf8(rule.id);
  o["domain"] = utf8(rule.domain);
  o["action"] = utf8(enumName(rule.action));
  // The default type is left out; decodeRule() fills in domainSuffix when the member is missing.
  if (rule.type != UserRuleType::domainSuffix) o["type"] = utf8(enumName(rule.type));
  return o;
}

// Parses each kept text again so that it is stored as an object and not as a quoted string. Text
// that does not parse to an object is skipped.
void appendPreserved(Json& list, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    auto value = readJson(entry);
    if (value && value->is_object()) list.push_back(std::move(*value));
  }
}

// ---- decoding

std::optional<SubscriptionUserInfo> decodeUserInfo(const Json* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  SubscriptionUserInfo info;
  info.upload = intValue(member(*v, "upload"));
  info.download = intValue(member(*v, "download"));
  const auto total = intValue(member(*v, "total"));
  // A stored total of 0 or less counts as absent, while upload and download are taken as they are.
  if (total && *total >= 1) info.total = total;
  info.expire = timeValue(member(*v, "expire"));
  const Json* never = member(*v, "expireNever");
  // A usable expiry time wins over the flag: with both stored, expireNever reads as false.
  info.expireNever = !info.expire && never != nullptr && never->is_boolean() && never->get<bool>();
  return info;
}

std::optional<SubscriptionProfile> decodeProfile(const Json* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  SubscriptionProfile profile;
  profile.title = nonEmptyString(member(*v, "title"));
  const auto hours = intValue(member(*v, "updateIntervalHours"));
  // The range test precedes the narrowing to int, so a huge stored number cannot wrap into a valid
  // one.
  if (hours && *hours >= 1 && *hours <= 720) profile.updateIntervalHours = static_cast<int>(*hours);
  // A profile with neither member usable is reported as none, not as an empty record.
  if (!profile.title && !profile.updateIntervalHours) return std::nullopt;
  return profile;
}

std::optional<SubscriptionStatusInfo> decodeStatus(const Json* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  SubscriptionStatusInfo status;
  status.uploadBytes = intValue(member(*v, "upload"));
  status.downloadBytes = intValue(member(*v, "download"));
  const auto total = intValue(member(*v, "total"));
  if (total && *total >= 1) status.totalBytes = total;
  status.remainingBytes = intValue(member(*v, "remaining"));
  if (const Json* expire = member(*v, "expire"); expire != nullptr && expire->is_string()) {
    const std::string& s = expire->get_ref<const std::string&>();
    if (s == "never") {
      status.expire = NodeTextExpireLongTerm{};
    } else if (const auto date = isoDateValue(s)) {
      status.expire = *date;
    }
  }
  status.remarks = nonEmptyString(member(*v, "remarksTitle"));
  // If nothing usable was read, the status still equals a default one and is reported as none.
  if (status == SubscriptionStatusInfo{}) return std::nullopt;
  return status;
}

// The whole list, or none of it when any entry is unusable.
NodeList decodeNodes(const Json* v) {
  QList<NodeEntry> nodes;
  if (v == nullptr || !v->is_array()) return nodes;
  nodes.reserve(static_cast<qsizetype>(v->size()));
  for (const Json& element : *v) {
    if (!element.is_object()) return {};
    const Json* tagValue = member(element, "tag");
    const Json* nameValue = member(element, "displayName");
    const auto tag = nonEmptyString(tagValue);
    // The display name must be present as a string but may be empty; the tag may not. An unusable
    // rawLink does not spoil the list, it only leaves that link empty.
    if (!tag || nameValue == nullptr || !nameValue->is_string()) return {};
    // Most nodes are named as they are tagged: one shared text serves both.
    const bool sameText = nameValue->get_ref<const std::string&>() == tagValue->get_ref<const std::string&>();
    const QString displayName = sameText ? *tag : text(*nameValue);
    nodes.push_back(NodeEntry{*tag, displayName, utf8Value(member(element, "rawLink"))});
  }
  return nodes;
}

// The URL is the one member a subscription cannot do without. The others fall back to a default or
// to absent when damaged, so a bad node list, for example, costs the nodes but not the
// subscription.
std::optional<SubscriptionSource> decodeSubscription(const Json& o, const PersistedStateCodec::IdGenerator& newId) {
  const auto url = nonEmptyString(member(o, "url"));
  if (!url) return std::nullopt;
  SubscriptionSource s;
  const auto id = nonEmptyString(member(o, "id"));
  // The generator runs only when the stored identifier is missing, empty or not a string.
  s.id = id ? *id : newId();
  s.url = *url;
  s.nodes = decodeNodes(member(o, "nodes"));
  s.outboundsJson = outboundsValue(member(o, "outboundsJson"));
  s.userInfo = decodeUserInfo(member(o, "userInfo"));
  s.userInfoFetchedAt = timeValue(member(o, "userInfoFetchedAt"));
  s.profile = decodeProfile(member(o, "profile"));
  s.statusInfo = decodeStatus(member(o, "statusInfo"));
  s.customName = nonEmptyString(member(o, "customName"));
  if (s.customName) {
    if (const auto source = stringValue(member(o, "customNameSource"))) {
      s.customNameSource = enumFromName<CustomNameSource>(*source);
    }
  }
  s.lastRefreshedAt = timeValue(member(o, "lastRefreshedAt"));
  const Json* autoUpdate = member(o, "autoUpdate");
  // Automatic updating is on unless a real boolean says otherwise.
  s.autoUpdate = autoUpdate != nullptr && autoUpdate->is_boolean() ? autoUpdate->get<bool>() : true;
  const auto hours = intValue(member(o, "frequencyHours"));
  // Only these four intervals are accepted; a stored 36 becomes 24.
  s.frequencyHours = hours && (*hours == 6 || *hours == 12 || *hours == 24 || *hours == 48) ? static_cast<int>(*hours)
                                                                                              : 24;
  return s;
}

// Gives none for a rule with an unusable member instead of guessing a default, so that decode()
// can keep the original object. The domain may be empty here, the identifier may not.
std::optional<UserRule> decodeRule(const Json& o) {
  const auto id = nonEmptyString(member(o, "id"));
  const auto domain = stringValue(member(o, "domain"));
  const auto actionName = stringValue(member(o, "action"));
  if (!id || !domain || !actionName) return std::nullopt;
  const auto action = enumFromName<UserRuleAction>(*actionName);
  if (!action) return std::nullopt;
  UserRuleType type = UserRuleType::domainSuffix;
  // Missing and null both mean domainSuffix, matching what encodeRule() leaves out. An unknown
  // type name fails the whole rule, because falling back would change what the rule matches.
  if (const Json* t = member(o, "type"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) return std::nullopt;
    const auto parsed = tryParseUserRuleType(text(*t));
    if (!parsed) return std::nullopt;
    type = *parsed;
  }
  return UserRule{*id, *domain, *action, type};
}

// Checks only the shape, not whether the action and type names are known. An object with an id, a
// domain and an unknown action name fails decodeRule() but passes here and is kept; one whose type
// is the number 5 fails both and is dropped.
bool looksLikeRule(const Json& o) {
  const Json* type = member(o, "type");
  return nonEmptyString(member(o, "id")) && stringValue(member(o, "domain")) && stringValue(member(o, "action")) &&
         (type == nullptr || type->is_null() || type->is_string());
}

// Indent -1 gives a single line, and non-ASCII text stays UTF-8 instead of becoming escapes. The
// replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

Json PersistedStateCodec::encode(const PersistedState& state) {
  Json o = Json::object();
  // The current version is written whatever state.schemaVersion holds.
  o["schemaVersion"] = PersistedState::kCurrentSchemaVersion;
  Json subscriptions = Json::array();
  for (const SubscriptionSource& s : state.subscriptions) subscriptions.push_back(encodeSubscription(s));
  o["subscriptions"] = std::move(subscriptions);
  o["selectedTag"] = orNull(state.selectedTag);
  Json rules = Json::array();
  Json rulesExt = Json::array();
  for (const UserRule& rule : state.userRules) {
    // Only domainSuffix rules with the action proxy or direct go to "userRules"; any other type or
    // action goes to "userRulesExt". Within each list the rules keep the order they have in the
    // state.
    const bool plain = rule.type == UserRuleType::domainSuffix &&
                       (rule.action == UserRuleAction::proxy || rule.action == UserRuleAction::direct);
    (plain ? rules : rulesExt).push_back(encodeRule(rule));
  }
  // Kept objects return to the list they were read from, after the rules this build can read.
  appendPreserved(rules, state.preserved.userRules);
  appendPreserved(rulesExt, state.preserved.userRulesExt);
  o["userRules"] = std::move(rules);
  o["userRulesExt"] = std::move(rulesExt);
  o["subscriptionFetchRevision"] = state.subscriptionFetchRevision;
  return o;
}

std::string PersistedStateCodec::encodeText(const PersistedState& state) { return compact(encode(state)); }

PersistedState PersistedStateCodec::decode(const Json& object, const IdGenerator& newId,
                                           const RuleReadable& isReadable) {
  PersistedState state;
  if (!object.is_object()) return state;

  if (const Json* subs = member(object, "subscriptions"); subs != nullptr && subs->is_array()) {
    state.subscriptions.reserve(static_cast<qsizetype>(subs->size()));
    for (const Json& element : *subs) {
      if (!element.is_object()) continue;
      // An entry without a usable URL is dropped alone; the others keep their order.
      if (auto s = decodeSubscription(element, newId)) state.subscriptions.push_back(std::move(*s));
    }
  }

  // Shared by both readRules() calls, which keeps identifiers unique across the two lists.
  std::set<QString> ids;
  const auto readRules = [&](const char* key, std::vector<std::string>& preserved) {
    const Json* list = member(object, key);
    if (list == nullptr || !list->is_array()) return;
    for (const Json& element : *list) {
      if (!element.is_object()) continue;
      const auto rule = decodeRule(element);
      // Two tests must pass: decodeRule() understands the object, and the caller accepts the
      // result. A rule the caller refuses goes on to the preserving step below.
      if (rule && isReadable(*rule)) {
        // The first rule with an identifier wins. A later readable duplicate is dropped and not
        // preserved, because the continue follows in either case.
        if (ids.insert(rule->id).second) state.userRules.push_back(*rule);
        continue;
      }
      // The limit counts per list: with 300 entries kept, the next unreadable one is dropped,
      // while readable rules are still taken.
      if (looksLikeRule(element) && preserved.size() < static_cast<std::size_t>(kMaxPreservedPerList)) {
        preserved.push_back(compact(element));
      }
    }
  };
  // The order matters: rules from "userRules" come first in the state and win when both lists hold
  // the same identifier.
  readRules("userRules", state.preserved.userRules);
  readRules("userRulesExt", state.preserved.userRulesExt);

  state.selectedTag = stringValue(member(object, "selectedTag"));
  // Falls back to 1, not to the struct's default of 2, so a stored object without this member
  // still gets the metadata backfill.
  state.subscriptionFetchRevision = intValue(member(object, "subscriptionFetchRevision")).value_or(1);
  // The result is always in the current form; a caller that needs the version as stored must ask
  // schemaVersionOf() on the object.
  state.schemaVersion = PersistedState::kCurrentSchemaVersion;
  return state;
}

qint64 PersistedStateCodec::schemaVersionOf(const Json& object) {
  if (!object.is_object()) return 1;
  return intValue(member(object, "schemaVersion")).value_or(1);
}

}  // namespace vantor
