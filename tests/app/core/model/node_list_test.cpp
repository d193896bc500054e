#include <gtest/gtest.h>

#include "core/model/node_list.h"
#include "support/records.h"

using namespace vantor;
using vantor::test::node;

namespace {

QList<NodeEntry> named(std::initializer_list<const char*> tags) {
  QList<NodeEntry> out;
  for (const char* tag : tags) out.append(node(QString::fromUtf8(tag)));
  return out;
}

QStringList tagsIn(const NodeList& list) {
  QStringList out;
  for (const NodeEntry& entry : list) out << entry.tag;
  return out;
}

}  // namespace

TEST(NodeList, JoinedListsReadInOrderAndShareTheirEntries) {
  const QList<NodeEntry> a = named({"a1", "a2"});
  const QList<NodeEntry> b = named({"b1"});
  const NodeList joined = NodeList::join({a, {}, b});

  EXPECT_EQ(joined.size(), 3);
  EXPECT_EQ(tagsIn(joined), (QStringList{"a1", "a2", "b1"}));
  EXPECT_EQ(joined.first().tag, "a1");
  EXPECT_EQ(joined[1].tag, "a2");
  EXPECT_EQ(joined.at(2).tag, "b1");
  EXPECT_EQ(joined, a + b);
  EXPECT_EQ(joined.toList(), a + b);
  // The entries are the lists' own, not copies.
  EXPECT_EQ(&joined[0], &a[0]);
  EXPECT_EQ(&joined[2], &b[0]);

  EXPECT_TRUE(NodeList::join({{}, {}}).isEmpty());
  EXPECT_EQ(NodeList::join({{}, {}}).begin(), NodeList::join({{}, {}}).end());
}

TEST(NodeList, ChangesLeaveTheJoinedListsAlone) {
  const QList<NodeEntry> a = named({"a1", "a2"});
  const QList<NodeEntry> b = named({"b1"});
  NodeList list = NodeList::join({a, b});
  const NodeList copy = list;
  EXPECT_TRUE(copy.isSharedWith(list));

  list.append(node(QStringLiteral("c1")));
  list += named({"d1"});
  EXPECT_EQ(tagsIn(list), (QStringList{"a1", "a2", "b1", "c1", "d1"}));
  EXPECT_EQ(list.removeIf([](const NodeEntry& n) { return n.tag.startsWith(u'a'); }), 2);
  EXPECT_EQ(tagsIn(list), (QStringList{"b1", "c1", "d1"}));

  EXPECT_EQ(tagsIn(copy), (QStringList{"a1", "a2", "b1"}));
  EXPECT_FALSE(copy.isSharedWith(list));
  EXPECT_EQ(a, named({"a1", "a2"}));
  EXPECT_EQ(b, named({"b1"}));
  EXPECT_NE(list, copy);
}
