// Quick taps and keys on what opens a sheet, before that sheet shows: each opens
// at most one sheet, the one tapped first, and no Escape is lost.
#include <gtest/gtest.h>

#include "journeys/journey_fixture.h"
#include "support/qt_printers.h"

namespace vantor::test {
namespace {

using SheetTaps = JourneyTest;

// A row or button that opens a sheet, reached from the home page; `below`: the
// sheet it lives in, opened by `reach` (none for a page's own row).
struct Opener {
  const char* name;
  QStringList reach;  // clicks, each waited on
  QString below;
  QString step;  // "click:<name>" or "hold:<name>:<ms>"
  // Empty for the language sheet: a second tap that lands in it once it shows may
  // choose another language, which retitles every sheet (so it runs last).
  QString title;
};

TEST_F(SheetTaps, QuickTapsAndEscapeOpenAtMostTheFirstSheetAndDropOrCloseIt) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());
  click(QStringLiteral("nav-subscriptions"));
  wait(QStringLiteral("subs-card-0"));
  const QString card = read(QStringLiteral("subs-card-0-name"), QStringLiteral("text"));
  const QString about = QStringLiteral("关于岫珀");
  const QString rules = QStringLiteral("规则设置");

  const std::vector<Opener> openers = {
      {"about", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-about"), about},
      {"rules", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-rules"), rules},
      {"add chooser", {QStringLiteral("nav-subscriptions")}, {}, QStringLiteral("click:subs-add"),
       QStringLiteral("添加订阅")},
      {"detail", {QStringLiteral("nav-subscriptions")}, {}, QStringLiteral("click:subs-card-0"), card},
      {"rule editor",
       {QStringLiteral("nav-settings"), QStringLiteral("settings-rules"), QStringLiteral("rules-source-option-1")},
       rules, QStringLiteral("click:rule-add"), QStringLiteral("添加规则")},
      {"diagnostics", {QStringLiteral("nav-settings"), QStringLiteral("settings-about")}, about,
       QStringLiteral("hold:about-version-area:900"), QStringLiteral("诊断日志")},
      {"remove confirm", {QStringLiteral("nav-subscriptions"), QStringLiteral("subs-card-0")}, card,
       QStringLiteral("click:detail-remove"), QStringLiteral("移除订阅")},
      {"language", {QStringLiteral("nav-settings")}, {}, QStringLiteral("click:settings-language"), {}},
  };

  for (const Opener& opener : openers) {
    SCOPED_TRACE(opener.name);
    for (const QString& step : opener.reach) click(step);
    QStringList below;
    if (!opener.below.isEmpty()) {
      wait(QStringLiteral("sheet-title"), {QStringLiteral("text=") + opener.below});
      below << opener.below;
    }
    expectOneSheetPerTap(opener.step, below, opener.title);
    closeSheetsDownTo(0);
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
    const SheetCount after = sheets();
    EXPECT_LE(after.open, 1);
    EXPECT_LE(after.mostShown, 1);
    if (after.open == 1) {
      const QString servers = read(QStringLiteral("detail-servers"), QStringLiteral("value"));
      EXPECT_TRUE(firstServers.contains(servers)) << servers.toStdString() << " / " << firstServers.toStdString();
    }
    closeSheetsDownTo(0);
  }
}

}  // namespace
}  // namespace vantor::test
