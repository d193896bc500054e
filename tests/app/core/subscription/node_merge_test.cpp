#include <gtest/gtest.h>

#include "core/subscription/node_merge.h"
#include "core/subscription/tag_tally.h"
#include "repository_test_support.h"

using namespace vantor;
using namespace vantor::test;

namespace {

struct MergeCase {
  QStringList texts;
  std::optional<QString> expected;
};

class MergeOutboundArrays : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeOutboundArrays, JoinsInsidesWithoutParsing) {
  EXPECT_EQ(NodeMerge::mergeOutboundArrays(GetParam().texts), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeOutboundArrays,
    ::testing::Values(MergeCase{{}, std::nullopt},
                      MergeCase{{QStringLiteral(" [A] \n")}, QStringLiteral(" [A] \n")},
                      MergeCase{{QStringLiteral("[A]"), QStringLiteral(" [ B , C ] ")}, QStringLiteral("[A,B , C]")},
                      MergeCase{{QStringLiteral("[]"), QStringLiteral("[A]")}, QStringLiteral("[A]")},
                      MergeCase{{QStringLiteral("[\n]"), QStringLiteral("[ ]")}, QStringLiteral("[]")},
                      MergeCase{{QStringLiteral("[A]"), QStringLiteral("[]"), QStringLiteral("\t[B]\n")},
                                QStringLiteral("[A,B]")}));

TEST(CatalogCount, CountsNodeOutboundsOnlyAndGivesNoneForUnreadableText) {
  EXPECT_EQ(NodeMerge::catalogCount(outboundsFor({"a", "b"}, 1)), 2);
  EXPECT_EQ(NodeMerge::catalogCount(QStringLiteral("[]")), 0);
  EXPECT_EQ(NodeMerge::catalogCount(QStringLiteral("{\"type\":\"vmess\"}")), std::nullopt);
  EXPECT_EQ(NodeMerge::catalogCount(QStringLiteral("[1, 2]")), std::nullopt);
  EXPECT_EQ(NodeMerge::catalogCount(QStringLiteral("[{")), std::nullopt);
}

TEST(Retag, KeepsFreeTagsAndNumbersCollisionsKeepingNamesAndLinks) {
  const QList<NodeEntry> nodes = nodesNamed({"HK 01", "JP 01", "HK 01 (2)"});
  EXPECT_EQ(NodeMerge::retag(nodes, {}), nodes);
  EXPECT_EQ(NodeMerge::retag(nodes, {"US 01"}), nodes);

  const QList<NodeEntry> retagged = NodeMerge::retag(nodes, {"HK 01"});
  EXPECT_EQ(tagsOf(retagged), (QStringList{"HK 01 (2)", "JP 01", "HK 01 (2) (2)"}));
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(retagged[i].displayName, nodes[i].displayName);
    EXPECT_EQ(retagged[i].rawLink, nodes[i].rawLink);
  }
}

TEST(TagTally, RetagsAgainstEveryOtherListAndForgetsRemovedOnes) {
  const QList<NodeEntry> first = nodesNamed({"HK 01", "JP 01"});
  const QList<NodeEntry> second = nodesNamed({"HK 01 (2)", "US 01"});
  TagTally tally;
  tally.add(first);
  tally.add(second);

  // A list replacing `second` yields to `first` and to nothing of its own.
  EXPECT_EQ(tagsOf(tally.retag(nodesNamed({"US 01", "HK 01", "SG 01"}), second)),
            (QStringList{"US 01", "HK 01 (2)", "SG 01"}));
  // A new list yields to both.
  EXPECT_EQ(tagsOf(tally.retag(nodesNamed({"US 01", "HK 01"}))), (QStringList{"US 01 (2)", "HK 01 (3)"}));

  // A tag carried twice stays taken until both carriers are gone.
  tally.add(nodesNamed({"JP 01"}));
  tally.remove(first);
  EXPECT_EQ(tally.count(QStringLiteral("JP 01")), 1);
  EXPECT_EQ(tally.count(QStringLiteral("HK 01")), 0);
  EXPECT_EQ(tagsOf(tally.retag(nodesNamed({"HK 01", "JP 01"}))), (QStringList{"HK 01", "JP 01 (2)"}));
}

}  // namespace
