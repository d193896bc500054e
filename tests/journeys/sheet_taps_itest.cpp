// Quick taps and keys on what opens a sheet, before that sheet shows: each opens
// at most one sheet, the one tapped first, and no Escape is lost. Double clicks on
// what opens a sheet, or on a sheet's choice: the second click chooses nothing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <utility>

#include "journeys/journey_fixture.h"
#include "support/event_loop.h"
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

// The user's choices as the client keeps them, from its preference file.
QJsonObject storedChoices(const QString& home) {
  QFile file(home + QStringLiteral("/data/Vantor/preferences.json"));
  const QJsonObject all =
      file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
  QJsonObject choices;
  for (const char* key : {"vantor.theme", "vantor.mode", "vantor.ruleSource", "vantor.autoConnect",
                          "vantor.launchAtLogin", "vantor.keepRunningOnClose", "vantor.connectionMethod",
                          "vantor.language", "vantor.notifications.enabled"}) {
    const QString name = QString::fromLatin1(key);
    if (all.contains(name)) choices.insert(name, all.value(name));
  }
  return choices;
}

// What a double click is tried on: reached by `reach` (clicks from any page, each
// waited on), then `item` double clicked; `shows`: an item of the sheet it opens in a
// turn after the one that closed the sheet it lies in (none: counted at once).
struct DoubleClicked {
  DoubleClicked(QString item, QStringList reach, QString shows = {})
      : item(std::move(item)), reach(std::move(reach)), shows(std::move(shows)) {}
  QString item;
  QStringList reach;
  QString shows;
};

class DoubleClickJourney : public JourneyTest {
 protected:
  // The client's double-click interval, and gaps from press to press within it.
  int interval() { return send(QStringLiteral("hints")).mid(3).section(u' ', 0, 0).toInt(); }
  QList<int> gaps() {
    const int limit = interval();
    EXPECT_GT(limit, 1);
    QList<int> within;
    for (const int gap : {0, 150, 300}) {
      if (!within.contains(std::min(gap, limit - 1))) within << std::min(gap, limit - 1);
    }
    return within;
  }

  void reach(const DoubleClicked& target) {
    for (const QString& step : target.reach) click(step);
    wait(target.item);
  }

  // What one click on the target leaves open; then for each gap, a double click leaves
  // the same, draws nothing else and chooses nothing.
  void expectLikeOneClick(const DoubleClicked& target, const QList<int>& gaps) {
    SCOPED_TRACE(target.item.toStdString());
    reach(target);
    const QStringList below = sheets().titles;
    click(target.item);
    if (!target.shows.isEmpty()) wait(target.shows);
    const QStringList once = sheets().titles;
    ASSERT_NE(once, below) << "one click changed nothing";
    closeSheetsDownTo(0);
    for (const int gap : gaps) {
      SCOPED_TRACE(gap);
      reach(target);
      expectOk(send(QStringLiteral("dblclick %1 %2").arg(target.item).arg(gap)));
      if (!target.shows.isEmpty()) wait(target.shows);
      const SheetCount after = sheets();
      EXPECT_EQ(after.titles, once);
      EXPECT_LE(after.mostShown, std::max(below.size(), once.size()));
      for (const QString& drawn : after.drawn) {
        EXPECT_TRUE(once.contains(drawn) || below.contains(drawn)) << drawn.toStdString();
      }
      closeSheetsDownTo(0);
    }
  }

  // Once the client has stored a choice made after everything before it, the file
  // holds every earlier choice too.
  void storeAChoiceLast() {
    const bool dark = storedChoices(home()).value(QStringLiteral("vantor.theme")).toString() == QLatin1String("dark");
    const QString theme = dark ? QStringLiteral("light") : QStringLiteral("dark");
    click(QStringLiteral("nav-settings"));
    click(QStringLiteral("settings-appearance"));
    click(QStringLiteral("choice-theme-") + theme);
    const QString folder = home() + QStringLiteral("/data/Vantor");
    QFileSystemWatcher watcher({folder});
    EXPECT_TRUE(spinUntil(
        [&] { return storedChoices(home()).value(QStringLiteral("vantor.theme")).toString() == theme; }, 60000));
  }
};

