/*
 * These tests pin down how the rule book turns typed user routing rules into a canonical form, and
 * what it then builds on that form. A table first fixes which texts each rule type accepts and how
 * they are rewritten. Later tests cover ordering, duplicate removal, editing, the form written to
 * the config and the signature, which all depend on the canonical value. Edits return a new list
 * that the caller has to assign back, and stored rules that cannot be read stay in that list until
 * the config form is produced.
 */
#include <gtest/gtest.h>

#include <optional>

#include "config_test_printers.h"
#include "core/config/default_user_rule_book.h"
#include "core/model/vantor_failure.h"
#include "support/failure_of.h"

using namespace vantor;

namespace {

using RuleT = UserRuleType;
using RuleA = UserRuleAction;
using vantor::test::failureOf;

// The tests share one const book, so nothing they do may depend on state left in it. upsert and
// remove hand back a new list instead of changing the one passed in.
const DefaultUserRuleBook book;

// The value is stored exactly as given, without normalising. Tests rely on this to build rules
// that the book refuses or would rewrite.
UserRule rule(QString id, QString value, RuleA action, RuleT type) { return {std::move(id), std::move(value), action, type}; }

// Reduces a list to its ids, so an ordering check fails on position alone and prints something
// short.
QStringList ids(const QList<UserRule>& rules) {
  QStringList out;
  for (const auto& r : rules) out << r.id;
  return out;
}

// One row of the normalisation table. An empty expected value means the text must be refused for
// that type, and the same row then also requires a problem text.
struct NormCase {
  RuleT type;
  QString text;
  std::optional<QString> expected;
};

}  // namespace

