/*
 * Checks that RowListModel turns a new list of values into the smallest set of row signals and
 * shares the caller's data instead of copying it. setValues compares the new list with the current
 * one, and views learn of the difference through removed, inserted and changed rows. Signal spies
 * record what is sent, and the reference counts of the strings show what was copied. The last test
 * follows the same sharing through a Subscription and its node model.
 */
#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "models/proxy_node.h"
#include "models/row_list_model.h"
#include "models/subscription.h"
#include "support/qt_printers.h"

namespace vantor {
namespace {

using ui::ProxyNode;

// Makes one node per character, so abX stands for three rows tagged a, b and X. Together with
// tagsOf this lets the cases below write lists as short strings.
QList<ProxyNode> nodesNamed(const QString& names) {
  QList<ProxyNode> nodes;
  for (const QChar c : names) nodes.append(ProxyNode{QString(c), QStringLiteral("node ") + c, std::nullopt});
  return nodes;
}

QString tagsOf(const RowListModel& model) {
  QString tags;
  // Roles are found by name because their numbers belong to the model.
  const int tagRole = model.roleNames().key("tag");
  for (int i = 0; i < model.rowCount(); ++i) tags += model.data(model.index(i), tagRole).toString();
  return tags;
}

TEST(RowListModelTest, AChangedListTellsViewsOnlyWhatChanged) {
  struct Case {
    const char* name;
    QString before;
    QString after;
    QList<QVariantList> removed;   // first, last
    QList<QVariantList> inserted;  // first, last
    QList<int> changed;
  };
  // Rows equal at the start and at the end are left alone, and only the stretch between them is
  // reported. From abcdef to abXYZWef, ab and ef stay, rows 2 to 3 are removed and rows 2 to 5
  // inserted. If the stretch keeps its length, rows are compared one by one: abcdef to aXcYef
  // changes rows 1 and 3, and c at row 2 stays silent.
  const QList<Case> cases = {
      {"same rows", "abcd", "abcd", {}, {}, {}},
      {"into an empty list", "", "abc", {}, {{0, 2}}, {}},
      {"all leave", "abc", "", {{0, 2}}, {}, {}},
      {"one comes in the middle", "abcd", "abXcd", {}, {{2, 2}}, {}},
      {"two leave at the end", "abcd", "ab", {{2, 3}}, {}, {}},
      {"a stretch of another length", "abcdef", "abXYZWef", {{2, 3}}, {{2, 5}}, {}},
      {"rows of the same stretch change one by one", "abcdef", "aXcYef", {}, {}, {1, 3}},
      {"nothing shared", "abc", "xyzw", {{0, 2}}, {{0, 3}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowListModel model(ProxyNode::staticMetaObject);
    // The first fill comes before the spies, so that only the signals of the second one are
    // counted.
    model.setValues(nodesNamed(c.before));
    // Aborts the run as soon as the model's signals and its contents disagree, such as a row count
    // that does not match an insertion.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy count(&model, &RowListModel::countChanged);
    model.setValues(nodesNamed(c.after));

    EXPECT_EQ(tagsOf(model), c.after);
    EXPECT_EQ(model.count(), c.after.size());
    QList<QVariantList> removedRanges;
    // The first argument of these signals is the parent index. Dropping it leaves first and last.
    for (const QVariantList& s : removed) removedRanges.append(s.mid(1));
    QList<QVariantList> insertedRanges;
    for (const QVariantList& s : inserted) insertedRanges.append(s.mid(1));
    QList<int> changedRows;
    for (const QVariantList& s : changed) {
      const auto from = s.at(0).value<QModelIndex>();
      const auto to = s.at(1).value<QModelIndex>();
      // One dataChanged may cover several rows. Spreading it into single rows keeps the check
      // independent of how the model groups them.
      for (int row = from.row(); row <= to.row(); ++row) changedRows.append(row);
    }
    EXPECT_EQ(removedRanges, c.removed);
    EXPECT_EQ(insertedRanges, c.inserted);
    EXPECT_EQ(changedRows, c.changed);
    // A reset would give the right rows too, but views would lose their current item and
    // selection.
    EXPECT_EQ(reset.count(), 0);
    // A removal followed by an insertion still announces the count once: 6 rows becoming 8 give
    // one signal. Equal sizes give none.
    EXPECT_EQ(count.count(), c.before.size() == c.after.size() ? 0 : 1);
  }
}

TEST(RowListModelTest, RowsAndTheirRolesReadAsTheValuesGiven) {
  RowListModel model(ProxyNode::staticMetaObject);
  model.setValues(QList<ProxyNode>{{"t1", "香港 01", QStringLiteral("hk")}, {"t2", "日本", std::nullopt}});
  const QHash<int, QByteArray> roles = model.roleNames();
  EXPECT_EQ(roles.value(RowListModel::kRowRole), QByteArrayLiteral("row"));
  EXPECT_EQ(model.data(model.index(1), roles.key("name")), QVariant(QStringLiteral("日本")));
  EXPECT_EQ(model.data(model.index(0), roles.key("flagCode")), QVariant(QStringLiteral("hk")));
  // A missing optional reads as an empty string, not as an invalid variant, so views get the same
  // type for each row.
  EXPECT_EQ(model.data(model.index(1), roles.key("flagCode")), QVariant(QString()));
  EXPECT_EQ(model.data(model.index(0), RowListModel::kRowRole).value<ProxyNode>().tag, QStringLiteral("t1"));
  EXPECT_EQ(model.get(1).value<ProxyNode>(), (ProxyNode{"t2", "日本", std::nullopt}));
  // Two rows are loaded, so 2 is the first index past the end. Indexes out of range and unknown
  // roles give an invalid QVariant.
  EXPECT_FALSE(model.get(2).isValid());
  EXPECT_FALSE(model.get(-1).isValid());
  EXPECT_FALSE(model.data(model.index(0), RowListModel::kRowRole + 99).isValid());

  // Rows given as variants (objects or values) read the same way.
  RowListModel variants(ProxyNode::staticMetaObject);
  variants.setRows({QVariant::fromValue(ProxyNode{"v1", "one", std::nullopt})});
  EXPECT_EQ(variants.data(variants.index(0), roles.key("name")), QVariant(QStringLiteral("one")));
  EXPECT_EQ(variants.get(0).value<ProxyNode>().tag, QStringLiteral("v1"));
}

// A 10,000-server list lands in one turn of the loop: the model takes the list as it
// is, and a row is copied only while a view holds what it asked for.
TEST(RowListModelTest, LandingRowsCopiesNoneOfThemUntilAViewAsks) {
  QList<ProxyNode> nodes;
  for (int i = 0; i < 10000; ++i) {
    // arg() gives each tag a buffer of its own, held by one owner. A bare literal would already
    // count as shared and spoil the measurement.
    nodes.append(ProxyNode{QStringLiteral("n%1").arg(i), QStringLiteral("节点 %1").arg(i), QStringLiteral("hk")});
  }
  // Lists the rows whose tag buffer has a second owner, meaning that the row or its tag was copied
  // somewhere. Access goes through as_const because a non-const operator[] would detach the shared
  // list and copy the nodes itself.
  const auto copiedRows = [&nodes] {
    QList<int> rows;
    for (int i = 0; i < nodes.size(); ++i) {
      if (!std::as_const(nodes)[i].tag.isDetached()) rows.append(i);
    }
    return rows;
  };
  RowListModel model(ProxyNode::staticMetaObject);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  model.setValues(nodes);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(model.count(), 10000);
  EXPECT_EQ(copiedRows(), QList<int>{});

  {
    // get copies a whole node and data only the tag, and either one raises the reference count.
    // Both variants die with the block, after which no row may still be shared, so the model must
    // not keep what it handed out.
    const QVariant row = model.get(42);
    const QVariant tag = model.data(model.index(7000), model.roleNames().key("tag"));
    EXPECT_EQ(copiedRows(), (QList<int>{42, 7000}));
  }
  EXPECT_EQ(copiedRows(), QList<int>{});

  // The same list again, or an equal one, changes nothing.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.setValues(nodes);
  // This list has equal nodes in a buffer of its own, so the model has to compare values and
  // cannot rely on the two lists sharing data.
  model.setValues(QList<ProxyNode>(nodes.cbegin(), nodes.cend()));
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(inserted.count(), 1);
}

// The subscription's server rows are its own node list, not a copy of it.
TEST(RowListModelTest, ASubscriptionsServerRowsShareItsNodes) {
  ui::Subscription subscription(QStringLiteral("s"), QStringLiteral("name"), QStringLiteral("https://example.com/s"));
  ui::Subscription::Fields fields = subscription.fields();
  for (int i = 0; i < 5000; ++i) fields.nodes.append(ProxyNode{QStringLiteral("n%1").arg(i), QStringLiteral("节点"), {}});
  // The fields are moved in, so that no second list stays behind here to blur the count of copies.
  ASSERT_TRUE(subscription.update(std::move(fields)));

  const RowListModel& rows = *subscription.nodeModel();
  ASSERT_EQ(rows.count(), 5000);
  // The variant is gone at the end of this statement and does not affect the count that follows.
  EXPECT_EQ(rows.data(rows.index(4999), rows.roleNames().key("tag")), QVariant(QStringLiteral("n4999")));
  int copied = 0;
  for (const ProxyNode& node : subscription.nodes()) copied += node.tag.isDetached() ? 0 : 1;
  EXPECT_EQ(copied, 0);
}

}  // namespace
}  // namespace vantor
