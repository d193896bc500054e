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

NodeEntry linked(const char* tag, const char* name, const char* link) {
  return NodeEntry{QString::fromUtf8(tag), QString::fromUtf8(name), Utf8Text(link)};
}

// Walks the list with its iterators, so the tests using it cover begin and end as well as the
// tags.
QStringList tagsIn(const NodeList& list) {
  QStringList out;
  for (const NodeEntry& entry : list) out << entry.tag;
  return out;
}

}  // namespace

TEST(NodeList, JoinedListsReadInOrder) {
  const QList<NodeEntry> a = named({"a1", "a2"});
  const QList<NodeEntry> b = named({"b1"});
  // The empty part in the middle must not shift positions: "b1" lands at index 2, straight after
  // the two entries of the first part.
  const NodeList joined = NodeList::join({a, {}, b});

  EXPECT_EQ(joined.size(), 3);
  EXPECT_EQ(tagsIn(joined), (QStringList{"a1", "a2", "b1"}));
  EXPECT_EQ(joined.first().tag, "a1");
  EXPECT_EQ(joined[1].tag, "a2");
  EXPECT_EQ(joined.at(2).tag, "b1");
  EXPECT_EQ(joined, a + b);
  EXPECT_EQ(joined.toList(), a + b);

  EXPECT_TRUE(NodeList::join({{}, {}}).isEmpty());
  EXPECT_EQ(NodeList::join({{}, {}}).begin(), NodeList::join({{}, {}}).end());
}

TEST(NodeList, ChangesLeaveTheJoinedListsAlone) {
  const QList<NodeEntry> a = named({"a1", "a2"});
  const QList<NodeEntry> b = named({"b1"});
  NodeList list = NodeList::join({a, b});
  const NodeList copy = list;
  // Sharing is checked before the changes, so that the later EXPECT_FALSE shows it was a change
  // that split the two.
  EXPECT_TRUE(copy.isSharedWith(list));

  list.append(node(QStringLiteral("c1")));
  list += named({"d1"});
  EXPECT_EQ(tagsIn(list), (QStringList{"a1", "a2", "b1", "c1", "d1"}));
  // The removal reaches into the joined part that came from the first list. It returns the count
  // removed, and both that list and the copy must stay whole.
  EXPECT_EQ(list.removeIf([](const NodeEntry& n) { return n.tag.startsWith(u'a'); }), 2);
  EXPECT_EQ(tagsIn(list), (QStringList{"b1", "c1", "d1"}));

  EXPECT_EQ(tagsIn(copy), (QStringList{"a1", "a2", "b1"}));
  EXPECT_FALSE(copy.isSharedWith(list));
  EXPECT_EQ(a, named({"a1", "a2"}));
  EXPECT_EQ(b, named({"b1"}));
  EXPECT_NE(list, copy);
}

// Every text comes back as it went in, nullness included, whichever way it
// is held: a tag repeating or numbering its name is kept as that.
TEST(NodeList, KeepsEveryEntryAsItWasGiven) {
  // An unpaired surrogate has no UTF-8 form, so a list that kept this name as plain UTF-8 could
  // not give it back.
  const QString loneSurrogate = QStringLiteral("HK ") + QChar(0xd800);
  // The link comes to 318 bytes, more than a one-byte length could count.
  const QByteArray longLink = "vless://" + QByteArray(300, 'x') + "#%E9%A6%99";
  // Tags of the form "name (number)" may be held as a number, so the near misses must not be taken
  // for one. Read as a number, "(02)" would come back as "(2)", and 9999999999 does not fit in 32
  // bits. "JP (2)" has the form, but its name is "SG".
  const QList<NodeEntry> entries{
      linked("香港 01", "香港 01", "ss://YWVz@hk.example:443#%E9%A6%99"),
      linked("香港 01 (2)", "香港 01", "trojan://p@hk2.example:443"),
      linked("香港 01 (12)", "香港 01", longLink.constData()),
      // Near a numbered tag but not one.
      linked("香港 01 (02)", "香港 01", ""),
      linked("香港 01 (1)", "香港 01", ""),
      linked("香港 01(2)", "香港 01", ""),
      linked("香港 01 (2x)", "香港 01", ""),
      linked("香港 01 (9999999999)", "香港 01", ""),
      linked("JP (2)", "SG", ""),
      NodeEntry{QStringLiteral("剩余流量：10 GB"), QString(), Utf8Text()},
      NodeEntry{QStringLiteral("SG"), QStringLiteral(""), Utf8Text("")},
      NodeEntry{QStringLiteral(" (3)"), QStringLiteral(""), Utf8Text()},
      NodeEntry{QString(), QString(), Utf8Text()},
      NodeEntry{loneSurrogate + QStringLiteral(" (2)"), loneSurrogate, Utf8Text()},
      NodeEntry{QStringLiteral("t"), loneSurrogate, Utf8Text()},
  };
  const NodeList list(entries);
  ASSERT_EQ(list.size(), entries.size());
  EXPECT_EQ(list.toList(), entries);
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const NodeEntry back = list[i];
    EXPECT_EQ(back, entries[i]) << i;
    EXPECT_EQ(list.tagAt(i), entries[i].tag) << i;
    // The tags in this list are all different, the null one included, so the first match has to be
    // the entry's own index.
    EXPECT_EQ(list.indexOfTag(entries[i].tag), i) << i;
    EXPECT_EQ(back.tag.isNull(), entries[i].tag.isNull()) << i;
    EXPECT_EQ(back.displayName.isNull(), entries[i].displayName.isNull()) << i;
    EXPECT_EQ(back.rawLink.utf8().isNull(), entries[i].rawLink.utf8().isNull()) << i;
    // A link ends in a zero, as any QByteArray does.
    if (!back.rawLink.isEmpty()) EXPECT_EQ(back.rawLink.utf8().constData()[back.rawLink.size()], '\0') << i;
  }
  EXPECT_EQ(list[12].tag.isNull(), true);
  EXPECT_EQ(list[13].displayName, loneSurrogate);
}

