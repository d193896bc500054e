#include <gtest/gtest.h>

#include "core/model/outbounds_text.h"

#include <memory>

using namespace vantor;

namespace {

TEST(OutboundsText, AJoinSharesTheBytesOfItsTextsInsteadOfCopyingThem) {
  const OutboundsText a = QStringLiteral(R"([{"tag":"香港 01"}])");
  const OutboundsText b = QStringLiteral(R"([{"tag":"JP"}])");
  const OutboundsText joined = *OutboundsText::join({a, b});
  EXPECT_EQ(joined.toString(), QStringLiteral(R"([{"tag":"香港 01"},{"tag":"JP"}])"));
  EXPECT_EQ(joined.size(), joined.toUtf8().size());

  const QByteArray aBytes = a.toUtf8();
  bool pointsIntoA = false;
  for (const QByteArrayView span : joined.spans()) {
    pointsIntoA = pointsIntoA || (span.data() >= aBytes.constData() && span.data() < aBytes.constData() + aBytes.size());
  }
  EXPECT_TRUE(pointsIntoA);

  // Joining the very same texts again gives the same bytes; equal texts made apart are equal, not shared.
  EXPECT_TRUE(OutboundsText::join({a, b})->isSharedWith(joined));
  const OutboundsText copy = joined.toString();
  EXPECT_EQ(copy, joined);
  EXPECT_FALSE(copy.isSharedWith(joined));
}

TEST(OutboundsText, EqualityIsByTextWhereverThePiecesSplitIt) {
  const OutboundsText one = *OutboundsText::join({"[a]", "[b,c]"});
  const OutboundsText other = *OutboundsText::join({"[a,b]", " [ c ] "});
  EXPECT_EQ(one, other);
  EXPECT_EQ(one, OutboundsText("[a,b,c]"));
  EXPECT_NE(one, OutboundsText("[a,b]"));
  EXPECT_NE(one, OutboundsText("[a,b,c,d]"));
  EXPECT_NE(OutboundsText(), one);
  EXPECT_EQ(OutboundsText(), OutboundsText(QString()));
}

TEST(OutboundsText, JoinTrimsUnicodeSpaceAndSkipsEmptyArrays) {
  // U+3000 and U+00A0 around one array, a line break inside another.
  const OutboundsText joined =
      *OutboundsText::join({QStringLiteral("\u3000[\"香港\"]\u00a0"), QStringLiteral("[\n]"), QStringLiteral("[ \"B\"\n]")});
  EXPECT_EQ(joined.toString(), QStringLiteral("[\"香港\",\"B\"]"));
  // A join of joins is the join of all.
  EXPECT_EQ(OutboundsText::join({joined, "[C]"})->toString(), QStringLiteral("[\"香港\",\"B\",C]"));
  EXPECT_EQ(OutboundsText::join({"[]", "[ ]"})->toString(), QStringLiteral("[]"));
}

TEST(OutboundsText, WhatIsWorkedOutFromAnArrayIsKeptWithItsBytes) {
  static const char kReader = 0;
  static const char kOtherReader = 0;
  int made = 0;
  const auto copyOf = [&made](QByteArrayView bytes) -> OutboundsText::Memo {
    ++made;
    return std::make_shared<const QByteArray>(bytes.toByteArray());
  };
  const OutboundsText a = "[1]";
  const OutboundsText b = "[2,3]";
  const OutboundsText joined = *OutboundsText::join({a, b});
  const OutboundsText::Memo fromJoined = joined.remembered(1, &kReader, copyOf);
  EXPECT_EQ(*std::static_pointer_cast<const QByteArray>(fromJoined), "[2,3]");
  // Every text holding those bytes finds it: the text joined, a copy, another join.
  const OutboundsText copy = b;
  EXPECT_EQ(b.remembered(0, &kReader, copyOf), fromJoined);
  EXPECT_EQ(copy.remembered(0, &kReader, copyOf), fromJoined);
  EXPECT_EQ(OutboundsText::join({joined, "[4]"})->remembered(1, &kReader, copyOf), fromJoined);
  EXPECT_EQ(made, 1);
  // Equal bytes made apart, and another reader, work it out again.
  OutboundsText("[2,3]").remembered(0, &kReader, copyOf);
  EXPECT_EQ(made, 2);
  b.remembered(0, &kOtherReader, copyOf);
  EXPECT_EQ(made, 3);
  // It goes with the last text holding the bytes.
  std::weak_ptr<const void> kept;
  {
    const OutboundsText alone = "[5]";
    kept = alone.remembered(0, &kReader, copyOf);
    EXPECT_FALSE(kept.expired());
  }
  EXPECT_TRUE(kept.expired());
}

TEST(OutboundsText, MalformedUtf16IsReplacedNotThrown) {
  const QString loneSurrogate = QStringLiteral("[\"") + QChar(0xD800) + QStringLiteral("\"]");
  EXPECT_EQ(OutboundsText(loneSurrogate).toString(), QStringLiteral("[\"?\"]"));
}

}  // namespace
