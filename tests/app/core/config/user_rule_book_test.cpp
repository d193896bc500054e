#include <gtest/gtest.h>

#include <optional>

#include "config_test_printers.h"
#include "core/config/default_user_rule_book.h"
#include "core/model/vantor_failure.h"
#include "support/failure_of.h"

using namespace vantor;

namespace {

using T = UserRuleType;
using A = UserRuleAction;
using vantor::test::failureOf;

const DefaultUserRuleBook book;

UserRule rule(QString id, QString value, A action, T type) { return {std::move(id), std::move(value), action, type}; }

QStringList ids(const QList<UserRule>& rules) {
  QStringList out;
  for (const auto& r : rules) out << r.id;
  return out;
}

struct NormCase {
  T type;
  QString text;
  std::optional<QString> expected;
};

}  // namespace

TEST(UserRuleBook, NormalisesEachTypeOrRefusesIt) {
  const NormCase cases[] = {
      // suffixes keep "*.", lose spaces and capitals
      {T::domainSuffix, QStringLiteral("  *.Example.COM \n"), QStringLiteral("*.example.com")},
      {T::domainSuffix, QStringLiteral("example.com"), QStringLiteral("example.com")},
      {T::domainSuffix, QStringLiteral("localhost"), std::nullopt},  // one label
      {T::domainSuffix, QStringLiteral("-bad.com"), std::nullopt},
      {T::domainSuffix, QStringLiteral("bücher.de"), std::nullopt},
      {T::domainSuffix, QStringLiteral("\u3000"), std::nullopt},
      {T::domain, QStringLiteral("WWW.Example.com"), QStringLiteral("www.example.com")},
      {T::domain, QStringLiteral("*.example.com"), std::nullopt},
      {T::domainKeyword, QStringLiteral("lan"), QStringLiteral("lan")},
      {T::domainKeyword, QStringLiteral("Goo_gle-1.x"), QStringLiteral("goo_gle-1.x")},
      {T::domainKeyword, QStringLiteral("..."), std::nullopt},
      {T::domainKeyword, QStringLiteral("a b"), std::nullopt},
      {T::domainKeyword, QString(254, u'a'), std::nullopt},
      // address ranges
      {T::ipCidr, QStringLiteral("192.168.1.7/24"), std::nullopt},
      {T::ipCidr, QStringLiteral("198.51.100.7"), QStringLiteral("198.51.100.7/32")},
      {T::ipCidr, QStringLiteral("203.0.113.9/24"), QStringLiteral("203.0.113.0/24")},
      {T::ipCidr, QStringLiteral("10.0.0.0/7"), QStringLiteral("10.0.0.0/7")},
      {T::ipCidr, QStringLiteral("0.0.0.0/0"), QStringLiteral("0.0.0.0/0")},
      {T::ipCidr, QStringLiteral("2001:DB8:0:0:1:0:0:1/64"), QStringLiteral("2001:db8::/64")},
      {T::ipCidr, QStringLiteral("2001:db8:0:1:0:0:2:3"), QStringLiteral("2001:db8:0:1::2:3/128")},
      {T::ipCidr, QStringLiteral("2001:0:0:1:0:0:2:3"), QStringLiteral("2001::1:0:0:2:3/128")},  // first run on a tie
      {T::ipCidr, QStringLiteral("2001:db8:1:2:3:4:5::"), QStringLiteral("2001:db8:1:2:3:4:5:0/128")},
      {T::ipCidr, QStringLiteral("::ffff:198.51.100.1"), QStringLiteral("::ffff:c633:6401/128")},
      {T::ipCidr, QStringLiteral(" 2001:db8:: / 32 "), QStringLiteral("2001:db8::/32")},
      {T::ipCidr, QStringLiteral("1.2.3.4/33"), std::nullopt},
      {T::ipCidr, QStringLiteral("1.2.3.4/"), std::nullopt},
      {T::ipCidr, QStringLiteral("1.2.3.4/0024"), std::nullopt},
      {T::ipCidr, QStringLiteral("fe80::1%2"), std::nullopt},
      {T::ipCidr, QStringLiteral("fe80::/10"), std::nullopt},  // LAN
      {T::ipCidr, QStringLiteral("010.1.1.1"), std::nullopt},
      {T::ipCidr, QStringLiteral("1:2:3:4:5:6:7:8::"), std::nullopt},
      {T::ipCidr, QStringLiteral("1::2::3"), std::nullopt},
      {T::ipCidr, QStringLiteral("12345::"), std::nullopt},
      {T::ipCidr, QStringLiteral("example.com"), std::nullopt},
      // ports
      {T::dstPort, QStringLiteral("８０８０～８０９０、443, 444"), QStringLiteral("443-444/8080-8090")},
      {T::dstPort, QStringLiteral("9000 — 8000 / 22"), QStringLiteral("22/8000-9000")},
      {T::dstPort, QStringLiteral("443/443-445/446"), QStringLiteral("443-446")},
      {T::dstPort, QStringLiteral("0"), std::nullopt},
      {T::dstPort, QStringLiteral("70000"), std::nullopt},
      {T::dstPort, QStringLiteral("1/2/3/4/5/6/7/8/9/10/11/12/13/14/15/16/17"), std::nullopt},
      {T::dstPort, QStringLiteral("1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31"),
       QStringLiteral("1/3/5/7/9/11/13/15/17/19/21/23/25/27/29/31")},
      {T::dstPort, QStringLiteral("-5"), std::nullopt},
      // process names keep their case
      {T::processName, QStringLiteral(" My App (x64).exe "), QStringLiteral("My App (x64).exe")},
      {T::processName, QStringLiteral("tool"), QStringLiteral("tool")},
      {T::processName, QStringLiteral("a,b.exe"), std::nullopt},
      {T::processName, QStringLiteral("bin/a"), std::nullopt},
      {T::processName, QStringLiteral("a\tb"), std::nullopt},
      {T::processName, QStringLiteral("a\u3000b"), std::nullopt},
      {T::processName, QStringLiteral("a)b(c"), std::nullopt},
      {T::processName, QStringLiteral("a(b"), std::nullopt},
  };
  for (const NormCase& c : cases) {
    SCOPED_TRACE(enumName(c.type).toStdString() + " " + c.text.toStdString());
    EXPECT_EQ(book.tryNormalizeAs(c.type, c.text), c.expected);
    EXPECT_EQ(book.problemWith(c.type, c.text).has_value(), !c.expected.has_value());
  }
}

