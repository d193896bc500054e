/*
 * Checks LeadingRows, a proxy model that shows the first rows of its source up to a limit, by the
 * rows it reads out and by the signals a view would hear. The tests change a QStringListModel and
 * compare both. Rows added after the shown ones arrive in a later turn of the event loop, so a
 * test has to drain the posted work before reading them; removals and rows put among the shown
 * ones take effect within the call. In several tests a QAbstractItemModelTester aborts when
 * signals and contents disagree.
 */
#include <QAbstractItemModelTester>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <memory>

#include "support/event_loop.h"
#include "support/qt_printers.h"
#include "ui/leading_rows.h"

namespace vantor {
namespace {

// Reads as a view does, so rows still waiting for a later turn are left out.
QStringList shown(const LeadingRows& rows) {
  QStringList out;
  for (int i = 0; i < rows.rowCount(); ++i) out << rows.index(i, 0).data().toString();
  return out;
}

TEST(LeadingRows, RaisingTheLimitAppendsTheRowsThatComeIntoIt) {
  QStringListModel source({"a", "b", "c", "d", "e"});
  LeadingRows rows;
  rows.setSourceModel(&source);
  // The limit starts at zero, so a source alone shows nothing.
  EXPECT_EQ(rows.rowCount(), 0);
  rows.setLimit(2);
  EXPECT_EQ(shown(rows), (QStringList{"a", "b"}));

  // What a view hears: only the new rows, at the end; the rows it has stay.
  QStringList heard;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { heard << QStringLiteral("inserted %1-%2").arg(first).arg(last); });
  // Removals, resets and layout changes are recorded as well, so that the single insertion
  // expected below rules them out.
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, [&] { heard << "removed"; });
  QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { heard << "reset"; });
  QObject::connect(&rows, &QAbstractItemModel::layoutChanged, [&] { heard << "layout"; });
  rows.setLimit(4);
  EXPECT_EQ(shown(rows), (QStringList{"a", "b", "c", "d"}));
  EXPECT_EQ(heard, QStringList{"inserted 2-3"});

  rows.setLimit(50);
  EXPECT_EQ(shown(rows), source.stringList());
  // A negative limit is clamped to zero and empties the model.
  rows.setLimit(-3);
  EXPECT_EQ(rows.limit(), 0);
  EXPECT_EQ(rows.rowCount(), 0);
}

TEST(LeadingRows, RowsShiftedAcrossTheLimitFollowTheSource) {
  QStringListModel source({"a", "b", "c", "d"});
  LeadingRows rows;
  // What a view hears must add up to what it then reads.
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setSourceModel(&source);
  rows.setLimit(2);

  // "c" moves up from below the limit to fill the free place.
  source.removeRows(0, 1);
  EXPECT_EQ(shown(rows), (QStringList{"b", "c"}));
  // The new row at the top pushes "c" out again. It starts as an empty string and gets its text
  // from setData.
  source.insertRows(0, 1);
  source.setData(source.index(0), "z");
  EXPECT_EQ(shown(rows), (QStringList{"z", "b"}));
  // The source reads z, b, c, d here; its last row goes to the front and "b" falls below the
  // limit.
  source.moveRows({}, 3, 1, {}, 0);
  EXPECT_EQ(shown(rows), (QStringList{"d", "z"}));
  // Three empty rows follow "d", and just one of them fits.
  source.insertRows(1, 3);
  EXPECT_EQ(shown(rows), (QStringList{"d", ""}));
  // This takes the three empty rows and "z", leaving d, b, c.
  source.removeRows(1, 4);
  EXPECT_EQ(shown(rows), (QStringList{"d", "b"}));
  // Replacing the list resets the source, but the limit of 2 stays.
  source.setStringList({"x"});
  EXPECT_EQ(shown(rows), (QStringList{"x"}));
  // Both rows come after the shown one, so they wait for the event loop, and the limit lets in
  // only the first.
  source.insertRows(1, 2);
  test::drainPostedWork();
  EXPECT_EQ(rows.rowCount(), 2);
}