TEST(NodeList, ReadsOutEachEntrysBytesAsTheEntryWouldGiveThem) {
  const QString loneSurrogate = QStringLiteral("HK ") + QChar(0xd800);
  const QList<NodeEntry> first{
      linked("香港 01", "香港 01", "ss://YWVz@hk.example:443#%E9%A6%99"),
      linked("香港 01 (2)", "香港 01", "trojan://p@hk2.example:443"),
      linked("JP (2)", "SG", ""),
      NodeEntry{QStringLiteral("剩余流量：10 GB"), QString(), Utf8Text()},
  };
  const QList<NodeEntry> second{
      NodeEntry{QStringLiteral(" (3)"), QStringLiteral(""), Utf8Text()},
      NodeEntry{QString(), QString(), Utf8Text()},
      NodeEntry{loneSurrogate + QStringLiteral(" (2)"), loneSurrogate, Utf8Text("vless://x")},
      NodeEntry{loneSurrogate, loneSurrogate, Utf8Text()},
  };
  const NodeList list = NodeList::join({first, second});
  // Counts over both parts, as the visitor passes no index. The check after the loop catches a
  // visit that stops early.
  qsizetype i = 0;
  list.forEachUtf8([&](const QString& tag, QByteArrayView name, QByteArrayView link) {
    // A fatal assertion returns from the lambda alone, which keeps this call from reading past the
    // end but does not stop the visiting.
    ASSERT_LT(i, list.size());
    const NodeEntry entry = list[i];
    EXPECT_EQ(tag, entry.tag) << i;
    EXPECT_EQ(tag.isNull(), entry.tag.isNull()) << i;
    // For the name with the lone surrogate, the visitor must produce the same substitute bytes as
    // Qt's own conversion.
    EXPECT_EQ(name, entry.displayName.toUtf8()) << i;
    EXPECT_EQ(link, entry.rawLink.utf8()) << i;
    ++i;
  });
  EXPECT_EQ(i, list.size());
}

TEST(NodeList, LinksShareTheListsBytesAndOutliveIt) {
  const QList<NodeEntry> entries{linked("a", "a", "ss://one"), linked("b", "b", "ss://two")};
  const NodeList packed(entries);
  // The empty list in front adds no entries, so index 1 means the same entry in both lists.
  const NodeList joined = NodeList::join({NodeList(), packed, NodeList(named({"c"}))});
  // Joining shares the parts: the same bytes, not a copy of them.
  EXPECT_EQ(joined[1].rawLink.utf8().constData(), packed[1].rawLink.utf8().constData());
  // Reading one makes no copy of its bytes either.
  EXPECT_EQ(packed[0].rawLink.utf8().constData(), packed[0].rawLink.utf8().constData());

  Utf8Text kept;
  {
    // The list dies at the end of this block, so the link must hold on to the bytes by itself.
    const NodeList gone(entries);
    kept = gone[1].rawLink;
  }
  EXPECT_EQ(kept.utf8(), QByteArray("ss://two"));
  QByteArray grown = packed[0].rawLink.utf8();
  // The array may point into the list's own storage, so growing or writing it has to work on a
  // copy; the last check would show any damage.
  grown.append("tail");
  grown[0] = 'X';
  EXPECT_EQ(grown, QByteArray("Xs://onetail"));
  EXPECT_EQ(packed.toList(), entries);
}