TEST(UserRuleBook, ProblemTextsNameWhatIsWrong) {
  EXPECT_EQ(book.problemWith(T::ipCidr, QStringLiteral("192.168.1.7/24")),
            QStringLiteral("局域网地址一律直连，这条规则不会生效"));
  for (const char* wild : {"*.example.com", ".example.com", "+.example.com"}) {
    EXPECT_EQ(book.problemWith(T::domain, QString::fromUtf8(wild)),
              QStringLiteral("「精确域名」只管这一个域名，不能以 *. 或 . 开头；要连子域名一起管，请选「域名及子域名」"));
  }
  EXPECT_EQ(book.problemWith(T::domainSuffix, QStringLiteral("x")),
            QStringLiteral("请输入网站域名，例如 example.com 或 *.example.com"));
  EXPECT_EQ(book.problemWith(T::domain, QStringLiteral("x")), QStringLiteral("请输入完整域名，例如 www.example.com"));
  EXPECT_EQ(book.problemWith(T::domainKeyword, QStringLiteral("..")),
            QStringLiteral("请输入关键词，只能用英文字母、数字、点和连字符"));
  EXPECT_EQ(book.problemWith(T::ipCidr, QStringLiteral("1.2.3.4/33")),
            QStringLiteral("请输入 IP 段，例如 203.0.113.0/24 或 2001:db8::/32"));
  EXPECT_EQ(book.problemWith(T::dstPort, QStringLiteral("0")),
            QStringLiteral("请输入 1–65535 之间的端口，例如 443 或 8000-9000，多个用 / 隔开"));
  EXPECT_EQ(book.problemWith(T::processName, QStringLiteral("a/b")),
            QStringLiteral("请输入程序名，例如 chrome.exe，不要带路径或逗号，括号要成对"));

  const VantorFailure f =
      failureOf<VantorFailure>([] { book.normalizeAs(T::ipCidr, QStringLiteral("10.1.2.3")); }).value();
  EXPECT_EQ(f.code(), FailureCode::invalidRuleDomain);
  EXPECT_EQ(f.message(), QStringLiteral("局域网地址一律直连，这条规则不会生效"));

  EXPECT_EQ(book.normalizeAs(T::domainSuffix, QStringLiteral("*.A.com")),
            (NormalizedRuleDomain{QStringLiteral("*.a.com"), QStringLiteral("a.com")}));
}