// A double click (the second press 0 to 300 ms after the first, within the system's
// double-click interval) on every row, card and button that opens a sheet: the sheet
// shows as after one click, its second press chose nothing, closed nothing and
// reached nothing beneath.
TEST_F(DoubleClickJourney, ADoubleClickOnWhatOpensASheetLeavesItShownAndChoosesNothing) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());
  // With the user's own rules chosen, the rules sheet offers the rule editor.
  click(QStringLiteral("nav-settings"));
  click(QStringLiteral("settings-rules"));
  click(QStringLiteral("rules-source-option-1"));
  wait(QStringLiteral("rule-add"));
  closeSheetsDownTo(0);
  click(QStringLiteral("nav-subscriptions"));
  click(QStringLiteral("subs-card-0"));
  wait(QStringLiteral("detail-frequency"));
  const QString every = read(QStringLiteral("detail-frequency"), QStringLiteral("value"));
  closeSheetsDownTo(0);
  const QJsonObject choices = storedChoices(home());
  ASSERT_EQ(choices.value(QStringLiteral("vantor.ruleSource")).toString(), QStringLiteral("custom"));

  const QString settings = QStringLiteral("nav-settings");
  const QString subscriptions = QStringLiteral("nav-subscriptions");
  const QString card = QStringLiteral("subs-card-0");
  const QStringList rules = {settings, QStringLiteral("settings-rules")};
  const std::vector<DoubleClicked> targets = {
      {QStringLiteral("settings-method"), {settings}},
      {QStringLiteral("settings-close"), {settings}},
      {QStringLiteral("settings-appearance"), {settings}},
      {QStringLiteral("settings-language"), {settings}},
      {QStringLiteral("settings-rules"), {settings}},
      {QStringLiteral("settings-check"), {settings}},
      {QStringLiteral("settings-terminal-proxy"), {settings}},
      {QStringLiteral("settings-about"), {settings}},
      {QStringLiteral("tool-rules"), {}},
      {QStringLiteral("tool-check"), {}},
      {QStringLiteral("tool-tray"), {}},
      {QStringLiteral("home-rules-link"), {QStringLiteral("nav-home")}},
      {QStringLiteral("subs-add"), {subscriptions}},
      {card, {subscriptions}},
      // Each after a tap in the sheet that does nothing: not the sheet's first press.
      {QStringLiteral("detail-frequency"), {subscriptions, card, QStringLiteral("detail-usage")}},
      {QStringLiteral("detail-edit"), {subscriptions, card, QStringLiteral("detail-usage")}},
      {QStringLiteral("detail-remove"), {subscriptions, card, QStringLiteral("detail-usage")}},
      {QStringLiteral("add-link"), {subscriptions, QStringLiteral("subs-add")}, QStringLiteral("editor-link")},
      {QStringLiteral("add-scan"), {subscriptions, QStringLiteral("subs-add")}, QStringLiteral("qr-drop-zone")},
      {QStringLiteral("rule-add"), rules},
      {QStringLiteral("rule-type"), rules + QStringList{QStringLiteral("rule-add")}},
  };
  const QList<int> within = gaps();
  for (const DoubleClicked& target : targets) expectLikeOneClick(target, within);

  storeAChoiceLast();
  QJsonObject now = storedChoices(home());
  now.remove(QStringLiteral("vantor.theme"));
  QJsonObject before = choices;
  before.remove(QStringLiteral("vantor.theme"));
  EXPECT_EQ(QJsonDocument(now).toJson(), QJsonDocument(before).toJson());
  click(subscriptions);
  click(card);
  wait(QStringLiteral("detail-frequency"));
  EXPECT_EQ(read(QStringLiteral("detail-frequency"), QStringLiteral("value")), every);
}

// A double click on a sheet's choice: the first click chooses and closes the sheet
// (or navigates), the second reaches nothing of what lay beneath (here, at this
// window's size, the row that opened it, or another such row). A second click after
// the interval is a click of its own and reaches the sheet.
TEST_F(DoubleClickJourney, ADoubleClickOnAChoiceReachesNothingBeneathItsSheet) {
  ASSERT_TRUE(startClient());
  ASSERT_FALSE(addSubscriptionByLink().first.isEmpty());

  const QString settings = QStringLiteral("nav-settings");
  const std::vector<DoubleClicked> choices = {
      {QStringLiteral("choice-theme-dark"), {settings, QStringLiteral("settings-appearance")}},
      {QStringLiteral("choice-close-quit"), {settings, QStringLiteral("settings-close")}},
      {QStringLiteral("choice-language-french"), {settings, QStringLiteral("settings-language")}},
      {QStringLiteral("remove-cancel"),
       {QStringLiteral("nav-subscriptions"), QStringLiteral("subs-card-0"), QStringLiteral("detail-remove")}},
      {QStringLiteral("menu-subscriptions"), {QStringLiteral("nav-home"), QStringLiteral("tool-tray")}},
      {QStringLiteral("menu-settings"), {QStringLiteral("nav-home"), QStringLiteral("tool-tray")}},
  };
  const QList<int> within = gaps();
  for (const DoubleClicked& target : choices) expectLikeOneClick(target, within);

  // Past the interval the second click is the user's own: it lands on the sheet the
  // first one opened (on the barrier, or a choice: either closes it).
  const int past = interval() + 100;
  for (const QString& row : {QStringLiteral("settings-about"), QStringLiteral("settings-close")}) {
    SCOPED_TRACE(row.toStdString());
    click(settings);
    expectOk(send(QStringLiteral("dblclick %1 %2").arg(row).arg(past)));
    const SheetCount after = sheets();
    EXPECT_EQ(after.open, 0);
    EXPECT_EQ(after.drawn.size(), 1);
    closeSheetsDownTo(0);
  }
}

}  // namespace
}  // namespace vantor::test
