// Quick taps and keys on what opens a sheet, before that sheet shows: each opens
// at most one sheet, the one tapped first, and no Escape is lost.
#include <gtest/gtest.h>

#include "journeys/journey_fixture.h"
#include "support/qt_printers.h"

namespace vantor::test {
namespace {

// What the driver's `sheets` tells once no sheet is on its way.
struct Sheets {
  int open = 0;
  int mostShown = 0;
  QStringList titles;  // shown now
  QStringList drawn;   // drawn since the last taps
};

class SheetTaps : public JourneyTest {
 protected:
  Sheets sheets() {
    const QString reply = send(QStringLiteral("sheets"));
    EXPECT_TRUE(reply.startsWith(QLatin1String("ok "))) << reply.toStdString();
    const QStringList parts = reply.mid(3).split(u'\t');
    if (parts.size() != 4) return {};
    return {parts[0].toInt(), parts[1].toInt(), parts[2].split(u'|', Qt::SkipEmptyParts),
            parts[3].split(u'|', Qt::SkipEmptyParts)};
  }
  void taps(int gapMs, const QStringList& steps) {
    expectOk(send(QStringLiteral("taps %1 ").arg(gapMs) + steps.join(u'\t')));
  }
  // Escape until only `keep` sheets are open, one press a sheet.
  void closeDownTo(int keep) {
    Sheets now = sheets();
    for (int left = now.open - keep; left > 0; --left) {
      key(QStringLiteral("Escape"));
      now = sheets();
    }
    EXPECT_EQ(now.open, keep) << "Escape left sheets open";
  }
  void openSheet(const QString& opener, const QString& title) {
    click(opener);
    wait(QStringLiteral("sheet-title"), {QStringLiteral("text=") + title});
  }
};

// A row or button that opens a sheet, reached from the home page; `below`: the
// sheet it lives in, opened by `reach` (none for a page's own row).
struct Opener {
  const char* name;
  QStringList reach;  // clicks, each waited on
  QString below;
  QString step;  // "click:<name>" or "hold:<name>:<ms>"
  QString title;
  // A second tap that lands in the sheet once it shows may choose another language
  // there, which retitles every sheet: only the counts are checked (and it runs last).
  bool retitles = false;
};

TEST_F(SheetTaps, QuickTapsAndEscapeOpenAtMostTheFirstSheetAndDropOrCloseIt) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());
  click(QStringLiteral("nav-subscriptions"));
  wait(QStringLiteral("subs-card-0"));
  const QString card = read(QStringLiteral("subs-card-0-name"), QStringLiteral("text"));

  const std::vector<Opener> openers = {
      {"about", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-about"), QStringLiteral("关于岫珀")},
      {"rules", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-rules"), QStringLiteral("规则设置")},
      {"add chooser", {QStringLiteral("nav-subscriptions")}, {}, QStringLiteral("click:subs-add"),
       QStringLiteral("添加订阅")},
      {"detail", {QStringLiteral("nav-subscriptions")}, {}, QStringLiteral("click:subs-card-0"), card},
      {"rule editor",
       {QStringLiteral("nav-settings"), QStringLiteral("settings-rules"), QStringLiteral("rules-source-option-1")},
       QStringLiteral("规则设置"),
       QStringLiteral("click:rule-add"), QStringLiteral("添加规则")},
      {"diagnostics", {QStringLiteral("nav-settings"), QStringLiteral("settings-about")}, QStringLiteral("关于岫珀"),
       QStringLiteral("hold:about-version-area:900"), QStringLiteral("诊断日志")},
      {"remove confirm", {QStringLiteral("nav-subscriptions"), QStringLiteral("subs-card-0")}, card,
       QStringLiteral("click:detail-remove"), QStringLiteral("移除订阅")},
      {"language", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-language"),
       QStringLiteral("语言"), true},
  };
  const int gaps[] = {0, 10, 30, 60, 120};

  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.name);
    for (const QString& step : opener.reach) click(step);
    const int base = opener.below.isEmpty() ? 0 : 1;
    if (base == 1) wait(QStringLiteral("sheet-title"), {QStringLiteral("text=") + opener.below});
    ASSERT_EQ(sheets().open, base);
    QStringList allowed{opener.title};
    if (base == 1) allowed << opener.below;
    for (const int gap : gaps) {
      SCOPED_TRACE(gap);
      // Twice on the opener: one sheet, the one asked for (a second tap that lands on
      // the barrier of the sheet already shown closes it).
      taps(gap, {opener.step, opener.step});
      Sheets after = sheets();
      EXPECT_LE(after.open, base + 1);
      EXPECT_LE(after.mostShown, base + 1);
      for (const QString& title : after.drawn) {
        EXPECT_TRUE(opener.retitles || allowed.contains(title)) << title.toStdString();
      }
      if (after.open == base + 1 && !opener.retitles) {
        EXPECT_EQ(after.titles.value(base), opener.title);
      }
      closeDownTo(base);

      // Escape at once: the sheet never shows, or shows and closes.
      taps(gap, {opener.step, QStringLiteral("key:Escape")});
      after = sheets();
      EXPECT_EQ(after.open, base);
      EXPECT_LE(after.mostShown, base + 1);
      for (const QString& title : after.drawn) {
        EXPECT_TRUE(opener.retitles || allowed.contains(title)) << title.toStdString();
      }
      closeDownTo(base);
    }
    closeDownTo(0);
  }
}

// The detail sheet of the card tapped first: a second card tapped while it is
// on its way never shows in it.
TEST_F(SheetTaps, ASecondCardTappedWhileTheFirstsSheetComesNeverShowsInIt) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());
  click(QStringLiteral("nav-subscriptions"));
  addByLink(QStringLiteral("subs-add"), manyNodesUrl());
  wait(QStringLiteral("subs-card-1"));
  const QString firstServers = read(QStringLiteral("subs-card-0-servers"), QStringLiteral("text"));
  ASSERT_NE(firstServers, read(QStringLiteral("subs-card-1-servers"), QStringLiteral("text")));

  for (const int gap : {0, 10, 30, 60, 120}) {
    SCOPED_TRACE(gap);
    taps(gap, {QStringLiteral("click:subs-card-0"), QStringLiteral("click:subs-card-1")});
    const Sheets after = sheets();
    EXPECT_LE(after.open, 1);
    EXPECT_LE(after.mostShown, 1);
    if (after.open == 1) {
      const QString servers = read(QStringLiteral("detail-servers"), QStringLiteral("value"));
      EXPECT_TRUE(firstServers.contains(servers)) << servers.toStdString() << " / " << firstServers.toStdString();
    }
    closeDownTo(0);
  }
}

}  // namespace
}  // namespace vantor::test