TEST(UserRuleBook, EditorProblemSpotsProgramNames) {
  EXPECT_EQ(book.editorProblem(T::domain, QStringLiteral("chrome.exe"), true),
            QStringLiteral("这是程序名，请把规则类型改成「程序名」"));
  EXPECT_EQ(book.editorProblem(T::domainKeyword, QStringLiteral("qq.EXE"), false),
            QStringLiteral("这是电脑程序的名字，不是网站；这台设备不能按程序分流"));
  EXPECT_EQ(book.editorProblem(T::processName, QStringLiteral("chrome.exe"), true), std::nullopt);
  EXPECT_EQ(book.editorProblem(T::domainSuffix, QStringLiteral("example.com"), true), std::nullopt);
}

TEST(UserRuleBook, OrdersByTypeThenSpecificityThenPosition) {
  const QList<UserRule> rules = {
      rule("suffix-short", "a.com", A::proxy, T::domainSuffix),
      rule("port-range", "1000-1999", A::proxy, T::dstPort),
      rule("cidr-8", "11.0.0.0/8", A::proxy, T::ipCidr),
      rule("suffix-long", "*.longer.example.com", A::proxy, T::domainSuffix),
      rule("unreadable", "x", A::proxy, T::domainSuffix),
      rule("exact", "www.a.com", A::direct, T::domain),
      rule("cidr-24", "203.0.113.0/24", A::proxy, T::ipCidr),
      rule("port-one", "443", A::proxy, T::dstPort),
      rule("proc", "b.exe", A::proxy, T::processName),
      rule("kw", "tube", A::proxy, T::domainKeyword),
      rule("suffix-same-1", "b.com", A::proxy, T::domainSuffix),
      rule("suffix-same-2", "c.com", A::proxy, T::domainSuffix),
  };
  EXPECT_EQ(ids(book.ordered(rules)),
            (QStringList{"exact", "suffix-long", "suffix-short", "suffix-same-1", "suffix-same-2", "unreadable", "kw",
                         "cidr-24", "cidr-8", "port-one", "port-range", "proc"}));
}

