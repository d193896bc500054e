/*
 * Checks how DefaultNodeSelector turns a node list and a map of measured latencies into one
 * automatic choice. Helpers build nodes from bare tags and the expected AutoSelection, and a table
 * of cases feeds decide, whose result carries the tag, the reason, the region and, for a measured
 * node, the latency. The ranking that comes out is: fastest measured node of the earliest
 * preferred region, untested preferred node, fastest measured node elsewhere, first remaining
 * node. launchChoose is then held to the narrower rule that the choice must rest on a measurement.
 */
#include <gtest/gtest.h>

#include <QList>
#include <QMap>

#include <optional>

#include "core/selection/default_node_selector.h"
#include "support/records.h"

using namespace vantor;
using vantor::test::node;

namespace {

// Keeps the tags in the order given, which matters because list order breaks ties. fromUtf16
// without a length reads up to the terminating zero, so the tags have to be zero-terminated
// literals.
QList<NodeEntry> selectorNodes(std::initializer_list<const char16_t*> tags) {
  QList<NodeEntry> out;
  for (const char16_t* t : tags) out.append(node(QString::fromUtf16(t)));
  return out;
}

// In the expected values the two Fastest reasons come with a latency and the two Untested ones
// without.
constexpr auto PF = AutoSelectionReason::preferredFastest;
constexpr auto PU = AutoSelectionReason::preferredUntested;
constexpr auto FF = AutoSelectionReason::fallbackFastest;
constexpr auto FU = AutoSelectionReason::fallbackUntested;

// Leaving out ms means the result must carry no latency, so an untested pick that reported one
// would fail the comparison.
AutoSelection pick(const char16_t* tag, AutoSelectionReason reason, std::optional<QString> region,
                   std::optional<int> ms = std::nullopt) {
  return AutoSelection{QString::fromUtf16(tag), reason, std::move(region), ms};
}

std::optional<QString> r(const char* code) { return QString::fromLatin1(code); }

// One row for decide. A tag absent from latencies counts as untested, a value of 0 or -1 as
// failed, and an empty expected means that no node may be chosen.
struct DecideCase {
  const char* what;
  QList<NodeEntry> nodes;
  QMap<QString, int> latencies;
  std::optional<AutoSelection> expected;
};

}  // namespace

