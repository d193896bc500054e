/*
 * Exercises the conversion between application state and its JSON form: decoding is checked for
 * tolerance, encoding for exact text, and the two together for a lossless round trip. Helpers
 * build JSON fragments and a richly filled state, and the tests feed these through the codec and
 * compare fields or dumped strings. Decoding takes an id generator and a rule predicate as
 * arguments, so the tests control both. The id counter is the one piece of state that outlives a
 * test, which is why expectations on generated ids look at the prefix and at distinctness, not at
 * numbers.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "core/storage/persisted_state_codec.h"

using namespace vantor;
using Json = nlohmann::ordered_json;

namespace {

// Never reset, so the number in a generated id depends on which tests ran earlier in the process.
int g_generated = 0;
QString nextId() { return QStringLiteral("GEN-%1").arg(++g_generated); }
// Default predicate that accepts every rule, so a rule is then refused only for what its JSON
// holds.
bool anyRule(const UserRule&) { return true; }

// Malformed text makes the parser throw before the codec is reached; these tests are about
// well-formed JSON with unexpected content.
PersistedState decode(const std::string& text, PersistedStateCodec::RuleReadable readable = anyRule) {
  return PersistedStateCodec::decode(Json::parse(text), nextId, readable);
}

// One subscription object around the given members (later members win).
std::string subscription(const std::string& extra) {
  std::string s = R"({"id":"S1","url":"https://example.com/sub")";
  if (!extra.empty()) s += "," + extra;
  return R"({"subscriptions":[)" + s + "}]}";
}

// QList::value(0) yields a default-constructed source when the list is empty, so a wrongly dropped
// subscription is reported as a failed size check instead of an out-of-range access.
SubscriptionSource readOne(const std::string& extra) {
  const PersistedState state = decode(subscription(extra));
  EXPECT_EQ(state.subscriptions.size(), 1);
  return state.subscriptions.value(0);
}

UserRule storedRule(const char* id, const char* domain, UserRuleAction action, UserRuleType type) {
  return UserRule{QString::fromUtf8(id), QString::fromUtf8(domain), action, type};
}

// The values differ from the defaults where it matters, so a member lost in encoding shows up in
// the round trip: 6 hours against 24, autoUpdate false against true, revision 7 against 1 or 2.
// Rule order matters too: the two rules of the plain list come first, because decoding returns
// that list before the second one.
PersistedState fullState() {
  SubscriptionSource a;
  a.id = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
  a.url = QStringLiteral("https://example.com/api/sub?token=abc");
  // One node has a share link and the other an empty one, which covers both the written and the
  // omitted rawLink member.
  a.nodes = {NodeEntry{QStringLiteral("香港 01"), QStringLiteral("🇭🇰 香港 01"), QStringLiteral("vless://x@h:1#a")},
             NodeEntry{QStringLiteral("jp"), QStringLiteral("日本"), QString()}};
  a.outboundsJson = QStringLiteral(R"([{"type":"vless"},{"type":"trojan"}])");
  // The 123 ms remainder would vanish if times were stored in whole seconds.
  a.userInfo = SubscriptionUserInfo{.upload = 1, .download = 2, .total = 3, .expire = timeFromEpochMs(1'700'000'000'123)};
  a.userInfoFetchedAt = timeFromEpochMs(1'700'000'000'000);
  a.profile = SubscriptionProfile{QStringLiteral("机场"), 12};
  a.statusInfo = SubscriptionStatusInfo{.remainingBytes = 5, .expire = NodeTextExpireDate{2025, 2, 28}};
  a.customName = QStringLiteral("工作");
  a.customNameSource = CustomNameSource::edited;
  // Epoch zero is a real time and must stay distinct from an unset one, which is written as null.
  a.lastRefreshedAt = timeFromEpochMs(0);
  a.autoUpdate = false;
  a.frequencyHours = 6;

  SubscriptionSource b;
  b.id = QStringLiteral("B");
  b.url = QStringLiteral("https://b.example/");
  b.userInfo = SubscriptionUserInfo{.expireNever = true};
  b.statusInfo = SubscriptionStatusInfo{.expire = NodeTextExpireLongTerm{}, .remarks = QStringLiteral("说明")};
  // 720 is the largest interval shown to survive; 721 is discarded in a later test. The missing
  // title shows that a profile may hold an interval alone.
  b.profile = SubscriptionProfile{std::nullopt, 720};

  PersistedState state;
  state.subscriptions = {a, b};
  state.selectedTag = QStringLiteral("jp");
  state.userRules = {storedRule("r1", "a.com", UserRuleAction::proxy, UserRuleType::domainSuffix),
                     storedRule("r2", "b.com", UserRuleAction::direct, UserRuleType::domainSuffix),
                     storedRule("r3", "443", UserRuleAction::reject, UserRuleType::dstPort),
                     storedRule("r4", "c.com", UserRuleAction::reject, UserRuleType::domainSuffix)};
  state.subscriptionFetchRevision = 7;
  return state;
}

}  // namespace

// Compares whole strings, so a change in member order, spacing or the handling of unset values
// fails here. Most unset members are written as null, while statusInfo, customNameSource and an
// empty rawLink are left out altogether.
TEST(PersistedStateCodec, WritesMembersInTheirFixedOrder) {
  PersistedState state;
  SubscriptionSource s;
  s.id = QStringLiteral("A");
  s.url = QStringLiteral("https://x");
  s.nodes = {NodeEntry{QStringLiteral("t"), QStringLiteral("名"), QString()}};
  state.subscriptions = {s};
  state.userRules = {storedRule("r", "d", UserRuleAction::reject, UserRuleType::domain)};
  EXPECT_EQ(PersistedStateCodec::encodeText(state),
            R"({"schemaVersion":1,"subscriptions":[{"id":"A","url":"https://x","nodes":[{"tag":"t","displayName":"名"}],)"
            R"("outboundsJson":null,"userInfo":null,"userInfoFetchedAt":null,"profile":null,"customName":null,)"
            R"("lastRefreshedAt":null,"autoUpdate":true,"frequencyHours":24}],"selectedTag":null,"userRules":[],)"
            R"("userRulesExt":[{"id":"r","domain":"d","action":"reject","type":"domain"}],"subscriptionFetchRevision":2})");

  // The filled state makes the optional members appear, which shows their place in the order:
  // statusInfo after profile, customNameSource after customName.
  const Json full = PersistedStateCodec::encode(fullState());
  const Json& a = full["subscriptions"][0];
  std::string keys;
  // Iteration follows insertion order because Json is the ordered variant; the default nlohmann
  // type would sort the keys and hide the order under test.
  for (const auto& [k, v] : a.items()) keys += k + " ";
  EXPECT_EQ(keys,
            "id url nodes outboundsJson userInfo userInfoFetchedAt profile statusInfo customName customNameSource "
            "lastRefreshedAt autoUpdate frequencyHours ");
  EXPECT_EQ(a["userInfo"].dump(), R"({"upload":1,"download":2,"total":3,"expire":1700000000123})");
  EXPECT_EQ(a["statusInfo"].dump(),
            R"({"upload":null,"download":null,"total":null,"remaining":5,"expire":"2025-02-28","remarksTitle":null})");
  EXPECT_EQ(full["subscriptions"][1]["statusInfo"]["expire"], "never");
  // expireNever is written only when true; the first subscription's usage, with a finite expiry,
  // has no such member.
  EXPECT_EQ(full["subscriptions"][1]["userInfo"].dump(),
            R"({"upload":null,"download":null,"total":null,"expire":null,"expireNever":true})");
  // The plain list takes domainSuffix rules whose action is proxy or direct, and carries no type
  // member.
  EXPECT_EQ(full["userRules"].dump(),
            R"([{"id":"r1","domain":"a.com","action":"proxy"},{"id":"r2","domain":"b.com","action":"direct"}])");
  // The second list takes the rest. r3 goes there with its type spelled out; r4 goes there because
  // of its reject action, and its domainSuffix type is left implicit.
  EXPECT_EQ(full["userRulesExt"].dump(),
            R"([{"id":"r3","domain":"443","action":"reject","type":"dstPort"},{"id":"r4","domain":"c.com","action":"reject"}])");
}

TEST(PersistedStateCodec, RoundTripKeepsEverythingButTheOrderAcrossRuleLists) {
  const PersistedState state = fullState();
  // Passes the JSON value straight across without turning it into text, so this covers the codec's
  // mapping and not the parser.
  const PersistedState back = PersistedStateCodec::decode(PersistedStateCodec::encode(state), nextId, anyRule);
  EXPECT_EQ(back.subscriptions, state.subscriptions);
  EXPECT_EQ(back.selectedTag, state.selectedTag);
  EXPECT_EQ(back.subscriptionFetchRevision, 7);
  // The domainSuffix reject rule went to the second list and comes back after the dstPort rule.
  ASSERT_EQ(back.userRules.size(), 4);
  EXPECT_EQ(back.userRules[2], state.userRules[2]);
  EXPECT_EQ(back.userRules[3], state.userRules[3]);
  EXPECT_EQ(back.userRules[3].type, UserRuleType::domainSuffix);
  EXPECT_EQ(back, state);
}

TEST(PersistedStateCodec, ReadsEachSubscriptionMemberForgivingly) {
  // An unsupported number of hours falls back to the default of 24 instead of being rounded to a
  // neighbour.
  EXPECT_EQ(readOne(R"("frequencyHours":36)").frequencyHours, 24);
  // 12.0 parses as a floating-point value, and it too ends in the default.
  EXPECT_EQ(readOne(R"("frequencyHours":12.0)").frequencyHours, 24);
  EXPECT_EQ(readOne(R"("frequencyHours":48)").frequencyHours, 48);
  EXPECT_TRUE(readOne(R"("autoUpdate":"yes")").autoUpdate);
  EXPECT_FALSE(readOne(R"("autoUpdate":false)").autoUpdate);
  EXPECT_EQ(readOne(R"("outboundsJson":5)").outboundsJson, std::nullopt);
  // The source describes the custom name, so it is dropped when the name is empty. Its spelling is
  // case-sensitive, as the next check shows.
  EXPECT_EQ(readOne(R"("customName":"","customNameSource":"edited")").customNameSource, std::nullopt);
  EXPECT_EQ(readOne(R"("customName":"n","customNameSource":"Edited")").customNameSource, std::nullopt);
  EXPECT_EQ(readOne(R"("customName":"n","customNameSource":"added")").customNameSource, CustomNameSource::added);

  // One bad node entry drops the whole list.
  EXPECT_TRUE(readOne(R"("nodes":[{"tag":"a","displayName":"A"},{"tag":"b","displayName":"B"},{"tag":"c"}])")
                  .nodes.isEmpty());
  // An empty tag makes a node invalid just as a missing displayName does.
  EXPECT_TRUE(readOne(R"("nodes":[{"tag":"","displayName":"A"}])").nodes.isEmpty());
  EXPECT_TRUE(readOne(R"("nodes":{"tag":"a"})").nodes.isEmpty());
  // rawLink is optional, so a wrong type clears that member alone and the node survives, unlike a
  // fault in tag or displayName.
  const auto nodes = readOne(R"("nodes":[{"tag":"a","displayName":"A","rawLink":7}])").nodes;
  ASSERT_EQ(nodes.size(), 1);
  EXPECT_EQ(nodes[0].rawLink, QString());

  const auto profile = [](const std::string& p) { return readOne(R"("profile":)" + p).profile; };
  // With an empty title and an interval above the limit nothing usable is left, so the whole
  // profile becomes absent. When one of the two is good, as below, it is kept alone.
  EXPECT_EQ(profile(R"({"title":"","updateIntervalHours":721})"), std::nullopt);
  EXPECT_EQ(profile(R"({"title":"T","updateIntervalHours":0})"), (SubscriptionProfile{QStringLiteral("T"), {}}));
  EXPECT_EQ(profile(R"({"updateIntervalHours":1})"), (SubscriptionProfile{{}, 1}));
}

TEST(PersistedStateCodec, ANodeNamedAsItIsTaggedHoldsOneText) {
  // The raw string needs the x delimiter because the tag ending in (2) puts a closing parenthesis
  // right before a quote, which would end a plain raw string early.
  const auto nodes =
      readOne(R"x("nodes":[{"tag":"香港 01","displayName":"香港 01"},{"tag":"香港 01 (2)","displayName":"香港 01"}])x").nodes;
  ASSERT_EQ(nodes.size(), 2);
  const NodeEntry first = nodes[0];
  EXPECT_EQ(first.displayName, QStringLiteral("香港 01"));
  // Compares addresses, not characters: a name equal to its tag must share the tag's buffer, so
  // the text is held once. The second node's name differs from its tag and is checked by content.
  EXPECT_EQ(first.displayName.constData(), first.tag.constData());
  EXPECT_EQ(nodes[1].displayName, QStringLiteral("香港 01"));
  EXPECT_EQ(nodes[1].tag, QStringLiteral("香港 01 (2)"));
}

TEST(PersistedStateCodec, ShareLinksKeepTheirBytesBothWays) {
  // "trojan://p@h:443?sni=香.example#香港 "01"" as JSON text and as its bytes.
  const std::string member = "trojan://p@h:443?sni=\xe9\xa6\x99.example#\xe9\xa6\x99\xe6\xb8\xaf \\\"01\\\"";
  const std::string bytes = "trojan://p@h:443?sni=\xe9\xa6\x99.example#\xe9\xa6\x99\xe6\xb8\xaf \"01\"";
  const PersistedState state =
      decode(subscription(R"("nodes":[{"tag":"a","displayName":"A","rawLink":")" + member + R"("}])"));
  ASSERT_EQ(state.subscriptions.size(), 1);
  ASSERT_EQ(state.subscriptions[0].nodes.size(), 1);
  const Utf8Text read = state.subscriptions[0].nodes[0].rawLink;
  EXPECT_EQ(read.utf8().toStdString(), bytes);
  EXPECT_EQ(read.toString(), QString::fromStdString(bytes));
  const Json written = PersistedStateCodec::encode(state);
  EXPECT_EQ(written["subscriptions"][0]["nodes"][0]["rawLink"].get<std::string>(), bytes);
}

TEST(PersistedStateCodec, ReadsUsageStatusAndTimes) {
  const auto usage = [](const std::string& u) { return readOne(R"("userInfo":)" + u).userInfo; };
  // A total of 0 is read as absent, so only expireNever remains.
  EXPECT_EQ(usage(R"({"total":0,"expireNever":true})"), (SubscriptionUserInfo{.expireNever = true}));
  // A finite expiry wins over expireNever when both are present.
  EXPECT_EQ(usage(R"({"expire":86400000,"expireNever":true})"),
            (SubscriptionUserInfo{.expire = timeFromEpochMs(86'400'000)}));
  // Members of the wrong type are dropped one by one, leaving an empty but present usage value; a
  // non-object, as below, gives no value at all.
  EXPECT_EQ(usage(R"({"upload":1.5,"download":"2","expireNever":1})"), SubscriptionUserInfo{});
  EXPECT_EQ(usage("[]"), std::nullopt);

  const auto status = [](const std::string& s) { return readOne(R"("statusInfo":)" + s).statusInfo; };
  // February has no 30th, so the expiry is refused, and a status with nothing left in it becomes
  // absent.
  EXPECT_EQ(status(R"({"expire":"2025-02-30"})"), std::nullopt);
  EXPECT_EQ(status(R"({"expire":"2025-02-28"})"),
            (SubscriptionStatusInfo{.expire = NodeTextExpireDate{2025, 2, 28}}));
  // The month must have two digits.
  EXPECT_EQ(status(R"({"expire":"2024-2-28"})"), std::nullopt);
  EXPECT_EQ(status(R"({"expire":"never","total":0})"), (SubscriptionStatusInfo{.expire = NodeTextExpireLongTerm{}}));
  // A negative upload is kept as it stands, while the empty remark is dropped.
  EXPECT_EQ(status(R"({"remarksTitle":"","upload":-3})"), (SubscriptionStatusInfo{.uploadBytes = -3}));

  struct Case {
    std::string value;
    std::optional<qint64> ms;
  };
  // Accepts integers from 0 up to the last millisecond of year 9999; one more is refused. The
  // final entry is the largest unsigned 64-bit number, which would turn into -1 if it were simply
  // cast to a signed type.
  const Case times[] = {{"-1", std::nullopt},
                        {"1.5", std::nullopt},
                        {"253402300800000", std::nullopt},
                        {"253402300799999", 253'402'300'799'999},
                        {"0", 0},
                        {"\"5\"", std::nullopt},
                        {"18446744073709551615", std::nullopt}};
  for (const Case& c : times) {
    SCOPED_TRACE(c.value);
    const auto t = readOne(R"("lastRefreshedAt":)" + c.value).lastRefreshedAt;
    EXPECT_EQ(t.has_value(), c.ms.has_value());
    // Guards the dereferences; a mismatch in presence has already been reported by the check
    // above.
    if (t && c.ms) {
      EXPECT_EQ(epochMsFloor(*t), *c.ms);
    }
  }
  // Ties the numeric upper bound to its calendar meaning.
  EXPECT_EQ(isoUtcString(timeFromEpochMs(253'402'300'799'999)), QStringLiteral("9999-12-31T23:59:59.999Z"));
}

// Of six entries three survive: a, d and e. The missing address, the empty address and the bare
// number are dropped without affecting their neighbours, and both a missing and an empty id get a
// generated one.
TEST(PersistedStateCodec, DropsSubscriptionsWithoutAddressAndNamesThoseWithoutId) {
  const PersistedState state = decode(
      R"({"subscriptions":[{"id":"a","url":"https://a"},{"id":"b"},{"id":"c","url":""},5,{"url":"https://d"},)"
      R"({"id":"","url":"https://e"}]})");
  ASSERT_EQ(state.subscriptions.size(), 3);
  EXPECT_EQ(state.subscriptions[0].id, QStringLiteral("a"));
  EXPECT_TRUE(state.subscriptions[1].id.startsWith(QStringLiteral("GEN-")));
  EXPECT_TRUE(state.subscriptions[2].id.startsWith(QStringLiteral("GEN-")));
  EXPECT_NE(state.subscriptions[1].id, state.subscriptions[2].id);

  // An object where the array belongs gives an empty list, not an error.
  EXPECT_TRUE(decode(R"({"subscriptions":{"id":"a"}})").subscriptions.isEmpty());
}

TEST(PersistedStateCodec, KeepsUnreadableRuleObjectsAsideAndWritesThemBack) {
  std::string ext = R"([{"id":"x","domain":"keep.me","action":"block","extra":[1,2.0]},)";
  // Adds 301 entries with an unknown action, which together with x makes 302 candidates and
  // overruns the limit of 300 kept entries.
  for (int i = 0; i < 301; ++i) ext += R"({"id":"u)" + std::to_string(i) + R"(","domain":"d","action":"nope"},)";
  ext += R"("text",{"id":"","domain":"d","action":"proxy"},{"id":"t","domain":"d","action":"proxy","type":5}])";
  const std::string text = R"({"userRules":[{"id":"a","domain":"a.com","action":"proxy"},)"
                           R"({"id":"bad-type","domain":"b.com","action":"proxy","type":"DOMAIN"},)"
                           R"({"id":"hidden","domain":"z","action":"direct"}],)"
                           R"("userRulesExt":)" + ext + R"(,"selectedTag":5,"subscriptionFetchRevision":"2"})";
  // The rule called hidden is well formed and is refused by this predicate alone, so it reaches
  // the preserved list by a different route from bad-type.
  const auto notHidden = [](const UserRule& r) { return r.id != QStringLiteral("hidden"); };
  const PersistedState state = decode(text, notHidden);

  ASSERT_EQ(state.userRules.size(), 1);
  EXPECT_EQ(state.userRules[0].id, QStringLiteral("a"));
  // The unknown type and the rule the book cannot read are kept in their own list.
  ASSERT_EQ(state.preserved.userRules.size(), 2u);
  EXPECT_EQ(state.preserved.userRules[0], R"({"id":"bad-type","domain":"b.com","action":"proxy","type":"DOMAIN"})");
  // The limit keeps the earliest entries: x at index 0, then u0 to u298 at 1 to 299. u299 and u300
  // are lost.
  ASSERT_EQ(state.preserved.userRulesExt.size(), 300u);
  // Kept as compact JSON text, with unknown members, member order and the 2.0 literal intact.
  EXPECT_EQ(state.preserved.userRulesExt[0], R"({"id":"x","domain":"keep.me","action":"block","extra":[1,2.0]})");
  EXPECT_EQ(state.preserved.userRulesExt[299], R"({"id":"u298","domain":"d","action":"nope"})");
  EXPECT_EQ(state.selectedTag, std::nullopt);
  // A revision of the wrong type reads as 1, the same as a missing one.
  EXPECT_EQ(state.subscriptionFetchRevision, 1);

  // A new rule of the plain kind is written before the preserved entries of its list.
  const PersistedState edited =
      state.copyWith({.userRules = QList<UserRule>{state.userRules[0],
                                                   storedRule("n", "n.com", UserRuleAction::direct, UserRuleType::domainSuffix)}});
  const Json out = PersistedStateCodec::encode(edited);
  // Four entries: a and n from the live rules, then bad-type and hidden from the preserved ones.
  // copyWith replaced only the rules, so the preserved lists came along.
  ASSERT_EQ(out["userRules"].size(), 4u);
  EXPECT_EQ(out["userRules"][1]["id"], "n");
  EXPECT_EQ(out["userRules"][2].dump(), R"({"id":"bad-type","domain":"b.com","action":"proxy","type":"DOMAIN"})");
  EXPECT_EQ(out["userRulesExt"][0].dump(), R"({"id":"x","domain":"keep.me","action":"block","extra":[1,2.0]})");
  EXPECT_EQ(out["userRulesExt"].size(), 300u);
}

TEST(PersistedStateCodec, FirstReadableRuleWithAnIdWinsAcrossBothLists) {
  // The id a occurs three times, twice in the first list and once in the second. The first is
  // kept, and the later ones are discarded rather than set aside, hence the empty preserved lists.
  // Rule b shows that a null type reads as domainSuffix.
  const PersistedState state = decode(
      R"({"userRules":[{"id":"a","domain":"one.com","action":"proxy"},{"id":"a","domain":"two.com","action":"direct"}],)"
      R"("userRulesExt":[{"id":"a","domain":"three","action":"reject","type":"domainKeyword"},)"
      R"({"id":"b","domain":"c.com","action":"reject","type":null}]})");
  ASSERT_EQ(state.userRules.size(), 2);
  EXPECT_EQ(state.userRules[0].domain, QStringLiteral("one.com"));
  EXPECT_EQ(state.userRules[1], storedRule("b", "c.com", UserRuleAction::reject, UserRuleType::domainSuffix));
  EXPECT_TRUE(state.preserved.userRules.empty());
  EXPECT_TRUE(state.preserved.userRulesExt.empty());
}

TEST(PersistedStateCodec, EmptyStateCopyWithAndSchemaVersion) {
  const PersistedState empty = PersistedState::empty();
  EXPECT_EQ(empty.schemaVersion, 1);
  EXPECT_EQ(empty.subscriptionFetchRevision, 2);
  // A new state starts at revision 2, but stored data without the member reads as 1, so the two
  // can be told apart.
  EXPECT_EQ(decode("{}").subscriptionFetchRevision, 1);

  const PersistedState tagged = empty.copyWith({.selectedTag = QStringLiteral("t")});
  EXPECT_EQ(tagged.copyWith({}).selectedTag, QStringLiteral("t"));
  // copyWith distinguishes a member left out, which keeps the old value, from an explicit nullopt,
  // which clears it.
  EXPECT_EQ(tagged.copyWith({.selectedTag = std::nullopt}).selectedTag, std::nullopt);

  EXPECT_EQ(PersistedStateCodec::schemaVersionOf(Json::parse(R"({"schemaVersion":2})")), 2);
  EXPECT_EQ(PersistedStateCodec::schemaVersionOf(Json::parse(R"({"schemaVersion":0})")), 0);
  // A floating-point version counts as missing and gives 1, whereas the integer 0 above is
  // returned unchanged.
  EXPECT_EQ(PersistedStateCodec::schemaVersionOf(Json::parse(R"({"schemaVersion":2.0})")), 1);
  EXPECT_EQ(PersistedStateCodec::schemaVersionOf(Json::parse(R"({})")), 1);
}