TEST(UserRuleBook, SanitiseDropsDuplicatesAndUnreadableRulesKeepingTheFirst) {
  const QList<UserRule> rules = {
      rule("1", "*.Example.com", A::proxy, T::domainSuffix),
      rule("2", "example.com", A::direct, T::domainSuffix),  // same suffix without "*."
      rule("3", "example.com", A::reject, T::domain),          // another type: no clash
      rule("4", "Foo.exe", A::proxy, T::processName),
      rule("5", "foo.EXE", A::direct, T::processName),  // letter case only
      rule("6", "10.0.0.0/8", A::proxy, T::ipCidr),     // stored before LAN ranges were refused
  };
  const QList<UserRule> clean = book.sanitize(rules);
  EXPECT_EQ(clean, (QList<UserRule>{rule("3", "example.com", A::reject, T::domain),
                                    rule("1", "*.example.com", A::proxy, T::domainSuffix),
                                    rule("4", "Foo.exe", A::proxy, T::processName)}));
  EXPECT_EQ(book.sanitizedForConfig(rules),
            (QList<SanitizedUserRule>{{T::domain, "example.com", A::reject},
                                      {T::domainSuffix, "example.com", A::proxy},
                                      {T::processName, "Foo.exe", A::proxy}}));
  EXPECT_EQ(SanitizedUserRule({T::dstPort, "443", A::direct}).toString(),
            QStringLiteral("SanitizedUserRule(dstPort:443, direct)"));
  EXPECT_FALSE(book.isReadable(rules[5]));
  EXPECT_FALSE(isReadableUserRule(rules[5]));
  EXPECT_TRUE(isReadableUserRule(rules[0]));
}

TEST(UserRuleBook, UpsertAddsReplacesAndRefusesDuplicates) {
  int issued = 0;
  const auto newId = [&issued] { return QStringLiteral("rule-%1").arg(++issued); };
  QList<UserRule> rules = book.upsert({}, A::proxy, QStringLiteral("  *.Example.COM "), std::nullopt, newId,
                                      T::domainSuffix);
  EXPECT_EQ(rules, (QList<UserRule>{rule("rule-1", "*.example.com", A::proxy, T::domainSuffix)}));

  // The same name without "*." is a duplicate; an exact-domain rule is not.
  VantorFailure dup =
      failureOf<VantorFailure>([&] {
        book.upsert(rules, A::direct, QStringLiteral("example.com"), std::nullopt, newId, T::domainSuffix);
      }).value();
  EXPECT_EQ(dup.code(), FailureCode::duplicateRule);
  EXPECT_EQ(dup.message(), QStringLiteral("这个网站已经有一条规则"));
  rules = book.upsert(rules, A::direct, QStringLiteral("example.com"), std::nullopt, newId, T::domain);
  ASSERT_EQ(rules.size(), 2);
  EXPECT_EQ(rules[0].type, T::domain);  // exact domains first

  rules = book.upsert(rules, A::reject, QStringLiteral("443"), std::nullopt, newId, T::dstPort);
  dup = failureOf<VantorFailure>([&] {
          book.upsert(rules, A::proxy, QStringLiteral("４４３"), std::nullopt, newId, T::dstPort);
        }).value();
  EXPECT_EQ(dup.message(), QStringLiteral("已经有一条相同的规则"));

  // Editing a rule to its own value is no duplicate; the id keeps its place.
  const QString suffixId = rules[1].id;
  rules = book.upsert(rules, A::reject, QStringLiteral("EXAMPLE.com"), suffixId, newId, T::domainSuffix);
  EXPECT_EQ(rules[1], rule(suffixId, "example.com", A::reject, T::domainSuffix));

  const VantorFailure gone =
      failureOf<VantorFailure>([&] {
        book.upsert(rules, A::proxy, QStringLiteral("x.org"), QStringLiteral("nope"), newId, T::domain);
      }).value();
  EXPECT_EQ(gone.code(), FailureCode::ruleRemoved);
  EXPECT_EQ(gone.message(), QStringLiteral("这条规则已被移除"));

  const VantorFailure bad = failureOf<VantorFailure>([&] {
                              book.upsert(rules, A::proxy, QStringLiteral("nope"), std::nullopt, newId, T::domain);
                            }).value();
  EXPECT_EQ(bad.code(), FailureCode::invalidRuleDomain);
  EXPECT_EQ(bad.message(), QStringLiteral("请输入完整域名，例如 www.example.com"));
}

