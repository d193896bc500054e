/*
 * Pins how raw node names and outbound JSON become the values a node list needs. A name is first
 * split at a colon and checked against informational keys, then its value is read as a byte size,
 * an expiry or a number of reset days, and parse collects the first readable one of each kind. The
 * remaining tests cover unique tags, and the catalog that parses a JSON array, tags its node
 * elements and counts them. The tests share no state and can run in any order; most walk a table
 * of cases and trace the current input, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "core/model/informational_name_rule.h"
#include "core/model/kernel_config_exception.h"
#include "core/model/node_tagger.h"
#include "core/model/node_text_info_parser.h"
#include "core/model/outbound_catalog.h"
#include "support/deep_json.h"
#include "support/failure_of.h"

using namespace vantor;
using vantor::test::failureOf;

namespace {

// The largest byte count a size may have, 2^63 - 1. A double cannot hold it, so the size cases
// that use it or its successor also show that the parser must not go through floating point.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Wraps a calendar date in the common expiry type, so that one case table can hold dates,
// long-term values and std::nullopt side by side.
NodeTextExpire date(int y, int m, int d) { return NodeTextExpireDate{y, m, d}; }

}  // namespace

// Key and value are both trimmed, and a name yields a pair only if neither side is empty. Only the
// first colon splits: "a：b：c" gives "a" and "b：c". Besides the ASCII colon, the full-width, small
// and vertical presentation forms count as colons.
TEST(InformationalNameRule, SplitAtTheFirstColonCluster) {
  struct Case {
    QString name;
    std::optional<std::pair<QString, QString>> expected;
  };
  const Case cases[] = {
      {QStringLiteral("到期时间：2025-01-31"), std::pair{QStringLiteral("到期时间"), QStringLiteral("2025-01-31")}},
      {QStringLiteral(" 剩余流量 : 12 GB \n"), std::pair{QStringLiteral("剩余流量"), QStringLiteral("12 GB")}},
      {QStringLiteral("a：b：c"), std::pair{QStringLiteral("a"), QStringLiteral("b：c")}},
      {QStringLiteral("k\uFE55v"), std::pair{QStringLiteral("k"), QStringLiteral("v")}},
      {QStringLiteral("k\uFE13v"), std::pair{QStringLiteral("k"), QStringLiteral("v")}},
      {QStringLiteral("ends in colon："), std::nullopt},
      {QStringLiteral("：starts with colon"), std::nullopt},
      {QStringLiteral("香港 01"), std::nullopt},
      {QStringLiteral("  \u3000"), std::nullopt},
      // A colon carrying a combining mark is another cluster, not a colon.
      {QStringLiteral("a:\u0301b"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(InformationalNameRule::split(c.name), c.expected);
  }
}

// A match needs both a successful split and a known keyword in the key. "香港 IPLC: 1x" splits well
// but its key holds no keyword, while a keyword with no value after it fails at the split.
TEST(InformationalNameRule, MatchesKeywordKeysUpTo24Graphemes) {
  EXPECT_TRUE(InformationalNameRule::matches(QStringLiteral("剩余流量：100 GB")));
  EXPECT_TRUE(InformationalNameRule::matches(QStringLiteral("Remaining Traffic: 1 TB")));
  EXPECT_TRUE(InformationalNameRule::matches(QStringLiteral("Official Site: example.com")));
  EXPECT_FALSE(InformationalNameRule::matches(QStringLiteral("香港 IPLC: 1x")));
  EXPECT_FALSE(InformationalNameRule::matches(QStringLiteral("剩余流量")));  // no value

  // Four keyword characters plus twenty x make exactly 24 clusters, the longest key still
  // accepted; the extra x two lines on makes 25 and is refused.
  const QString key24 = QStringLiteral("剩余流量") + QString(20, u'x');
  EXPECT_TRUE(InformationalNameRule::matches(key24 + QStringLiteral("：1 GB")));
  EXPECT_FALSE(InformationalNameRule::matches(key24 + QStringLiteral("x：1 GB")));
  // A flag is one cluster although it is four code units.
  const QString flag = QStringLiteral("\U0001F1ED\U0001F1F0");
  // 4 + 19 + 1 gives 24 clusters but 27 UTF-16 code units, so a limit measured with
  // QString::size() would wrongly refuse this key.
  EXPECT_TRUE(InformationalNameRule::matches(QStringLiteral("剩余流量") + QString(19, u'x') + flag + QStringLiteral(":1 GB")));
}

// Units are powers of 1024 whether written G, GB or MiB, in either case: 1,234.5 GB is 1234.5 *
// 1073741824 = 1325534281728. Text that is not a size gives std::nullopt, and so does a size too
// large for qint64, which is neither wrapped nor clamped.
TEST(NodeTextInfoParser, ParseSize) {
  struct Case {
    QString text;
    std::optional<qint64> expected;
  };
  // Zero needs no unit, but another bare number is refused. A negative size with a unit becomes 0.
  // Commas must group three digits, so "1,23 GB" fails. 8191 PB is 8191 * 2^50 and fits, while
  // 8192 PB is exactly 2^63 and does not. The rows with 300 decimals show that a long fraction is
  // still rounded properly: 1.999… B gives 2, and a vanishing fraction of a PB gives 0.
  const Case cases[] = {
      {QStringLiteral("1,234.5 GB"), 1325534281728},
      {QStringLiteral("800 MiB"), 838860800},
      {QStringLiteral("800mib"), 838860800},
      {QStringLiteral("2G"), 2147483648},
      {QStringLiteral("1 kb"), 1024},
      {QStringLiteral("12 B"), 12},
      {QStringLiteral("1.5 B"), 2},  // half rounds up
      {QStringLiteral("1.4 B"), 1},
      {QStringLiteral("0.0009765625 KB"), 1},
      {QStringLiteral("+3 KB"), 3072},
      {QStringLiteral("\u00A01 PB\u3000"), 1125899906842624},
      {QStringLiteral("0"), 0},
      {QStringLiteral("0.00"), 0},
      {QStringLiteral("-0"), 0},
      {QStringLiteral("100"), std::nullopt},  // a bare number is not a size
      {QStringLiteral("-5 GB"), 0},
      {QStringLiteral("-5"), std::nullopt},
      {QStringLiteral("1,23 GB"), std::nullopt},
      {QStringLiteral("1.2.3 GB"), std::nullopt},
      {QStringLiteral("12 GBs"), std::nullopt},
      {QStringLiteral("12 XB"), std::nullopt},
      {QStringLiteral("GB"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("１２ GB"), std::nullopt},  // full-width digits are not digits
      {QStringLiteral("8191 PB"), 9222246136947933184},
      {QStringLiteral("8192 PB"), std::nullopt},  // beyond 2^63 - 1
      {QStringLiteral("9223372036854775807 B"), kMax},
      {QStringLiteral("9223372036854775808 B"), std::nullopt},
      {QStringLiteral("99999999999999999999999999999999 TB"), std::nullopt},
      {QStringLiteral("0000000000000000000000000001.5 KB"), 1536},
      {QStringLiteral("0.") + QString(300, u'0') + QStringLiteral("1 PB"), 0},
      {QStringLiteral("1.") + QString(300, u'9') + QStringLiteral(" B"), 2},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters because some inputs carry 300 decimals and would swamp the failure
    // message.
    SCOPED_TRACE(c.text.left(60).toStdString());
    EXPECT_EQ(NodeTextInfoParser::parseSize(c.text), c.expected);
  }
}

// The date must exist in the calendar, so 29 February passes for 2024 and fails for 2025. Years
// 2000 and 2100 are refused, as is a two-digit year. A time after the date is checked for form but
// dropped from the result: "23:59" is accepted, a lone "25" spoils the whole text. Long-term words
// ignore case and outer space but must be the entire text, hence "永久哦" fails.
TEST(NodeTextInfoParser, ParseExpire) {
  struct Case {
    QString text;
    std::optional<NodeTextExpire> expected;
  };
  const Case cases[] = {
      {QStringLiteral("2025年1月31日"), date(2025, 1, 31)},
      {QStringLiteral("2025-01-31"), date(2025, 1, 31)},
      {QStringLiteral("2025/1/31 23:59"), date(2025, 1, 31)},
      {QStringLiteral("2025.12.01T08:00:00"), date(2025, 12, 1)},
      {QStringLiteral(" 2024 - 2 - 29 "), date(2024, 2, 29)},
      {QStringLiteral("2025-02-29"), std::nullopt},
      {QStringLiteral("2025-02-30"), std::nullopt},
      {QStringLiteral("2025-13-01"), std::nullopt},
      {QStringLiteral("2025-00-10"), std::nullopt},
      {QStringLiteral("2025-01-00"), std::nullopt},
      {QStringLiteral("2100-01-01"), std::nullopt},
      {QStringLiteral("2000-01-01"), std::nullopt},
      {QStringLiteral("2025-01-31 25"), std::nullopt},
      {QStringLiteral("25-01-31"), std::nullopt},
      {QStringLiteral("永久"), NodeTextExpireLongTerm{}},
      {QStringLiteral("  NEVER \n"), NodeTextExpireLongTerm{}},
      {QStringLiteral("Lifetime"), NodeTextExpireLongTerm{}},
      {QStringLiteral("永久哦"), std::nullopt},
      {QString(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(NodeTextInfoParser::parseExpire(c.text), c.expected);
  }
  // Month and day are padded to two digits in the text form, whatever form the input had.
  EXPECT_EQ(toString(date(2025, 1, 5)), QStringLiteral("NodeTextExpireDate(2025-01-05)"));
  EXPECT_EQ(toString(NodeTextExpireLongTerm{}), QStringLiteral("NodeTextExpireLongTerm()"));
}

// Unlike a size, a day count may be a bare number. The unit must end the text, so "12天后" is
// refused, and so is the five-digit number.
TEST(NodeTextInfoParser, ParseResetDays) {
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("12 天")), 12);
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("3 Days")), 3);
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("7d")), 7);
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("0")), 0);
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("12天后")), std::nullopt);
  EXPECT_EQ(NodeTextInfoParser::parseResetDays(QStringLiteral("12345")), std::nullopt);
}

TEST(NodeTextInfoParser, ParseTakesTheFirstReadableValueOfEachKind) {
  // Order matters in this list, because a field is filled once and then kept. An unreadable value
  // does not claim its field: "abc" leaves room for 1.5 GB, and the impossible date 2025-02-30
  // leaves room for the long-term value after it. The plain node name and the link contribute
  // nothing.
  const auto info = NodeTextInfoParser::parse({
      QStringLiteral("香港 01"),
      QStringLiteral("距离下次重置剩余：12天后"),  // unreadable: a later reset name may fill it
      QStringLiteral("剩余流量：abc"),
      QStringLiteral("剩余流量：1.5 GB"),
      QStringLiteral("剩余流量：9 GB"),  // ignored once filled
      QStringLiteral("重置剩余：3 天"),
      QStringLiteral("套餐到期：2025-02-30"),
      QStringLiteral("到期时间：长期有效"),
      QStringLiteral("官网链接：https://example.com"),
  });
  ASSERT_TRUE(info.has_value());
  // 1.5 * 1073741824, from the first readable remaining line; the later 9 GB would have given
  // 9663676416.
  EXPECT_EQ(info->remainingBytes, 1610612736);
  EXPECT_EQ(info->expire, NodeTextExpire(NodeTextExpireLongTerm{}));
  EXPECT_EQ(info->resetDays, 3);
  EXPECT_EQ(info->toString(),
            QStringLiteral("NodeTextInfo(remainingBytes: 1610612736, expire: NodeTextExpireLongTerm(), resetDays: 3)"));

  // A key holding both a reset key and a remaining key counts as reset.
  const auto reset = NodeTextInfoParser::parse({QStringLiteral("剩余流量重置剩余：5")});
  ASSERT_TRUE(reset.has_value());
  EXPECT_EQ(reset->resetDays, 5);
  EXPECT_EQ(reset->remainingBytes, std::nullopt);
  EXPECT_EQ(reset->toString(), QStringLiteral("NodeTextInfo(remainingBytes: null, expire: null, resetDays: 5)"));

  // When no field could be filled the whole result is empty, so callers do not receive an info
  // with three empty fields.
  EXPECT_EQ(NodeTextInfoParser::parse({QStringLiteral("订阅链接：https://x"), QStringLiteral("日本")}), std::nullopt);
  EXPECT_EQ(NodeTextInfoParser::parse({}), std::nullopt);
}

// The result has one tag for each name, in the same order. A name already taken gets the first
// free suffix counting from (2), and a blank name becomes "线路" before the duplicate check, so two
// blanks give "线路" and "线路 (2)".
TEST(NodeTagger, AssignsUniqueTags) {
  struct Case {
    QStringList names;
    // Tags that count as taken before the first name is looked at. With "a" and "a (2)" reserved,
    // two names "a" become "a (3)" and "a (4)".
    QSet<QString> reserving;
    QStringList expected;
  };
  // "proxy" and "GLOBAL" are taken even with nothing reserved, by exact case, so "Proxy" passes
  // unchanged. Generated and given names share one pool: after "X" and a literal "X (2)", the next
  // "X" must move on to (3). Outer spaces are trimmed, but a trailing line break is not, which is
  // why "A\n" stays a tag of its own.
  const Case cases[] = {
      {{QStringLiteral("香港"), QStringLiteral("香港"), QString()},
       {},
       {QStringLiteral("香港"), QStringLiteral("香港 (2)"), QStringLiteral("线路")}},
      {{QStringLiteral("proxy")}, {}, {QStringLiteral("proxy (2)")}},
      {{QStringLiteral("Proxy")}, {}, {QStringLiteral("Proxy")}},
      {{QStringLiteral("X"), QStringLiteral("X (2)"), QStringLiteral("X")},
       {},
       {QStringLiteral("X"), QStringLiteral("X (2)"), QStringLiteral("X (3)")}},
      {{QStringLiteral(" A "), QStringLiteral("A"), QStringLiteral("A\n")},
       {},
       {QStringLiteral("A"), QStringLiteral("A (2)"), QStringLiteral("A\n")}},
      {{QStringLiteral("\u3000"), QString()}, {}, {QStringLiteral("线路"), QStringLiteral("线路 (2)")}},
      {{QStringLiteral("a"), QStringLiteral("a")},
       {QStringLiteral("a"), QStringLiteral("a (2)")},
       {QStringLiteral("a (3)"), QStringLiteral("a (4)")}},
      {{QStringLiteral("GLOBAL"), QStringLiteral("GLOBAL")}, {}, {QStringLiteral("GLOBAL (2)"), QStringLiteral("GLOBAL (3)")}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.join(u'|').toStdString());
    EXPECT_EQ(NodeTagger::assignTags(c.names, c.reserving), c.expected);
  }
}

// Each failure has the same code, so only the message tells the reasons apart: unreadable JSON, a
// top level that is not an array, an element that is not an object, and nesting beyond 512 levels.
// Empty text counts as unreadable JSON, not as an empty array.
TEST(OutboundCatalog, ParseArrayRejectsWithItsReasons) {
  struct Case {
    std::string text;
    QString message;
  };
  const Case cases[] = {
      {"[{\"a\":1", QStringLiteral("线路数据格式不对：JSON 解析失败：未能读取数据，因为它的格式不正确。")},
      {"", QStringLiteral("线路数据格式不对：JSON 解析失败：未能读取数据，因为它的格式不正确。")},
      {"{\"outbounds\":[]}", QStringLiteral("线路数据格式不对：顶层不是数组")},
      {"\"x\"", QStringLiteral("线路数据格式不对：顶层不是数组")},
      {"[{}, 1]", QStringLiteral("线路数据格式不对：数组元素不都是 JSON 对象")},
      {"[[]]", QStringLiteral("线路数据格式不对：数组元素不都是 JSON 对象")},
      {"[{\"x\":" + vantor::test::deepJson(vantor::test::kHostileDepth) + "}]",
       QStringLiteral("线路数据格式不对：JSON 解析失败：嵌套超过 512 层。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto e = failureOf<KernelConfigException>([&] { OutboundCatalog::parseArray(c.text); });
    // Stops this test if nothing was thrown, since the next lines dereference the caught
    // exception.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), FailureCode::malformedOutbounds);
    EXPECT_EQ(e->message(), c.message);
  }
  const auto ok = OutboundCatalog::parseArray(std::string_view(R"([{"name":"a","x":1,"x":2},{}])"));
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].dump(), R"({"name":"a","x":2})");  // the last duplicate wins in place
  EXPECT_TRUE(OutboundCatalog::parseArray(QStringLiteral("[]")).empty());
  // Malformed UTF-8 inside a text is replaced, not fatal.
  const auto repaired = OutboundCatalog::parseArray(std::string_view("[{\"name\":\"a\xFF\"}]"));
  EXPECT_EQ(repaired[0]["name"].get<std::string>(), "a\xEF\xBF\xBD");
}

// Elements whose type names a built-in or group outbound are skipped, compared without case or
// outer space, so " Direct " and "URLTest" go. A missing or non-string type still counts as a
// node.
TEST(OutboundCatalog, EntriesTagTheNodeOutbounds) {
  const auto outbounds = OutboundCatalog::parseArray(std::string_view(R"([
    {"type": " Direct ", "tag": "direct"},
    {"type": "vmess", "name": "香港"},
    {"name": "no type"},
    {"type": "trojan", "name": "  ", "tag": "t1"},
    {"type": "ss", "name": 5, "tag": ""},
    {"type": "selector", "tag": "proxy"},
    {"type": 7, "name": "香港"},
    {"type": "URLTest", "tag": "auto"},
    {"type": "ss", "name": "proxy"}
  ])"));
  // The number is the position in the original array, not in this list, so the skipped elements 0,
  // 5 and 7 leave gaps. A blank name falls back to the tag (element 3), and a non-string name with
  // an empty tag ends as "线路" (element 4). Element 6 repeats the name of element 1 and gets a
  // suffix.
  const QList<CatalogEntry> expected = {
      {1, QStringLiteral("香港")},     {2, QStringLiteral("no type")},  {3, QStringLiteral("t1")},
      {4, QStringLiteral("线路")},     {6, QStringLiteral("香港 (2)")}, {8, QStringLiteral("proxy (2)")},
  };
  EXPECT_EQ(OutboundCatalog::entries(outbounds), expected);
  EXPECT_EQ(expected[4].toString(), QStringLiteral("CatalogEntry(6, 香港 (2))"));
  EXPECT_TRUE(OutboundCatalog::entries(nlohmann::ordered_json::array()).isEmpty());
}

// The count reads no tree, yet must agree with the tree wherever one can be
// read, and fail wherever it cannot.
TEST(OutboundCatalog, CountAgreesWithTheEntriesOfTheParsedArray) {
  struct Case {
    std::string text;
    // Empty means that counting must fail and that parsing the same text must throw.
    std::optional<qsizetype> count;
  };
  // In the first row Direct, selector, URLTest and BLOCK drop out of ten elements, leaving 6; a
  // type that is an object or array, or a type nested deeper, excludes nothing. A broken byte
  // inside "direct" makes it another word, so that element counts. The wrapping array and object
  // add two levels around deepJson, which puts 509 within the 512 limit and 511 beyond it.
  const Case cases[] = {
      {R"([
        {"type": " Direct ", "tag": "direct"}, {"type": "vmess", "name": "a"}, {"name": "no type"},
        {"type": "selector", "tag": "proxy"}, {"type": 7}, {"type": "URLTest"}, {"type": {"x": "dns"}},
        {"type": ["block"]}, {"type": "ss", "nested": {"type": "direct"}}, {"type": "BLOCK\n"}
      ])",
       6},
      // The last of repeated members decides, as in the tree.
      {R"([{"type":"direct","type":"ss"},{"type":"ss","type":"dns"},{"type":"dns","type":null}])", 2},
      {"[]", 0},
      {" [ {} ] ", 1},
      {"[{\"type\":\"ss\",\"name\":\"a\xFF\"}]", 1},
      {"[{\"type\":\"dir\xFF" "ect\"}]", 1},
      {"[{\"a\":1", std::nullopt},
      {"", std::nullopt},
      {"{\"outbounds\":[]}", std::nullopt},
      {"\"x\"", std::nullopt},
      {"[{}, 1]", std::nullopt},
      {"[[]]", std::nullopt},
      {"[{}] [{}]", std::nullopt},
      {"[{\"x\":" + vantor::test::deepJson(vantor::test::kHostileDepth) + "}]", std::nullopt},
      {"[{\"x\":" + vantor::test::deepJson(509) + "}]", 1},
      {"[{\"x\":" + vantor::test::deepJson(511) + "}]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(OutboundCatalog::count(c.text), c.count);
    // Stays empty when parsing throws, which turns the exception into the same value that count
    // returns for unreadable text. Both routes are compared with one expectation, so they cannot
    // drift apart unnoticed.
    std::optional<qsizetype> fromTree;
    try {
      fromTree = OutboundCatalog::entries(OutboundCatalog::parseArray(c.text)).size();
    } catch (const KernelConfigException&) {
    }
    EXPECT_EQ(fromTree, c.count);
  }
}
