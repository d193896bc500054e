/*
 * Compares the Windows failure tables with a tab-separated fixture and checks the texts built
 * around them. readFixture splits the file into named sections and the first test walks them row
 * by row, so a changed table entry needs the same change in the fixture, and an added one also
 * changes the expected counts. The other tests cover how a message from the host is used, ignored
 * or joined into one line, how program names are looked up, and how malformed text is handled.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QMap>
#include <QStringList>

#include <optional>
#include <vector>

#include "core/model/enum_text.h"
#include "core/runtime/connection_check_rules.h"
#include "platform/windows/windows_failures.h"
#include "support/qt_printers.h"
#include "support/test_paths.h"

using namespace vantor;

namespace {

struct Row {
  QString key;
  QString value;
};

// The sections of the fixture: "[codes]", "[messages]", "[apps]".
QMap<QString, std::vector<Row>> readFixture() {
  QFile file((vantor::test::testDataDir() + QStringLiteral("/platform/windows_failure_maps.tsv")));
  // A missing file gives an empty map; the row counts asserted by the first test then fail,
  // instead of its loops passing over nothing.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QMap<QString, std::vector<Row>> sections;
  QString section;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
    if (line.isEmpty() || line.startsWith(u'#')) continue;
    if (line.startsWith(u'[')) {
      // Strips the brackets: [codes] has 7 characters, and mid(1, 5) leaves codes.
      section = line.mid(1, line.size() - 2);
      continue;
    }
    const QStringList fields = line.split(u'\t');
    // A line without exactly one tab is dropped silently here; the expected counts make the loss
    // visible.
    if (fields.size() == 2) sections[section].push_back({fields[0], fields[1]});
  }
  return sections;
}

// Texts no caller would send but a broken host could.
std::vector<QString> hostileTexts() {
  QString loneSurrogate = QStringLiteral("a");
  loneSurrogate += QChar(0xD800);
  QString controls;
  // Covers the 32 characters from 0x00 to 0x1f, including the zero character, which a QString can
  // hold.
  for (char16_t c = 0; c < 0x20; ++c) controls += QChar(c);
  return {QString(),     QString(10000, u'x'),   QString(10000, u'\n'),           controls,
          loneSurrogate, QString(QChar(0xDC00)), QStringLiteral("core_refused\n")};
}

}  // namespace

TEST(WindowsFailures, TablesMatchTheFixtureRowForRow) {
  const auto fixture = readFixture();
  ASSERT_EQ(fixture.value(QStringLiteral("codes")).size(), 59u);
  ASSERT_EQ(fixture.value(QStringLiteral("messages")).size(), 83u);
  ASSERT_EQ(fixture.value(QStringLiteral("apps")).size(), 5u);

  for (const Row& row : fixture.value(QStringLiteral("codes"))) {
    SCOPED_TRACE(row.key.toStdString());
    const std::optional<FailureCode> mapped = WindowsFailures::mappedCode(row.key);
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ(enumName(*mapped), row.value);
  }
  for (const Row& row : fixture.value(QStringLiteral("messages"))) {
    SCOPED_TRACE(row.key.toStdString());
    EXPECT_EQ(WindowsFailures::mappedMessage(row.key), std::optional<QString>(row.value));
    // core_refused is left out because message() adds the host's text to it, as the cases in the
    // next test show.
    if (row.key != u"core_refused") {
      EXPECT_EQ(WindowsFailures::message(row.key, QStringLiteral("host text")), row.value);
    }
  }
  for (const Row& row : fixture.value(QStringLiteral("apps"))) {
    EXPECT_EQ(WindowsFailures::appName(row.key), row.value);
  }
  // The tables hold nothing beyond the fixture.
  for (const char* extra : {"ok", "BUSY", "busy ", "canceled2", "start_failed"}) {
    // Wrong case, a trailing blank and an added digit are among these: keys must match exactly,
    // with no trimming or case folding.
    EXPECT_EQ(WindowsFailures::mappedCode(QString::fromLatin1(extra)), std::nullopt) << extra;
    EXPECT_EQ(WindowsFailures::mappedMessage(QString::fromLatin1(extra)), std::nullopt) << extra;
  }
}

TEST(WindowsFailures, FailureTakesTheCodeMapAndTheMessageRules) {
  struct Case {
    QString code;
    QString message;
    FailureCode failure;
    QString text;
  };
  // helper_timeout has its own text and ignores the host's. An unknown code shows the trimmed host
  // text, or itself in brackets if there is none; with no code either, a general sentence remains.
  // For core_refused a line break and the blanks around it become one space, so "a  b\r\n\tc"
  // gives "a  b c" with its double blank kept, and a lone \r counts as a break too.
  const Case cases[] = {
      {QStringLiteral("helper_timeout"), QStringLiteral("anything"), FailureCode::helperNoAnswer,
       QStringLiteral("后台服务没在规定时间内答话。请等几秒再点一次；一直这样就重启电脑试试。")},
      {QStringLiteral("weird_code"), QString(), FailureCode::tunnelStartFailed,
       QStringLiteral("连接没能建立（weird_code）。")},
      {QStringLiteral("weird_code"), QStringLiteral("  端口被占  "), FailureCode::tunnelStartFailed,
       QStringLiteral("端口被占")},
      {QString(), QStringLiteral("   "), FailureCode::tunnelStartFailed, QStringLiteral("连接没能建立，请稍后再试。")},
      {QStringLiteral("write_config_failed"), QString(), FailureCode::tunnelStartFailed,
       QStringLiteral("配置写不进去（硬盘满了或被安全软件拦了）。")},
      {QStringLiteral("app_quitting"), QString(), FailureCode::cancelled,
       QStringLiteral("岫珀正在退出，这次操作没有执行。")},
      {QStringLiteral("core_refused"), QStringLiteral("line one\n   line two  "), FailureCode::coreRefused,
       QStringLiteral("连接服务拒绝启动。line one line two")},
      {QStringLiteral("core_refused"), QStringLiteral("a  b\r\n\tc"), FailureCode::coreRefused,
       QStringLiteral("连接服务拒绝启动。a  b c")},
      {QStringLiteral("core_refused"), QStringLiteral("one\rtwo \r\n three"), FailureCode::coreRefused,
       QStringLiteral("连接服务拒绝启动。one two three")},
      {QStringLiteral("core_refused"), QString(), FailureCode::coreRefused,
       QStringLiteral("连接服务拒绝启动。详情见诊断日志。")},
      {QStringLiteral("core_refused"), QStringLiteral("数据目录的 ACL 把写权限给了 Everyone"), FailureCode::coreRefused,
       QStringLiteral("岫珀的数据目录权限被其他软件改过，为了安全拒绝启动。请重新运行一次岫珀安装程序修复。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.code + u'|' + c.message).toStdString());
    const VantorFailure failure = WindowsFailures::failure(c.code, c.message, QStringLiteral("d"));
    EXPECT_EQ(failure.code(), c.failure);
    EXPECT_EQ(failure.message(), c.text);
    // The detail passes through unchanged whichever message was chosen; the check after the loop
    // shows that an absent one stays absent.
    EXPECT_EQ(failure.detail(), std::optional<QString>(QStringLiteral("d")));
  }
  EXPECT_EQ(WindowsFailures::failure(QStringLiteral("busy"), QString(), std::nullopt).detail(), std::nullopt);
}

TEST(WindowsFailures, AppNamesMatchExactly) {
  // An exact name is translated; a different case or a trailing blank returns the input itself, so
  // an unknown program still has a name to show.
  EXPECT_EQ(WindowsFailures::appName(QStringLiteral("Pellamor")), QStringLiteral("澄栎加速"));
  EXPECT_EQ(WindowsFailures::appName(QStringLiteral("pellamor")), QStringLiteral("pellamor"));
  EXPECT_EQ(WindowsFailures::appName(QStringLiteral("LetsVPN ")), QStringLiteral("LetsVPN "));
  EXPECT_EQ(WindowsFailures::appName(QString()), QString());
}

TEST(WindowsFailures, HostileTextsNeverThrow) {
  for (const QString& text : hostileTexts()) {
    // Traces the length, since the texts themselves can be 10000 characters long or unprintable.
    SCOPED_TRACE(text.size());
    EXPECT_NO_THROW({
      (void)WindowsFailures::failure(text, text, text);
      (void)WindowsFailures::failure(QStringLiteral("core_refused"), text, std::nullopt);
      (void)WindowsFailures::appName(text);
      (void)ConnectionCheckRules::windowsOtherVpnTunnel(text);
    });
    // Null differs from empty in Qt: even QString() as both code and message must produce a real
    // string.
    EXPECT_FALSE(WindowsFailures::message(text, text).isNull());
  }
  // A message of blanks and line breaks only is no message.
  EXPECT_EQ(WindowsFailures::message(QString(), QString(10000, u'\n')), QStringLiteral("连接没能建立，请稍后再试。"));
}