TEST(DefaultNodeSelector, Decide) {
  const QString info = QStringLiteral("剩余流量：12 GB");
  // Together the rows pin down the region order: HK comes before TW and US, and US before SG, so
  // US 1 at 500 beats SG 1 at 10. FR and DE are recognised but not preferred, which is why Paris 1
  // at 10 loses to the untested Tokyo 1.
  const DecideCase cases[] = {
      {"empty list", {}, {}, std::nullopt},
      {"only informational nodes", {node(info)}, {{info, 30}}, std::nullopt},
      {"a measured preferred node beats an untested one of an earlier region",
       selectorNodes({u"香港 01", u"日本 01"}),
       {{QStringLiteral("日本 01"), 80}},
       pick(u"日本 01", PF, r("JP"), 80)},
      {"within a region the lowest latency wins",
       selectorNodes({u"HK 1", u"HK 2", u"US 1"}),
       {{QStringLiteral("HK 1"), 300}, {QStringLiteral("HK 2"), 120}, {QStringLiteral("US 1"), 20}},
       pick(u"HK 2", PF, r("HK"), 120)},
      {"an earlier preferred region wins over a faster later one",
       selectorNodes({u"SG 1", u"US 1"}),
       {{QStringLiteral("SG 1"), 10}, {QStringLiteral("US 1"), 500}},
       pick(u"US 1", PF, r("US"), 500)},
      {"equal latency: the earlier node wins",
       selectorNodes({u"HK a", u"HK b"}),
       {{QStringLiteral("HK b"), 100}, {QStringLiteral("HK a"), 100}},
       pick(u"HK a", PF, r("HK"), 100)},
      {"untested: region order, not list order",
       selectorNodes({u"US 1", u"Node", u"TW 1", u"HK 1"}),
       {},
       pick(u"HK 1", PU, r("HK"))},
      {"an untested preferred node beats a measured node elsewhere",
       selectorNodes({u"Paris 1", u"Tokyo 1"}),
       {{QStringLiteral("Paris 1"), 10}},
       pick(u"Tokyo 1", PU, r("JP"))},
      {"a failed preferred node is never chosen",
       selectorNodes({u"HK 1", u"JP 1"}),
       {{QStringLiteral("HK 1"), 0}, {QStringLiteral("JP 1"), -1}},
       std::nullopt},
      {"failed nodes are skipped, the rest still compete",
       selectorNodes({u"HK 1", u"Node", u"Paris 1"}),
       {{QStringLiteral("HK 1"), -1}, {QStringLiteral("Paris 1"), 40}},
       pick(u"Paris 1", FF, r("FR"), 40)},
      {"fallback fastest, earlier wins a tie, region kept",
       selectorNodes({u"Paris 1", u"Frankfurt 1", u"Node"}),
       {{QStringLiteral("Paris 1"), 200}, {QStringLiteral("Frankfurt 1"), 150}, {QStringLiteral("Node"), 150}},
       pick(u"Frankfurt 1", FF, r("DE"), 150)},
      {"fallback fastest without a region", selectorNodes({u"Paris 1", u"Node"}), {{QStringLiteral("Node"), 50}},
       pick(u"Node", FF, std::nullopt, 50)},
      {"nothing preferred, nothing measured: the first", selectorNodes({u"Node X", u"Paris 1"}), {},
       pick(u"Node X", FU, std::nullopt)},
      {"first fallback keeps its region", selectorNodes({u"Paris 1", u"Node X"}), {}, pick(u"Paris 1", FU, r("FR"))},
      {"latencies of other tags are ignored", selectorNodes({u"Node"}), {{QStringLiteral("HK 9"), 5}},
       pick(u"Node", FU, std::nullopt)},
      {"an informational node is passed over even when measured",
       {node(info), node(QStringLiteral("Node"))},
       {{info, 5}},
       pick(u"Node", FU, std::nullopt)},
      {"the display name places a tag without a region",
       {node(QStringLiteral("n1")), node(QStringLiteral("n2"), QStringLiteral("香港 02"))},
       {},
       pick(u"n2", PU, r("HK"))},
      {"the tag's region comes before the display name's",
       {node(QStringLiteral("JP 1"), QStringLiteral("香港 01"))},
       {},
       pick(u"JP 1", PU, r("JP"))},
  };
  const DefaultNodeSelector selector;
  for (const auto& c : cases) {
    EXPECT_EQ(selector.decide(c.nodes, c.latencies), c.expected) << c.what;
  }
}

TEST(DefaultNodeSelector, LaunchChooseNeedsAMeasurement) {
  const DefaultNodeSelector selector;
  // The untested HK 1 outranks the measured Paris 1, as it does in decide, so the result is empty;
  // launchChoose does not move on to Paris 1.
  EXPECT_EQ(selector.launchChoose(selectorNodes({u"HK 1", u"Paris 1"}), {{QStringLiteral("Paris 1"), 30}}), std::nullopt);
  EXPECT_EQ(selector.launchChoose(selectorNodes({u"HK 1", u"JP 1"}), {}), std::nullopt);
  // JP 1 is measured and preferred, so it wins although HK is the earlier region.
  EXPECT_EQ(selector.launchChoose(selectorNodes({u"HK 1", u"JP 1"}), {{QStringLiteral("JP 1"), 80}}), QStringLiteral("JP 1"));
  // A measured node without a region is enough when no preferred node competes with it.
  EXPECT_EQ(selector.launchChoose(selectorNodes({u"Node"}), {{QStringLiteral("Node"), 80}}), QStringLiteral("Node"));
  EXPECT_EQ(selector.launchChoose({}, {}), std::nullopt);
}

TEST(DefaultNodeSelector, PlacesNodesWithTheGivenResolver) {
  // Everything is Singapore to this resolver.
  class Everywhere final : public RegionResolver {
   public:
    std::optional<QString> regionCode(const QString&) const override { return QStringLiteral("SG"); }
    std::optional<QString> countryCodeOf(const QString&) const override { return std::nullopt; }
    QString nameWithoutFlag(const QString& name) const override { return name; }
    NodeFlag flagOf(const QString& name) const override { return {std::nullopt, name}; }
  };
  const Everywhere regions;
  // Declared after regions, so the resolver stays alive for as long as the selector does.
  const DefaultNodeSelector selector(regions);
  // Both nodes count as SG here and Node alone is measured, so it wins as preferredFastest. With
  // the default resolver Node has no region and the untested HK 1 would win.
  EXPECT_EQ(selector.decide(selectorNodes({u"HK 1", u"Node"}), {{QStringLiteral("Node"), 9}}), pick(u"Node", PF, r("SG"), 9));
}
