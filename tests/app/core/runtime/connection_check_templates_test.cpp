/*
 * Holds the connection check's fixed texts against tab-separated fixtures, then exercises the
 * functions that turn a check code into a finished row. The tables are compared position by
 * position, so the order of entries counts as well as their content. The other tests pass literal
 * codes and values and read no fixture, so a missing data file fails the first test alone.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "core/model/enum_text.h"
#include "core/runtime/connection_check_rules.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"

using namespace vantor;

namespace {

// The tab-separated rows of a fixture under tests/data/conncheck, comments left out.
QList<QStringList> fixtureRows(const char* name) {
  QFile file((vantor::test::testDataDir() + QStringLiteral("/conncheck/")) + QString::fromLatin1(name));
  // A file that cannot be opened gives no rows, which the callers' fixed row counts turn into a
  // failure instead of a loop that checks nothing.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QStringList> rows;
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.isEmpty() || line.startsWith('#')) continue;
    // The split keeps empty cells, so a row has its full column count even when a text is blank.
    rows << QString::fromUtf8(line).split(u'\t');
  }
  return rows;
}

// A lone "-" means no text at all; an empty cell stays a present but empty string, and the two do
// not compare equal.
std::optional<QString> field(const QString& text) {
  return text == u"-" ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

TEST(ConnectionCheckTemplates, EveryTemplateAndAdviceTextMatchesTheFixture) {
  const QList<QStringList> rows = fixtureRows("row_templates.tsv");
  const auto& templates = ConnectionCheckRules::templates();
  ASSERT_EQ(rows.size(), 71);
  ASSERT_EQ(templates.size(), rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const QStringList& r = rows[i];
    // Checked before any cell is read, because the cells below are taken by index up to 5.
    ASSERT_EQ(r.size(), 6) << i;
    SCOPED_TRACE(r[0].toStdString());
    EXPECT_EQ(templates[i].first, r[0]);
    const CheckTemplate& t = templates[i].second;
    EXPECT_EQ(enumName(t.state), r[1]);
    EXPECT_EQ(t.priority, r[2].toInt());
    EXPECT_EQ(t.title, r[3]);
    EXPECT_EQ(t.advice, field(r[4]));
    EXPECT_EQ(t.shortText, field(r[5]));
  }

  const QList<QStringList> advice = fixtureRows("windows_advice.tsv");
  const auto& texts = ConnectionCheckRules::windowsTexts();
  ASSERT_EQ(advice.size(), 14);
  ASSERT_EQ(texts.size(), advice.size());
  for (qsizetype i = 0; i < advice.size(); ++i) {
    SCOPED_TRACE(advice[i][0].toStdString());
    EXPECT_EQ(texts[i].first, advice[i][0]);
    EXPECT_EQ(texts[i].second, advice[i][1]);
    // The lookup by key has to agree with the entry found by position, so a duplicate key with a
    // different text would fail here.
    EXPECT_EQ(ConnectionCheckRules::windowsText(advice[i][0]), advice[i][1]);
  }
  EXPECT_EQ(ConnectionCheckRules::windowsText(QStringLiteral("policy_unknown")), std::nullopt);
}

TEST(ConnectionCheckTemplates, RowsFillTheirPlaceholders) {
  const CheckRow low = ConnectionCheckRules::row(QStringLiteral("sub.low"), {{QStringLiteral("gb"), "3.5"}});
  EXPECT_EQ(low, (CheckRow{CheckRowState::warning, QStringLiteral("流量不足 · 剩余 3.5 GB"),
                           QStringLiteral("套餐流量快用完了（剩余 3.5 GB），留意续费。"), 70, QStringLiteral("sub.low"),
                           std::nullopt}));

  const CheckRow ok = ConnectionCheckRules::row(QStringLiteral("line.ok"),
                                                {{QStringLiteral("name"), "东京 01"}, {QStringLiteral("ms"), 182}});
  EXPECT_EQ(ok.detail, QStringLiteral("东京 01 · 182 ms"));
  EXPECT_EQ(ok.badge, QStringLiteral("182 ms"));
  EXPECT_EQ(ok.state, CheckRowState::passed);
  // With no values given, the braces stay in the text, so a value the caller leaves out shows up
  // literally.
  EXPECT_EQ(ConnectionCheckRules::row(QStringLiteral("line.ok")).detail, QStringLiteral("{name} · {ms} ms"));
  // A value that looks like a placeholder is inserted as it is.
  EXPECT_EQ(ConnectionCheckRules::row(QStringLiteral("line.ok"),
                                      {{QStringLiteral("name"), "{ms}"}, {QStringLiteral("ms"), 9}})
                .detail,
            QStringLiteral("{ms} · 9 ms"));

  const CheckRow given = ConnectionCheckRules::row(QStringLiteral("pre.helperNoAnswer"), {}, QStringLiteral("等一下"));
  EXPECT_EQ(given.advice, QStringLiteral("等一下"));
  EXPECT_EQ(given.state, CheckRowState::warning);
  // The fourth argument replaces the detail alone: the state still comes from the code, and the
  // advice stays absent.
  const CheckRow busy = ConnectionCheckRules::row(QStringLiteral("proxy.busy"), {}, std::nullopt, QStringLiteral("正在断开…"));
  EXPECT_EQ(busy.detail, QStringLiteral("正在断开…"));
  EXPECT_EQ(busy.state, CheckRowState::skipped);
  EXPECT_EQ(busy.advice, std::nullopt);
}

TEST(ConnectionCheckTemplates, AnUnknownCodeIsAnArgumentError) {
  try {
    ConnectionCheckRules::row(QStringLiteral("net.maybe"));
    FAIL() << "no error";
  } catch (const CheckArgumentError& e) {
    EXPECT_EQ(e.argument(), QStringLiteral("code"));
    EXPECT_EQ(e.message(), QStringLiteral("没有这个连接检查码"));
    EXPECT_EQ(e.invalidValue(), QStringLiteral("net.maybe"));
  }
}

TEST(ConnectionCheckTemplates, TheQuickModeTunnelTextNamesTheProgramTwice) {
  EXPECT_EQ(ConnectionCheckRules::windowsOtherVpnQuick(QStringLiteral("快连")),
            QStringLiteral("电脑上开着「快连」的虚拟网卡，快速模式的流量也会被它接走，可能变慢或连不上：如果连不上，"
                           "先在 快连 里断开它。"));
}