// Each row is fed to the book under its own type, since the same text can be valid for one type
// and refused for another: "*.example.com" is a fine suffix but not an exact domain.
TEST(UserRuleBook, NormalisesEachTypeOrRefusesIt) {
  const NormCase cases[] = {
      // suffixes keep "*.", lose spaces and capitals
      {RuleT::domainSuffix, QStringLiteral("  *.Example.COM \n"), QStringLiteral("*.example.com")},
      {RuleT::domainSuffix, QStringLiteral("example.com"), QStringLiteral("example.com")},
      {RuleT::domainSuffix, QStringLiteral("localhost"), std::nullopt},  // one label
      {RuleT::domainSuffix, QStringLiteral("-bad.com"), std::nullopt},
      {RuleT::domainSuffix, QStringLiteral("bücher.de"), std::nullopt},
      {RuleT::domainSuffix, QStringLiteral("\u3000"), std::nullopt},
      {RuleT::domain, QStringLiteral("WWW.Example.com"), QStringLiteral("www.example.com")},
      {RuleT::domain, QStringLiteral("*.example.com"), std::nullopt},
      {RuleT::domainKeyword, QStringLiteral("lan"), QStringLiteral("lan")},
      {RuleT::domainKeyword, QStringLiteral("Goo_gle-1.x"), QStringLiteral("goo_gle-1.x")},
      {RuleT::domainKeyword, QStringLiteral("..."), std::nullopt},
      {RuleT::domainKeyword, QStringLiteral("a b"), std::nullopt},
      {RuleT::domainKeyword, QString(254, u'a'), std::nullopt},
      // address ranges
      {RuleT::ipCidr, QStringLiteral("192.168.1.7/24"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.7/32")},
      {RuleT::ipCidr, QStringLiteral("203.0.113.9/24"), QStringLiteral("203.0.113.0/24")},
      {RuleT::ipCidr, QStringLiteral("10.0.0.0/7"), QStringLiteral("10.0.0.0/7")},
      {RuleT::ipCidr, QStringLiteral("0.0.0.0/0"), QStringLiteral("0.0.0.0/0")},
      {RuleT::ipCidr, QStringLiteral("2001:DB8:0:0:1:0:0:1/64"), QStringLiteral("2001:db8::/64")},
      {RuleT::ipCidr, QStringLiteral("2001:db8:0:1:0:0:2:3"), QStringLiteral("2001:db8:0:1::2:3/128")},
      {RuleT::ipCidr, QStringLiteral("2001:0:0:1:0:0:2:3"), QStringLiteral("2001::1:0:0:2:3/128")},  // first run on a tie
      {RuleT::ipCidr, QStringLiteral("2001:db8:1:2:3:4:5::"), QStringLiteral("2001:db8:1:2:3:4:5:0/128")},
      {RuleT::ipCidr, QStringLiteral("::ffff:198.51.100.1"), QStringLiteral("::ffff:c633:6401/128")},
      {RuleT::ipCidr, QStringLiteral(" 2001:db8:: / 32 "), QStringLiteral("2001:db8::/32")},
      {RuleT::ipCidr, QStringLiteral("1.2.3.4/33"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("1.2.3.4/"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("1.2.3.4/0024"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("fe80::1%2"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("fe80::/10"), std::nullopt},  // LAN
      {RuleT::ipCidr, QStringLiteral("010.1.1.1"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("1:2:3:4:5:6:7:8::"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("1::2::3"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("12345::"), std::nullopt},
      {RuleT::ipCidr, QStringLiteral("example.com"), std::nullopt},
      // ports
      {RuleT::dstPort, QStringLiteral("８０８０～８０９０、443, 444"), QStringLiteral("443-444/8080-8090")},
      {RuleT::dstPort, QStringLiteral("9000 — 8000 / 22"), QStringLiteral("22/8000-9000")},
      {RuleT::dstPort, QStringLiteral("443/443-445/446"), QStringLiteral("443-446")},
      {RuleT::dstPort, QStringLiteral("0"), std::nullopt},
      {RuleT::dstPort, QStringLiteral("70000"), std::nullopt},
      {RuleT::dstPort, QStringLiteral("1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17"), std::nullopt},
      {RuleT::dstPort, QStringLiteral("1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31"),
       QStringLiteral("1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31")},
      {RuleT::dstPort, QStringLiteral("-5"), std::nullopt},
      // process names keep their case
      {RuleT::processName, QStringLiteral(" My App (x64).exe "), QStringLiteral("My App (x64).exe")},
      {RuleT::processName, QStringLiteral("tool"), QStringLiteral("tool")},
      {RuleT::processName, QStringLiteral("a,b.exe"), std::nullopt},
      {RuleT::processName, QStringLiteral("bin/a"), std::nullopt},
      {RuleT::processName, QStringLiteral("a\tb"), std::nullopt},
      {RuleT::processName, QStringLiteral("a\u3000b"), std::nullopt},
      {RuleT::processName, QStringLiteral("a)b(c"), std::nullopt},
      {RuleT::processName, QStringLiteral("a(b"), std::nullopt},
  };
  // Port rows: full-width digits and several separators are accepted, reversed ranges are swapped,
  // and parts are sorted and joined when they touch, so 443/443-445/446 gives 443-446. The limit
  // of 16 parts applies before joining: 1/2/.../17 would collapse to 1-17 but is refused. Brackets
  // in process names are matched in order, so "a)b(c" fails despite equal counts.
  for (const NormCase& c : cases) {
    // Puts the type and raw text into any failure message, because all rows share the same two
    // assertions.
    SCOPED_TRACE(enumName(c.type).toStdString() + " " + c.text.toStdString());
    EXPECT_EQ(book.tryNormalizeAs(c.type, c.text), c.expected);
    // A problem text has to exist exactly when normalising refuses. If the two drifted apart, a
    // refused text would have no explanation, or an accepted one would be reported as wrong.
    EXPECT_EQ(book.problemWith(c.type, c.text).has_value(), !c.expected.has_value());
  }
}

// The texts are compared in full, since they are what tells the user how to correct the input.
// Changing any wording in the book means changing it here too.
TEST(UserRuleBook, ProblemTextsNameWhatIsWrong) {
  EXPECT_EQ(book.problemWith(RuleT::ipCidr, QStringLiteral("192.168.1.7/24")),
            QStringLiteral("局域网地址一律直连，这条规则不会生效"));
  // Three wildcard spellings lead to the same hint, which points to the suffix type. A plain bad
  // domain such as "x" gets the ordinary example text. The loop variable is a runtime pointer, so
  // it needs fromUtf8 and not QStringLiteral, which takes literals.
  for (const char* wild : {"*.example.com", ".example.com", "+.example.com"}) {
    EXPECT_EQ(book.problemWith(RuleT::domain, QString::fromUtf8(wild)),
              QStringLiteral("「精确域名」只管这一个域名，不能以 *. 或 . 开头；要连子域名一起管，请选「域名及子域名」"));
  }
  EXPECT_EQ(book.problemWith(RuleT::domainSuffix, QStringLiteral("x")),
            QStringLiteral("请输入网站域名，例如 example.com 或 *.example.com"));
  EXPECT_EQ(book.problemWith(RuleT::domain, QStringLiteral("x")), QStringLiteral("请输入完整域名，例如 www.example.com"));
  EXPECT_EQ(book.problemWith(RuleT::domainKeyword, QStringLiteral("..")),
            QStringLiteral("请输入关键词，只能用英文字母、数字、点和连字符"));
  EXPECT_EQ(book.problemWith(RuleT::ipCidr, QStringLiteral("1.2.3.4/33")),
            QStringLiteral("请输入 IP 段，例如 203.0.113.0/24 或 2001:db8::/32"));
  EXPECT_EQ(book.problemWith(RuleT::dstPort, QStringLiteral("0")),
            QStringLiteral("请输入 1–65535 之间的端口，例如 443 或 8000-9000，多个用 / 隔开"));
  EXPECT_EQ(book.problemWith(RuleT::processName, QStringLiteral("a/b")),
            QStringLiteral("请输入程序名，例如 chrome.exe，不要带路径或逗号，括号要成对"));

  // normalizeAs throws where tryNormalizeAs returns nothing, and the failure carries the same text
  // as problemWith.
  const VantorFailure f =
      failureOf<VantorFailure>([] { book.normalizeAs(RuleT::ipCidr, QStringLiteral("10.1.2.3")); }).value();
  // The code is the same for an address as for a domain, so callers cannot tell the rule type from
  // it.
  EXPECT_EQ(f.code(), FailureCode::invalidRuleDomain);
  EXPECT_EQ(f.message(), QStringLiteral("局域网地址一律直连，这条规则不会生效"));

  // The result keeps two forms: the one stored in the rule, which may start with "*.", and the
  // bare suffix, which is what reaches the config.
  EXPECT_EQ(book.normalizeAs(RuleT::domainSuffix, QStringLiteral("*.A.com")),
            (NormalizedRuleDomain{QStringLiteral("*.a.com"), QStringLiteral("a.com")}));
}

// The last argument decides the advice for a program name. With true the user is told to switch to
// the process name type; with false the text says this device cannot route by program.
TEST(UserRuleBook, EditorProblemSpotsProgramNames) {
  EXPECT_EQ(book.editorProblem(RuleT::domain, QStringLiteral("chrome.exe"), true),
            QStringLiteral("这是程序名，请把规则类型改成「程序名」"));
  // "qq.EXE" is made of characters a keyword may contain, so this check has to look at the ending.
  // It does so without regard to letter case.
  EXPECT_EQ(book.editorProblem(RuleT::domainKeyword, QStringLiteral("qq.EXE"), false),
            QStringLiteral("这是电脑程序的名字，不是网站；这台设备不能按程序分流"));
  // A program name is right for this type, so there is no problem to report.
  EXPECT_EQ(book.editorProblem(RuleT::processName, QStringLiteral("chrome.exe"), true), std::nullopt);
  EXPECT_EQ(book.editorProblem(RuleT::domainSuffix, QStringLiteral("example.com"), true), std::nullopt);
}

// The input is shuffled across types so that each sorting level shows. Types come out as exact
// domain, suffix, keyword, address range, port, process name. Within a type the narrower rule goes
// first, which lets it match before a broader one.
TEST(UserRuleBook, OrdersByTypeThenSpecificityThenPosition) {
  const QList<UserRule> rules = {
      rule("suffix-short", "a.com", RuleA::proxy, RuleT::domainSuffix),
      rule("port-range", "1000-1999", RuleA::proxy, RuleT::dstPort),
      rule("cidr-8", "11.0.0.0/8", RuleA::proxy, RuleT::ipCidr),
      rule("suffix-long", "*.longer.example.com", RuleA::proxy, RuleT::domainSuffix),
      rule("unreadable", "x", RuleA::proxy, RuleT::domainSuffix),
      rule("exact", "www.a.com", RuleA::direct, RuleT::domain),
      rule("cidr-24", "203.0.113.0/24", RuleA::proxy, RuleT::ipCidr),
      rule("port-one", "443", RuleA::proxy, RuleT::dstPort),
      rule("proc", "b.exe", RuleA::proxy, RuleT::processName),
      rule("kw", "tube", RuleA::proxy, RuleT::domainKeyword),
      rule("suffix-same-1", "b.com", RuleA::proxy, RuleT::domainSuffix),
      rule("suffix-same-2", "c.com", RuleA::proxy, RuleT::domainSuffix),
  };
  // The longer suffix precedes a.com, /24 precedes /8, and one port precedes a range of 1000.
  // a.com, b.com and c.com are equally specific and keep their input order. "x" cannot be
  // normalised, yet it is kept and placed last among the suffixes, because ordering drops nothing.
  EXPECT_EQ(ids(book.ordered(rules)),
            (QStringList{"exact", "suffix-long", "suffix-short", "suffix-same-1", "suffix-same-2", "unreadable", "kw",
                         "cidr-24", "cidr-8", "port-one", "port-range", "proc"}));
}

// Duplicates are judged within a type on the canonical value. Rule 1 wins over rule 2 although
// their actions differ, so which rule comes first decides what traffic does.
TEST(UserRuleBook, SanitiseDropsDuplicatesAndUnreadableRulesKeepingTheFirst) {
  const QList<UserRule> rules = {
      rule("1", "*.Example.com", RuleA::proxy, RuleT::domainSuffix),
      rule("2", "example.com", RuleA::direct, RuleT::domainSuffix),  // same suffix without "*."
      rule("3", "example.com", RuleA::reject, RuleT::domain),          // another type: no clash
      rule("4", "Foo.exe", RuleA::proxy, RuleT::processName),
      rule("5", "foo.EXE", RuleA::direct, RuleT::processName),  // letter case only
      rule("6", "10.0.0.0/8", RuleA::proxy, RuleT::ipCidr),     // stored before LAN ranges were refused
  };
  // The result is sorted as well as cleaned: rule 3 moves to the front as the exact domain. Values
  // are rewritten to canonical form, while "Foo.exe" keeps its capitals even though its duplicate
  // was found by ignoring them.
  const QList<UserRule> clean = book.sanitize(rules);
  EXPECT_EQ(clean, (QList<UserRule>{rule("3", "example.com", RuleA::reject, RuleT::domain),
                                    rule("1", "*.example.com", RuleA::proxy, RuleT::domainSuffix),
                                    rule("4", "Foo.exe", RuleA::proxy, RuleT::processName)}));
  // The config form drops the ids and the leading "*.", leaving just type, value and action.
  EXPECT_EQ(book.sanitizedForConfig(rules),
            (QList<SanitizedUserRule>{{RuleT::domain, "example.com", RuleA::reject},
                                      {RuleT::domainSuffix, "example.com", RuleA::proxy},
                                      {RuleT::processName, "Foo.exe", RuleA::proxy}}));
  EXPECT_EQ(SanitizedUserRule({RuleT::dstPort, "443", RuleA::direct}).toString(),
            QStringLiteral("SanitizedUserRule(dstPort:443, direct)"));
  // Being readable means that the value still normalises under today's rules, so a well-formed LAN
  // range counts as unreadable. The free function has to agree with the member.
  EXPECT_FALSE(book.isReadable(rules[5]));
  EXPECT_FALSE(isReadableUserRule(rules[5]));
  EXPECT_TRUE(isReadableUserRule(rules[0]));
}

// The optional id selects the mode: without one a rule is added under a fresh id, with one the
// rule holding that id is replaced.
TEST(UserRuleBook, UpsertAddsReplacesAndRefusesDuplicates) {
  int issued = 0;
  // Counting ids makes the result predictable, so whole rules can be compared below.
  const auto newId = [&issued] { return QStringLiteral("rule-%1").arg(++issued); };
  QList<UserRule> rules = book.upsert({}, RuleA::proxy, QStringLiteral("  *.Example.COM "), std::nullopt, newId,
                                      RuleT::domainSuffix);
  EXPECT_EQ(rules, (QList<UserRule>{rule("rule-1", "*.example.com", RuleA::proxy, RuleT::domainSuffix)}));

  // The same name without "*." is a duplicate; an exact-domain rule is not.
  VantorFailure dup =
      failureOf<VantorFailure>([&] {
        book.upsert(rules, RuleA::direct, QStringLiteral("example.com"), std::nullopt, newId, RuleT::domainSuffix);
      }).value();
  // A duplicate website rule has its own wording, while the port case further down gets the
  // general one.
  EXPECT_EQ(dup.code(), FailureCode::duplicateRule);
  EXPECT_EQ(dup.message(), QStringLiteral("这个网站已经有一条规则"));
  // The type is part of what makes a duplicate, so the same text is accepted as an exact domain.
  rules = book.upsert(rules, RuleA::direct, QStringLiteral("example.com"), std::nullopt, newId, RuleT::domain);
  // Stops the test here if the rule was not added, before the list is indexed.
  ASSERT_EQ(rules.size(), 2);
  EXPECT_EQ(rules[0].type, RuleT::domain);  // exact domains first

  rules = book.upsert(rules, RuleA::reject, QStringLiteral("443"), std::nullopt, newId, RuleT::dstPort);
  dup = failureOf<VantorFailure>([&] {
          // Full-width digits normalise to 443, so the comparison has to run on the canonical
          // value and not on the typed text.
          book.upsert(rules, RuleA::proxy, QStringLiteral("４４３"), std::nullopt, newId, RuleT::dstPort);
        }).value();
  EXPECT_EQ(dup.message(), QStringLiteral("已经有一条相同的规则"));

  // Editing a rule to its own value is no duplicate; the id keeps its place.
  const QString suffixId = rules[1].id;
  // The list now holds domain, suffix and port, so index 1 is the suffix rule. Its stored
  // "*.example.com" and the new text share one key, and the edit has to leave the rule itself out
  // of the duplicate check.
  rules = book.upsert(rules, RuleA::reject, QStringLiteral("EXAMPLE.com"), suffixId, newId, RuleT::domainSuffix);
  EXPECT_EQ(rules[1], rule(suffixId, "example.com", RuleA::reject, RuleT::domainSuffix));

  // The value is valid here, so the unknown id is the sole cause. An edit of a rule that has gone
  // must fail and not quietly add a new one.
  const VantorFailure gone =
      failureOf<VantorFailure>([&] {
        book.upsert(rules, RuleA::proxy, QStringLiteral("x.org"), QStringLiteral("nope"), newId, RuleT::domain);
      }).value();
  EXPECT_EQ(gone.code(), FailureCode::ruleRemoved);
  EXPECT_EQ(gone.message(), QStringLiteral("这条规则已被移除"));

  // Here the value "nope" is at fault, since a domain needs more than one label.
  const VantorFailure bad = failureOf<VantorFailure>([&] {
                              book.upsert(rules, RuleA::proxy, QStringLiteral("nope"), std::nullopt, newId, RuleT::domain);
                            }).value();
  EXPECT_EQ(bad.code(), FailureCode::invalidRuleDomain);
  EXPECT_EQ(bad.message(), QStringLiteral("请输入完整域名，例如 www.example.com"));
}

// An edit touches just the rule it names. Normalising or dropping the others on the way would lose
// what the user had stored.
TEST(UserRuleBook, RulesItCannotReadSurviveEditsUnchanged) {
  // Stored by an older version: a LAN range and an odd keyword, in raw form.
  const UserRule lan = rule("old-1", "192.168.0.0/16", RuleA::direct, RuleT::ipCidr);
  const UserRule odd = rule("old-2", "  Has Space ", RuleA::proxy, RuleT::domainKeyword);
  const UserRule raw = rule("raw", "  *.Kept.AS.stored ", RuleA::proxy, RuleT::domainSuffix);
  QList<UserRule> rules = {lan, raw, odd};

  rules = book.upsert(rules, RuleA::proxy, QStringLiteral("new.example"), std::nullopt, [] { return QStringLiteral("n"); },
                      RuleT::domainSuffix);
  // Membership compares whole rules, so this fails if the id, the raw value, the action or the
  // type changed.
  EXPECT_TRUE(rules.contains(lan));
  EXPECT_TRUE(rules.contains(odd));
  EXPECT_TRUE(rules.contains(raw));  // readable but not rewritten by an edit of another rule

  rules = book.remove(rules, QStringLiteral("n"));
  EXPECT_EQ(rules.size(), 3);
  // Removal goes by id and takes out each entry that carries it, so both copies of the LAN rule
  // disappear.
  EXPECT_EQ(book.remove({lan, lan, odd}, QStringLiteral("old-1")), QList<UserRule>{odd});
  // The raw suffix is normalised on the way into the config, and the two unreadable rules are left
  // out there while they remain in the stored list.
  EXPECT_EQ(book.sanitizedForConfig(rules),
            (QList<SanitizedUserRule>{{RuleT::domainSuffix, "kept.as.stored", RuleA::proxy}}));
}

// The signature is built from the cleaned and ordered rules, so it stays the same for edits that
// make no difference to the config.
TEST(UserRuleBook, SignatureFollowsWhatReachesTheKernel) {
  const QList<UserRule> rules = {
      rule("1", "a.com", RuleA::proxy, RuleT::domainSuffix),
      rule("2", "443", RuleA::direct, RuleT::dstPort),
      rule("3", "b.com", RuleA::direct, RuleT::domainSuffix),
  };
  const QString sig = book.signature(UserRuleSource::custom, rules);
  // Suffix entries have two fields, and the port entry adds its type as a third. The suffixes come
  // first because of the type order, although the port rule was second in the input.
  EXPECT_EQ(sig, QStringLiteral(R"([["a.com","proxy"],["b.com","direct"],["443","direct","dstPort"]])"));
  // Reordering rules of different type changes nothing; swapping equals does.
  EXPECT_EQ(book.signature(UserRuleSource::custom, {rules[1], rules[0], rules[2]}), sig);
  // Here b.com precedes a.com. Equally specific suffixes keep their input order, so this swap does
  // reach the output.
  EXPECT_NE(book.signature(UserRuleSource::custom, {rules[2], rules[1], rules[0]}), sig);
  // With the system source the custom rules play no part, so the signature equals that of an empty
  // list.
  EXPECT_EQ(book.signature(UserRuleSource::system, rules), QStringLiteral("[]"));
  EXPECT_EQ(book.signature(UserRuleSource::custom, {}), QStringLiteral("[]"));
}

TEST(UserRuleBook, HelpersAndMacProcessNameCut) {
  EXPECT_EQ(DefaultUserRuleBook::ruleValueOf(RuleT::domainSuffix, QStringLiteral("*.A.com")), QStringLiteral("a.com"));
  EXPECT_EQ(DefaultUserRuleBook::dedupKey(RuleT::processName, QStringLiteral("A.exe")), QStringLiteral("processName:a.exe"));
  // The key folds case for process names but takes a domain as it stands, so a domain must be
  // normalised before its key is compared.
  EXPECT_EQ(DefaultUserRuleBook::dedupKey(RuleT::domain, QStringLiteral("A.com")), QStringLiteral("domain:A.com"));
  // One port for 22 plus 1000 for 8000 to 8999, both ends included.
  EXPECT_EQ(DefaultUserRuleBook::portCount(QStringLiteral("22/8000-8999")), 1001);
  EXPECT_TRUE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("172.20.0.0/16")));
  EXPECT_FALSE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("172.0.0.0/8")));
  EXPECT_TRUE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("fd00::/8")));
  EXPECT_EQ(localNetworkRanges().size(), 12);

  // 40 ASCII bytes cut to 31; a cut inside a multi-byte character keeps it whole or drops it.
  EXPECT_EQ(book.truncateMacProcessName(QStringLiteral(" ") + QString(40, u'a') + QStringLiteral(" ")), QString(31, u'a'));
  // Each of these characters takes 3 bytes in UTF-8. Eleven need 33, so the limit of 31 falls
  // inside the last one and 10 remain.
  EXPECT_EQ(book.truncateMacProcessName(QString(11, u'程')), QString(10, u'程'));
  // Ten characters use 30 bytes, which leaves room for "x" but not for "y".
  EXPECT_EQ(book.truncateMacProcessName(QString(10, u'程') + QStringLiteral("xy")), QString(10, u'程') + u'x');
  // A cut that would leave "(" open is not valid: the trimmed input comes back.
  const QString open = QString(30, u'a') + QStringLiteral("(b)");
  // The text is 33 bytes long, and byte 31 is the opening bracket, so the cut would end in "(".
  EXPECT_EQ(book.truncateMacProcessName(open), open);
}