TEST(NodeList, FindsTagsAcrossItsParts) {
  const NodeList list = NodeList::join(
      {named({"a1"}), QList<NodeEntry>{linked("HK (2)", "HK", "ss://x"), linked("HK", "HK", "ss://y")}});
  EXPECT_EQ(list.tags(), (QStringList{"a1", "HK (2)", "HK"}));
  // A numbered tag is found just when base, spacing and number all match an entry. "HK (3)" has a
  // known base but no such number, "a1 (2)" belongs to an entry without one, and "HK  (2)" has a
  // space too many.
  const struct {
    const char* tag;
    qsizetype index;
  } cases[] = {{"a1", 0},        {"HK (2)", 1},  {"HK", 2},     {"HK (3)", -1}, {"", -1},
               {"HK (02)", -1},  {"HK(2)", -1},  {"HK  (2)", -1}, {"HK (2", -1},  {"H (2)", -1},
               {"HKK (2)", -1},  {"HK ()", -1},  {"a1 (2)", -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(list.indexOfTag(QString::fromUtf8(c.tag)), c.index) << c.tag;
    EXPECT_EQ(list.containsTag(QString::fromUtf8(c.tag)), c.index >= 0) << c.tag;
  }
  EXPECT_EQ(NodeList().indexOfTag(QStringLiteral("a1")), -1);
}

// Appended one at a time, a list keeps every entry in order beside the
// copies taken on the way and the links read out of it, which never see the
// entries that came after them.
TEST(NodeList, AppendsOneByOneBesideCopiesAndLinksReadOut) {
  const auto entry = [](int i) {
    const QString name = QStringLiteral("香港 %1").arg(i);
    const QByteArray link = "ss://YWVz@node" + QByteArray::number(i) + ".example:443#" + QByteArray::number(i);
    // Cycles through four shapes: tag equal to name, numbered tag, unrelated tag with a null link,
    // and null name with an empty link. For -1 the remainder is -1 in C++, so it takes the default
    // branch and yields the tag "u-1".
    switch (i % 4) {
      case 0:
        return NodeEntry{name, name, Utf8Text::fromUtf8(link)};
      case 1:
        return NodeEntry{name + QStringLiteral(" (2)"), name, Utf8Text::fromUtf8(link)};
      case 2:
        return NodeEntry{QStringLiteral("t%1").arg(i), name, Utf8Text()};
      default:
        return NodeEntry{QStringLiteral("u%1").arg(i), QString(), Utf8Text("")};
    }
  };
  constexpr int kEntries = 2000;
  QList<NodeEntry> expected;
  NodeList list;
  QList<std::pair<NodeList, qsizetype>> copies;
  QList<std::pair<Utf8Text, QByteArray>> links;
  for (int i = 0; i < kEntries; ++i) {
    expected.append(entry(i));
    list.append(entry(i));
    // The size is stored beside the copy, since it tells later which prefix of the expected
    // entries that copy must still hold.
    if (i % 97 == 0) copies.append({list, list.size()});
    // Multiples of 4 are entries with a real link. Each is read while the list is still growing,
    // so later appends must not move or free its bytes.
    if (i % 4 == 0) links.append({list[i].rawLink, entry(i).rawLink.utf8()});
  }
  // A copy appended to on its own, from a list shared with it.
  NodeList branch = copies[3].first;
  // Copy 3 was taken at i = 291 and holds 292 entries. The full list already has other entries
  // after that point, so this append must go to the branch alone.
  branch.append(entry(-1));

  ASSERT_EQ(list.size(), kEntries);
  EXPECT_EQ(list.toList(), expected);
  // Samples each of the four shapes, the entries around the copy taken at 97, and the far end.
  for (int i : {0, 1, 2, 3, 96, 97, 98, 1500, kEntries - 1}) {
    EXPECT_EQ(list[i], expected[i]) << i;
    EXPECT_EQ(list.tagAt(i), expected[i].tag) << i;
    EXPECT_EQ(list.indexOfTag(expected[i].tag), i) << i;
  }
  for (const auto& [copy, size] : copies) EXPECT_EQ(copy.toList(), expected.first(size)) << size;
  EXPECT_EQ(branch.toList(), expected.first(copies[3].second) + QList<NodeEntry>{entry(-1)});
  for (const auto& [link, bytes] : links) EXPECT_EQ(link.utf8(), bytes);
}
