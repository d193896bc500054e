/*
 * Checks that compacted repacks a list of entries into shared storage without changing what
 * callers read. Values, nullness and terminating zeros must survive, texts taken out must outlive
 * the list, and writing to one must not touch its neighbours.
 */
#include <gtest/gtest.h>

#include "core/model/node_entry.h"

using namespace vantor;

namespace {

// Covers a name equal to its tag, a numbered tag, null texts and empty texts that are not null.
QList<NodeEntry> sample() {
  return {
      NodeEntry{QStringLiteral("香港 01"), QStringLiteral("香港 01"), Utf8Text("ss://YWVz@hk.example:443#%E9%A6%99")},
      NodeEntry{QStringLiteral("香港 01 (2)"), QStringLiteral("香港 01"), Utf8Text("trojan://p@hk2.example:443")},
      NodeEntry{QStringLiteral("剩余流量：10 GB"), QString(), Utf8Text()},
      NodeEntry{QStringLiteral("SG"), QStringLiteral(""), Utf8Text("")},
  };
}

TEST(NodeEntryCompacted, KeepsEveryValueAndItsNullness) {
  const QList<NodeEntry> original = sample();
  const QList<NodeEntry> packed = NodeEntry::compacted(original);
  ASSERT_EQ(packed, original);
  for (qsizetype i = 0; i < original.size(); ++i) {
    // Qt treats null and empty strings as equal, so the list comparison above cannot see a lost
    // null.
    EXPECT_EQ(packed[i].displayName.isNull(), original[i].displayName.isNull()) << i;
    EXPECT_EQ(packed[i].rawLink.utf8().isNull(), original[i].rawLink.utf8().isNull()) << i;
    // Each text ends in a zero, as any QString or QByteArray does.
    EXPECT_EQ(packed[i].tag.utf16()[packed[i].tag.size()], 0) << i;
    EXPECT_EQ(packed[i].rawLink.utf8().constData()[packed[i].rawLink.size()], '\0') << i;
  }
  // A name that equals its tag is not stored twice; both point at the same characters.
  EXPECT_EQ(packed[0].displayName.constData(), packed[0].tag.constData());
  // The texts share one block, and outlive the list they were packed from.
  EXPECT_EQ(packed[1].tag.constData(), packed[0].tag.constData() + packed[0].tag.size() + 1);
  const QString tag = NodeEntry::compacted(sample())[1].tag;
  const Utf8Text link = NodeEntry::compacted(sample())[1].rawLink;
  EXPECT_EQ(tag, QStringLiteral("香港 01 (2)"));
  EXPECT_EQ(link.utf8(), QByteArray("trojan://p@hk2.example:443"));
}

TEST(NodeEntryCompacted, AChangedTextLeavesItsNeighboursAlone) {
  QList<NodeEntry> packed = NodeEntry::compacted(sample());
  QString tag = packed[0].tag;
  // Appending must detach first: the next tag lies right behind this one and would be overwritten.
  tag += QStringLiteral(" 改");
  tag[0] = u'X';
  QByteArray link = packed[0].rawLink.utf8();
  link.append("tail");
  EXPECT_EQ(packed, sample());
  EXPECT_EQ(tag, QStringLiteral("X港 01 改"));
  EXPECT_EQ(link, QByteArray("ss://YWVz@hk.example:443#%E9%A6%99tail"));
  // The last holder of a block may grow its text in place without harm.
  QString last = NodeEntry::compacted(sample())[3].tag;
  last += QStringLiteral("-more");
  EXPECT_EQ(last, QStringLiteral("SG-more"));
}

TEST(NodeEntryCompacted, AnEmptyListStaysEmpty) { EXPECT_TRUE(NodeEntry::compacted({}).isEmpty()); }

}  // namespace
