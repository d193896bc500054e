/*
 * Checks a proxy model that exposes only the first rows of its source, up to a limit. Raising the
 * limit must reach a view as plain insertions at the end, and source changes must shift rows
 * across the limit correctly. Both tests read the proxy back through one helper that lists its
 * visible rows.
 */
#include <QStringListModel>

#include <gtest/gtest.h>

#include "pages/subscriptions/leading_rows.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

QStringList shown(const LeadingRows& rows) {
  QStringList out;
  for (int i = 0; i < rows.rowCount(); ++i) out << rows.index(i, 0).data().toString();
  return out;
}

TEST(LeadingRows, RaisingTheLimitAppendsTheRowsThatComeIntoIt) {
  QStringListModel source({"a", "b", "c", "d", "e"});
  LeadingRows rows;
  rows.setSourceModel(&source);
  // Without a limit set, no row is exposed.
  EXPECT_EQ(rows.rowCount(), 0);
  rows.setLimit(2);
  EXPECT_EQ(shown(rows), (QStringList{"a", "b"}));

  // What a view hears: only the new rows, at the end; the rows it has stay.
  QStringList heard;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { heard << QStringLiteral("inserted %1-%2").arg(first).arg(last); });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { heard << "removed"; });
  QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { heard << "reset"; });
  QObject::connect(&rows, &QAbstractItemModel::layoutChanged, [&] { heard << "layout"; });
  rows.setLimit(4);
  EXPECT_EQ(shown(rows), (QStringList{"a", "b", "c", "d"}));
  // Going from 2 to 4 adds the rows with indexes 2 and 3 in one insertion. Comparing the whole
  // list also rules out a removal, reset or layout change, which could make a view rebuild
  // existing rows.
  EXPECT_EQ(heard, QStringList{"inserted 2-3"});

  rows.setLimit(50);
  EXPECT_EQ(shown(rows), source.stringList());
  // A negative limit is stored as 0.
  rows.setLimit(-3);
  EXPECT_EQ(rows.limit(), 0);
  EXPECT_EQ(rows.rowCount(), 0);
}

TEST(LeadingRows, RowsShiftedAcrossTheLimitFollowTheSource) {
  QStringListModel source({"a", "b", "c", "d"});
  LeadingRows rows;
  rows.setSourceModel(&source);
  rows.setLimit(2);

  source.removeRows(0, 1);
  EXPECT_EQ(shown(rows), (QStringList{"b", "c"}));
  // Inserting makes an empty row, so the text is set separately.
  source.insertRows(0, 1);
  source.setData(source.index(0), "z");
  EXPECT_EQ(shown(rows), (QStringList{"z", "b"}));
  // The source is z, b, c, d here; moving row 3 to the front gives d, z, b, c.
  source.moveRows({}, 3, 1, {}, 0);
  EXPECT_EQ(shown(rows), (QStringList{"d", "z"}));
  source.setStringList({"x"});
  EXPECT_EQ(shown(rows), (QStringList{"x"}));
}

}  // namespace
}  // namespace vantor
