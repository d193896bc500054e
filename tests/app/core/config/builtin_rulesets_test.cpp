/*
 * Checks the rule lists held in the Qt resources against the rules that refer to them. The helpers
 * read a list by name, attach it to its rule and replay a domain through the rules in order, the
 * first match winning. On top of that the tests measure the address list's coverage, the form and
 * size of the domain lists, the routes of sample domains, and overlaps between proxied and direct
 * lists.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "core/config/default_kernel_config_builder.h"

using vantor::DefaultKernelConfigBuilder;

namespace {

// A missing resource is recorded as a failure and gives an empty list; the test goes on but can no
// longer pass, even if its loops then have nothing to check. Empty lines are skipped.
QStringList rulesetLines(const QString& file) {
  QFile f(QStringLiteral(":/assets/rulesets/") + file);
  if (!f.open(QIODevice::ReadOnly)) {
    ADD_FAILURE() << "no resource " << file.toStdString();
    return {};
  }
  return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The added dot keeps matches on label boundaries: "weixin.qq.com" matches "qq.com", while
// "myqq.com" does not.
bool suffixMatches(const QString& domain, const QString& suffix) {
  return domain == suffix || domain.endsWith(u'.' + suffix);
}

// The built-in rules of the document, with each domain set read from its file.
struct Rule {
  QString kind;  // "GEOSITE", "DOMAIN-SUFFIX", "GEOIP", "MATCH"
  // For a MATCH line this is the target rather than a set name: "MATCH,proxy" gives "proxy" here
  // and in `action`.
  QString tag;
  QString action;
  // Left empty for kinds other than GEOSITE and DOMAIN-SUFFIX, so `route` passes over address and
  // MATCH rules without a special case.
  QStringList entries;
};

QList<Rule> builtInRules() {
  QList<Rule> rules;
  for (const QString& line : DefaultKernelConfigBuilder::builtInRules()) {
    const QStringList parts = line.split(u',');
    // value() gives an empty string for a part that does not exist, so a two-part line such as
    // "MATCH,proxy" is read without an index error; its action is then filled in from the second
    // part.
    Rule rule{parts[0], parts.value(1), parts.value(2), {}};
    if (rule.kind == QStringLiteral("MATCH")) rule.action = parts.value(1);
    if (rule.kind == QStringLiteral("GEOSITE")) rule.entries = rulesetLines(QStringLiteral("geosite-") + rule.tag + ".txt");
    if (rule.kind == QStringLiteral("DOMAIN-SUFFIX")) rule.entries = {rule.tag};
    rules << rule;
  }
  return rules;
}

// The first domain rule that takes `domain`: its action and set, "" when only MATCH does.
std::pair<QString, QString> route(const QList<Rule>& rules, const QString& domain) {
  // List order decides: an earlier rule hides every later one that also covers the domain, so
  // moving a rule can change the answer.
  for (const Rule& rule : rules) {
    for (const QString& entry : rule.entries) {
      if (suffixMatches(domain, entry)) return {rule.action, rule.tag};
    }
  }
  return {};
}

}  // namespace

TEST(BuiltInRulesets, MainlandAddressListHoldsTheMainlandAndNothingElse) {
  const QStringList ranges = rulesetLines(QStringLiteral("geoip-r1-cn.txt"));
  QList<QPair<QHostAddress, int>> subnets;
  double v4Share = 0;
  int v6 = 0;
  for (const QString& range : ranges) {
    // parseSubnet returns a null address for text it cannot read. The assertion stops there,
    // before a meaningless prefix length could enter the sum.
    const auto subnet = QHostAddress::parseSubnet(range);
    ASSERT_FALSE(subnet.first.isNull()) << range.toStdString();
    subnets << subnet;
    if (subnet.first.protocol() == QAbstractSocket::IPv4Protocol) {
      // A prefix of n bits covers 2^-n of the IPv4 space, so a /8 adds 1/256 (about 0.0039) and a
      // /24 adds 2^-24. Overlapping ranges would be counted twice.
      v4Share += std::ldexp(1.0, -subnet.second);
    } else {
      ++v6;
    }
  }
  // The mainland holds about a twelfth of the IPv4 space.
  EXPECT_GT(v4Share, 0.06);
  // The bounds 0.06 and 0.11 lie on either side of a twelfth, about 0.083, which leaves the list
  // room to change while catching one cut short or far too wide.
  EXPECT_LT(v4Share, 0.11);
  EXPECT_GT(v6, 1000);

  const struct {
    const char* address;
    bool inside;
  } cases[] = {
      {"114.114.114.114", true}, {"223.5.5.5", true},  {"2400:3200::1", true},
      {"8.8.8.8", false},        {"1.1.1.1", false},   {"2001:4860:4860::8888", false},
  };
  for (const auto& c : cases) {
    const QHostAddress address(QString::fromLatin1(c.address));
    // The list mixes both address families; an address is never inside a subnet of the other
    // family, so no filtering is needed first.
    const bool inside = std::any_of(subnets.cbegin(), subnets.cend(),
                                    [&](const auto& s) { return address.isInSubnet(s.first, s.second); });
    EXPECT_EQ(inside, c.inside) << c.address;
  }
}

TEST(BuiltInRulesets, DomainListsAreCleanSuffixListsOfUsefulSize) {
  // Accepts dot-joined labels of lowercase letters, digits and inner hyphens. A single label such
  // as "cn" passes, as does "xn--fiqs8s"; a leading dot, a wildcard, an uppercase letter or a
  // stray carriage return does not.
  static const QRegularExpression suffix(QStringLiteral("^(?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\\.)*[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$"));
  const struct {
    const char* file;
    int atLeast;
  } lists[] = {
      {"geosite-r1-cn.txt", 250},   {"geosite-r1-notcn.txt", 100},     {"geosite-r1-intl.txt", 60},
      {"geosite-r1-ai.txt", 30},    {"geosite-r1-vendorcn.txt", 20},   {"geosite-r1-appledirect.txt", 10},
      {"geosite-r1-appleproxy.txt", 5},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(list.file);
    const QStringList entries = rulesetLines(QString::fromLatin1(list.file));
    // A lower bound only, so lists may grow freely while a truncated or empty one is caught.
    EXPECT_GE(entries.size(), list.atLeast);
    for (const QString& entry : entries) {
      EXPECT_TRUE(suffix.match(entry).hasMatch()) << entry.toStdString();
      // An entry inside another of the same list is dead weight.
      for (const QString& other : entries) {
        // An entry is told from itself by address, which works because both loops walk the same
        // const list. A duplicate at another position is therefore still compared, and reported,
        // since equal domains match.
        if (&other == &entry) continue;
        EXPECT_FALSE(suffixMatches(entry, other)) << entry.toStdString() << " in " << other.toStdString();
      }
    }
  }
}

TEST(BuiltInRulesets, DomainsRouteAsTheirListsPromise) {
  const QList<Rule> rules = builtInRules();
  const struct {
    const char* domain;
    const char* action;
    const char* set;
  } cases[] = {
      {"www.baidu.com", "DIRECT", "r1-cn"},
      {"weixin.qq.com", "DIRECT", "r1-cn"},
      {"img.alicdn.com", "DIRECT", "r1-cn"},
      {"p3-sign.douyinpic.com", "DIRECT", "r1-cn"},
      {"upos-sz-mirrorcos.bilivideo.com", "DIRECT", "r1-cn"},
      {"www.gov.cn", "DIRECT", "r1-cn"},
      {"news.xn--fiqs8s", "DIRECT", "r1-cn"},
      {"api.xiaomi.com", "DIRECT", "r1-vendorcn"},
      {"consumer.huawei.com", "DIRECT", "r1-vendorcn"},
      {"apps.apple.com", "DIRECT", "r1-appledirect"},
      {"is1-ssl.mzstatic.com", "DIRECT", "r1-appledirect"},
      {"tv.apple.com", "proxy", "r1-appleproxy"},
      {"chatgpt.com", "proxy", "r1-ai"},
      {"api.anthropic.com", "proxy", "r1-ai"},
      {"gemini.google.com", "proxy", "r1-ai"},
      {"www.google.com", "proxy", "r1-intl"},
      {"rr1---sn-a5mekn7z.googlevideo.com", "proxy", "r1-intl"},
      {"web.telegram.org", "proxy", "r1-intl"},
      {"www.nytimes.com", "proxy", "r1-notcn"},
      {"stackoverflow.com", "proxy", "r1-notcn"},
      {"unlisted.example", "", ""},
  };
  for (const auto& c : cases) {
    // The set is checked as well as the action, so a domain proxied through the wrong list fails
    // too. "unlisted.example" meets no entry and yields the default pair of two empty strings.
    const auto [action, set] = route(rules, QString::fromLatin1(c.domain));
    EXPECT_EQ(action.toStdString(), c.action) << c.domain;
    EXPECT_EQ(set.toStdString(), c.set) << c.domain;
  }
}

TEST(BuiltInRulesets, NoProxyListTakesADirectListsDomainOrTheOtherWayRound) {
  // Apple's services abroad are meant to win over its mainland delivery domains.
  const QSet<QPair<QString, QString>> intended = {{QStringLiteral("r1-appleproxy"), QStringLiteral("r1-appledirect")}};
  const QList<Rule> rules = builtInRules();
  for (const Rule& a : rules) {
    for (const Rule& b : rules) {
      if (a.kind != QStringLiteral("GEOSITE") || b.kind != QStringLiteral("GEOSITE")) continue;
      // Leaves only pairs of a proxied list and a direct one. Two lists with the same action may
      // overlap, since the traffic ends up the same whichever comes first.
      if (a.action != QStringLiteral("proxy") || b.action != QStringLiteral("DIRECT")) continue;
      if (intended.contains({a.tag, b.tag})) continue;
      for (const QString& p : a.entries) {
        for (const QString& d : b.entries) {
          // Both directions matter: with "a.example" in one list and "x.a.example" in the other,
          // the route of the narrower domain would depend on which rule comes first.
          EXPECT_FALSE(suffixMatches(p, d) || suffixMatches(d, p))
              << a.tag.toStdString() << ":" << p.toStdString() << " against " << b.tag.toStdString() << ":"
              << d.toStdString();
        }
      }
    }
  }
}
