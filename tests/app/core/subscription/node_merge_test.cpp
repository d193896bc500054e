#include <gtest/gtest.h>

#include "core/subscription/node_merge.h"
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

}  // namespace