TEST(LeadingRows, ASourceThatGoesLeavesNoRows) {
  auto source = std::make_unique<QStringListModel>(QStringList{"a", "b"});
  LeadingRows rows;
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setSourceModel(source.get());
  rows.setLimit(5);
  // The source dies while two of its rows are on show; the proxy must let go of both the rows and
  // the pointer.
  source.reset();
  EXPECT_EQ(rows.sourceModel(), nullptr);
  EXPECT_EQ(rows.rowCount(), 0);
}

TEST(LeadingRows, AChangedRowInViewIsSignalledAndOneBelowTheLimitIsNot) {
  QStringListModel source({"a", "b", "c"});
  LeadingRows rows;
  rows.setSourceModel(&source);
  rows.setLimit(2);
  QList<int> changed;
  QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to) { changed << from.row() << to.row(); });
  // Row 1 is inside the limit and is recorded as the range 1 to 1; row 2 lies outside and adds
  // nothing.
  source.setData(source.index(1), "B");
  source.setData(source.index(2), "C");
  EXPECT_EQ(changed, (QList<int>{1, 1}));
  EXPECT_EQ(shown(rows), (QStringList{"a", "B"}));
}

// A view out of sight: rows that come in at the end arrive one per turn after the change
// that brought them, rows that go leave at once, and in sight again the view has them all.
TEST(LeadingRows, PacedRowsComeOnePerTurnAndCatchUpOnceUnpaced) {
  QStringListModel source({"a", "b"});
  LeadingRows rows;
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Pacing is on before the source is set, so even the first two rows have to wait.
  rows.setPaced(true);
  rows.setSourceModel(&source);
  rows.setLimit(10);
  EXPECT_EQ(rows.rowCount(), 0);
  test::drainPostedWork();
  EXPECT_EQ(shown(rows), (QStringList{"a", "b"}));

  QStringList heard;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { heard << QStringLiteral("inserted %1-%2").arg(first).arg(last); });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved,
                   [&](const QModelIndex&, int first, int last) { heard << QStringLiteral("removed %1-%2").arg(first).arg(last); });
  // The two rows come as two separate signals, one for each turn.
  source.insertRows(2, 2);
  EXPECT_EQ(heard, QStringList());
  test::drainPostedWork();
  EXPECT_EQ(heard, (QStringList{"inserted 2-2", "inserted 3-3"}));

  heard.clear();
  source.removeRows(0, 1);
  EXPECT_EQ(heard, QStringList{"removed 0-0"});
  // A row put in front of the shown ones does not wait, even while paced.
  source.insertRows(0, 1);
  source.setData(source.index(0), "z");
  EXPECT_EQ(shown(rows), (QStringList{"z", "b", "", ""}));

  heard.clear();
  source.insertRows(4, 3);
  // Leaving the paced state brings in the three waiting rows with one signal inside this call,
  // with nothing drained first.
  rows.setPaced(false);
  EXPECT_EQ(heard, QStringList{"inserted 4-6"});
  EXPECT_EQ(rows.rowCount(), 7);
  // Unpaced rows at the end still go through the event loop, only not one by one.
  source.insertRows(7, 1);
  test::drainPostedWork();
  EXPECT_EQ(rows.rowCount(), 8);
}

// In sight, rows the source adds after the shown ones are built in a turn of their
// own, all together, not in the turn that added them (a tap's); rows put among the
// shown ones still come at once.
TEST(LeadingRows, RowsAddedAfterTheShownOnesComeTogetherInTheNextTurn) {
  QStringListModel source({"a", "b"});
  LeadingRows rows;
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setSourceModel(&source);
  rows.setLimit(10);
  EXPECT_EQ(shown(rows), (QStringList{"a", "b"}));

  QStringList heard;
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int last) { heard << QStringLiteral("inserted %1-%2").arg(first).arg(last); });
  source.insertRows(2, 3);
  EXPECT_EQ(heard, QStringList());
  EXPECT_EQ(rows.rowCount(), 2);
  test::drainPostedWork();
  EXPECT_EQ(heard, QStringList{"inserted 2-4"});
  EXPECT_EQ(rows.rowCount(), 5);

  heard.clear();
  source.insertRows(0, 1);
  EXPECT_EQ(heard, QStringList{"inserted 0-0"});
  EXPECT_EQ(rows.rowCount(), 6);
}

}  // namespace
}  // namespace vantor