TEST(UserRuleBook, RulesItCannotReadSurviveEditsUnchanged) {
  // Stored by an older version: a LAN range and an odd keyword, in raw form.
  const UserRule lan = rule("old-1", "192.168.0.0/16", A::direct, T::ipCidr);
  const UserRule odd = rule("old-2", "  Has Space ", A::proxy, T::domainKeyword);
  const UserRule raw = rule("raw", "  *.Kept.AS.stored ", A::proxy, T::domainSuffix);
  QList<UserRule> rules = {lan, raw, odd};

  rules = book.upsert(rules, A::proxy, QStringLiteral("new.example"), std::nullopt, [] { return QStringLiteral("n"); },
                      T::domainSuffix);
  EXPECT_TRUE(rules.contains(lan));
  EXPECT_TRUE(rules.contains(odd));
  EXPECT_TRUE(rules.contains(raw));  // readable but not rewritten by an edit of another rule

  rules = book.remove(rules, QStringLiteral("n"));
  EXPECT_EQ(rules.size(), 3);
  EXPECT_EQ(book.remove({lan, lan, odd}, QStringLiteral("old-1")), QList<UserRule>{odd});
  EXPECT_EQ(book.sanitizedForConfig(rules),
            (QList<SanitizedUserRule>{{T::domainSuffix, "kept.as.stored", A::proxy}}));
}

TEST(UserRuleBook, SignatureFollowsWhatReachesTheKernel) {
  const QList<UserRule> rules = {
      rule("1", "a.com", A::proxy, T::domainSuffix),
      rule("2", "443", A::direct, T::dstPort),
      rule("3", "b.com", A::direct, T::domainSuffix),
  };
  const QString sig = book.signature(UserRuleSource::custom, rules);
  EXPECT_EQ(sig, QStringLiteral(R"([["a.com","proxy"],["b.com","direct"],["443","direct","dstPort"]])"));
  // Reordering rules of different type changes nothing; swapping equals does.
  EXPECT_EQ(book.signature(UserRuleSource::custom, {rules[1], rules[0], rules[2]}), sig);
  EXPECT_NE(book.signature(UserRuleSource::custom, {rules[2], rules[1], rules[0]}), sig);
  EXPECT_EQ(book.signature(UserRuleSource::system, rules), QStringLiteral("[]"));
  EXPECT_EQ(book.signature(UserRuleSource::custom, {}), QStringLiteral("[]"));
}

TEST(UserRuleBook, HelpersAndMacProcessNameCut) {
  EXPECT_EQ(DefaultUserRuleBook::ruleValueOf(T::domainSuffix, QStringLiteral("*.A.com")), QStringLiteral("a.com"));
  EXPECT_EQ(DefaultUserRuleBook::dedupKey(T::processName, QStringLiteral("A.exe")), QStringLiteral("processName:a.exe"));
  EXPECT_EQ(DefaultUserRuleBook::dedupKey(T::domain, QStringLiteral("A.com")), QStringLiteral("domain:A.com"));
  EXPECT_EQ(DefaultUserRuleBook::portCount(QStringLiteral("22/8000-8999")), 1001);
  EXPECT_TRUE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("172.20.0.0/16")));
  EXPECT_FALSE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("172.0.0.0/8")));
  EXPECT_TRUE(DefaultUserRuleBook::isLocalNetworkCidr(QStringLiteral("fd00::/8")));
  EXPECT_EQ(localNetworkRanges().size(), 12);

  // 40 ASCII bytes cut to 31; a cut inside a multi-byte character keeps it whole or drops it.
  EXPECT_EQ(book.truncateMacProcessName(QStringLiteral(" ") + QString(40, u'a') + QStringLiteral(" ")), QString(31, u'a'));
  EXPECT_EQ(book.truncateMacProcessName(QString(11, u'程')), QString(10, u'程'));
  EXPECT_EQ(book.truncateMacProcessName(QString(10, u'程') + QStringLiteral("xy")), QString(10, u'程') + u'x');
  // A cut that would leave "(" open is not valid: the trimmed input comes back.
  const QString open = QString(30, u'a') + QStringLiteral("(b)");
  EXPECT_EQ(book.truncateMacProcessName(open), open);
}
