/*
 * Checks the tray icon's logic against recording doubles: what it shows, which host callback a
 * menu choice leads to, and how it follows a stop until it settles. The shown state comes from the
 * last model while that is fresh, and otherwise from quick mode or the host state that status
 * words set. A typical test creates the icon, feeds it models, words, time or tray host changes,
 * then reads the backend's record and the list of calls. The last test uses Qt's clock and a
 * second thread to show that helper replies wait for the owner thread.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge/pipe_client.h"
#include "host/os/fake/fake_registry.h"
#include "host/os/fake/fake_tray_backend.h"
#include "host/os/fake/fake_tray_clock.h"
#include "host/os/linux/qt_tray_clock.h"
#include "host/shell/current_tray.h"
#include "host/shell/runner_settings.h"
#include "host/shell/tray_icon.h"
#include "host/shell/tray_label_set.h"

using vantor::host::CurrentTray;
using vantor::host::TrayCallbacks;
using vantor::host::TrayIcon;
using vantor::host::TrayLabelSet;
using vantor::host::TrayState;
using vantor::os::FakeTrayClock;
using vantor::os::RecordingTrayBackend;
using vantor::os::TrayMenuEntry;
using vantor::os::TrayModel;

namespace {

// These 12 UTF-16 units count against the tooltip's limit of 127, so changing them changes the
// room left for a node name.
const std::u16string kTipPrefix = u"Vantor 岫珀 \u2014 ";
const std::u16string kFailed = u"断开失败\uff0c请再试一次";

// The host's side of the ten callbacks, recording what the tray asked.
struct HostDouble {
  std::vector<std::string> calls;
  bool quickOn = false;
  // False makes the quick-mode stop report failure and leaves quickOn as it was.
  bool quickStopOk = true;
  bool submitStopOk = true;
  bool hintShown = false;

  // Requests are logged in the order the tray makes them, while the two queries, isQuickModeOn and
  // closeHintShown, leave no entry. The lambdas hold this object's address, so it has to outlive a
  // TrayIcon that was given them.
  TrayCallbacks callbacks() {
    TrayCallbacks c;
    c.onActivate = [this] { calls.push_back("activate"); };
    c.onOpenPage = [this](const std::string& page) { calls.push_back("open " + page); };
    c.onToggle = [this] { calls.push_back("toggle"); };
    c.isQuickModeOn = [this] { return quickOn; };
    c.quickModeFallbackStop = [this] {
      calls.push_back("quickStop");
      if (quickStopOk) quickOn = false;
      return quickStopOk;
    };
    c.submitStop = [this] {
      calls.push_back("stop");
      return submitStopOk;
    };
    c.submitStatus = [this] {
      calls.push_back("status");
      return true;
    };
    c.onQuit = [this] { calls.push_back("quit"); };
    c.closeHintShown = [this] { return hintShown; };
    c.markCloseHintShown = [this] {
      hintShown = true;
      calls.push_back("markHint");
    };
    c.onHostLost = [this] { calls.push_back("hostLost"); };
    return c;
  }
};

class TrayIconTest : public ::testing::Test {
 protected:
  // The labels are shared by the whole process, so a set left current by another test would change
  // the texts compared here.
  void SetUp() override { TrayLabelSet::MakeCurrent(TrayLabelSet::BuiltIn()); }

  void create() { created = tray.Create(host.callbacks()); }
  void model(const std::string& word, std::u16string node = u"HK 01", bool canConnect = true) {
    tray.SetModel(TrayModel{canConnect, word, std::move(node)});
  }
  std::vector<TrayMenuEntry> menu() { return backend->OpenMenu(); }
  // The menu's first entry as the user sees it.
  std::pair<std::u16string, bool> toggleEntry() {
    // at() throws on an empty menu, which fails the test instead of reading past the end.
    const auto entries = menu();
    return {entries.at(0).text, entries.at(0).enabled};
  }

  std::shared_ptr<RecordingTrayBackend> backend = std::make_shared<RecordingTrayBackend>();
  std::shared_ptr<FakeTrayClock> clock = std::make_shared<FakeTrayClock>();
  bool light = false;
  HostDouble host;
  // Declared after light and host because members are destroyed in reverse order: the icon goes
  // first, while the objects its callbacks point at are still alive.
  TrayIcon tray{backend, clock, [this] { return light; }};
  bool created = false;
};

TEST_F(TrayIconTest, BeforeAnyModelShowsUnknownWithTheIdleIcon) {
  create();
  EXPECT_TRUE(created);
  EXPECT_TRUE(backend->shown);
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"状态未知");
  EXPECT_EQ(backend->icon, 1);
}

TEST_F(TrayIconTest, TooltipNamesTheNodeOnlyWhileConnectingOrConnected) {
  create();
  const struct {
    std::string word;
    std::u16string tip;
  } cases[] = {
      {"running", kTipPrefix + u"已连接 \u00B7 HK 01"},
      {"starting", kTipPrefix + u"连接中\u2026 \u00B7 HK 01"},
      {"stopping", kTipPrefix + u"断开中\u2026"},
      {"stopped", kTipPrefix + u"未连接"},
  };
  for (const auto& c : cases) {
    model(c.word);
    EXPECT_EQ(backend->toolTip, c.tip) << c.word;
  }
  // A new icon is needed because the fixture's has already taken known words, and an unknown word
  // can leave the earlier state standing. The model still names a node, yet an empty word must not
  // bring it into the tooltip.
  TrayIcon fresh(backend, clock, nullptr);
  fresh.Create(host.callbacks());
  fresh.SetModel(TrayModel{true, "", u"HK 01"});
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"状态未知");
}

TEST_F(TrayIconTest, LongNodeNameIsCutToTheTooltipRoom) {
  create();
  // The prefix takes 12 units and the state with its separator 6, which leaves 109 for the node:
  // 108 of the 300 x's and the ellipsis.
  model("running", std::u16string(300, u'x'));
  ASSERT_EQ(backend->toolTip.size(), 127u);
  EXPECT_EQ(backend->toolTip.back(), u'\u2026');

  // Place a surrogate pair where the cut would split it.
  const std::size_t room = 127 - (kTipPrefix + u"已连接 \u00B7 ").size();
  // With a room of 109 the node is 107 a's, a two-unit emoji and four z's, 113 units in all.
  // Keeping 108 would take just the first half of the emoji; that half is dropped too, so the
  // tooltip ends at 12 + 6 + 107 + 1 = 126 units.
  std::u16string node(room - 2, u'a');
  node += u"\U0001F600zzzz";
  model("running", node);
  EXPECT_EQ(backend->toolTip.size(), 126u);
  EXPECT_EQ(backend->toolTip.substr(backend->toolTip.size() - 2), u"a\u2026");
}

TEST_F(TrayIconTest, ModelIsFreshForExactly7000Ms) {
  host.quickOn = true;
  create();
  model("stopped");
  // The limit is inclusive: at 7000 ms the model still outweighs quick mode, and one millisecond
  // later it doesn't.
  clock->Advance(7000);
  EXPECT_EQ(tray.ShownState(), TrayState::Stopped);
  clock->Advance(1);
  EXPECT_EQ(tray.ShownState(), TrayState::Running);
  // No new model or word arrives here, so ShownState() has to work the answer out at the call.
  // With the model stale, quick mode off and no status word yet, nothing is left to go by.
  host.quickOn = false;
  EXPECT_EQ(tray.ShownState(), TrayState::Unknown);
  tray.SetStatusWord("stopping", false);
  EXPECT_EQ(tray.ShownState(), TrayState::Stopping);
}

TEST_F(TrayIconTest, RefusedAddRetriesThreeTimesThenWaitsForATrayHost) {
  backend->hostAvailable = false;
  create();
  EXPECT_FALSE(created);
  EXPECT_EQ(backend->addAttempts, 1);
  const struct {
    std::uint64_t step;
    int attempts;
  } steps[] = {{999, 1}, {1, 2}, {2999, 2}, {1, 3}, {9999, 3}, {1, 4}, {600000, 4}};
  // The first attempt is made in Create and the others come 1 s, 3 s and 10 s after the one
  // before, at 1000, 4000 and 14000 ms. Each pair of steps stops one millisecond short and then
  // crosses the due time. The last step shows that no fifth attempt follows while there is no tray
  // host.
  for (const auto& s : steps) {
    clock->Advance(s.step);
    EXPECT_EQ(backend->addAttempts, s.attempts);
  }
  EXPECT_FALSE(backend->shown);

  // Set before the icon is up, so that tipWhenAdded can prove the add already carries the current
  // text instead of having it filled in afterwards.
  model("running");
  backend->hostAvailable = true;
  // Setting hostAvailable directly sends the tray no notice, so the periodic watch has to find the
  // host.
  clock->Advance(TrayIcon::kHostWatchMs);
  EXPECT_EQ(backend->addAttempts, 5);
  EXPECT_TRUE(tray.added());
  EXPECT_EQ(backend->tipWhenAdded, kTipPrefix + u"已连接 \u00B7 HK 01");
  clock->Advance(600000);
  EXPECT_EQ(backend->addAttempts, 5);
}

TEST_F(TrayIconTest, ATrayHostThatLeavesTakesTheIconAndClosingQuitsUntilOneComes) {
  create();
  ASSERT_TRUE(tray.added());
  model("running");
  backend->HostLeaves();
  EXPECT_FALSE(tray.added());
  EXPECT_TRUE(tray.OnMainWindowClose(true));  // no way back to a hidden window: quit
  // Without an icon the balloon is refused, not queued, so nothing pops up when a host comes back.
  EXPECT_FALSE(tray.ShowBalloon(u"t", u"b"));
  EXPECT_TRUE(backend->messages.empty());

  // A new host is given the icon with the current tooltip at once.
  const int attempts = backend->addAttempts;
  backend->HostComes();
  EXPECT_EQ(backend->addAttempts, attempts + 1);
  EXPECT_TRUE(tray.added());
  EXPECT_EQ(backend->tipWhenAdded, kTipPrefix + u"已连接 \u00B7 HK 01");
  // The close while the icon was gone didn't use up the hint: it is marked as shown only when it
  // can appear.
  EXPECT_FALSE(tray.OnMainWindowClose(true));
  EXPECT_EQ(backend->messages.size(), 1u);  // the one-time hint, now that it can be seen

  // One that comes back without a word is found by the watch.
  backend->HostLeaves();
  EXPECT_TRUE(tray.OnMainWindowClose(true));
  backend->hostAvailable = true;
  clock->Advance(TrayIcon::kHostWatchMs);
  EXPECT_TRUE(tray.added());
  EXPECT_FALSE(tray.OnMainWindowClose(true));
}

// Whatever hid into the tray must come back when the tray goes.
TEST_F(TrayIconTest, ATrayHostThatLeavesWithTheIconTellsTheHostOnce) {
  create();
  backend->HostLeaves();
  // Comparing the whole list also shows that the tray asked the host for nothing else.
  EXPECT_EQ(host.calls, std::vector<std::string>{"hostLost"});
  backend->HostLeaves();  // no icon left to lose
  EXPECT_EQ(host.calls.size(), 1u);
  backend->HostComes();
  ASSERT_TRUE(tray.added());
  EXPECT_EQ(host.calls.size(), 1u);
  backend->HostLeaves();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"hostLost", "hostLost"}));
}

// The tray's own quick-mode stop while the module is silent changes the icon
// at once, not at the next connected state.
TEST_F(TrayIconTest, TheIconFollowsTheTraysOwnStop) {
  create();
  model("running");
  ASSERT_EQ(backend->icon, 0);
  // One millisecond past freshness, the choice no longer goes to onToggle; the tray has to do the
  // stop itself.
  clock->Advance(TrayIcon::kFreshMs + 1);
  host.quickOn = true;
  menu();
  backend->Choose(1001);
  ASSERT_EQ(host.calls, std::vector<std::string>{"quickStop"});
  // A successful quickModeFallbackStop sets the host state to Stopped straight away, with no
  // helper reply to wait for.
  EXPECT_EQ(tray.shownState(), TrayState::Stopped);
  EXPECT_EQ(backend->icon, 1);
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"未连接");
  // And stays so while nothing changes.
  tray.SetStatusWord("stopped", false);
  EXPECT_EQ(backend->icon, 1);
}

TEST_F(TrayIconTest, IconFollowsThemeAndState) {
  create();
  // The variant is 0 for running and 1 for the other states, plus 2 when the light callback
  // returns true: light and stopping gives 2 + 1 = 3.
  const struct {
    bool light;
    std::string word;
    int variant;
  } cases[] = {
      {false, "running", 0},
      {false, "stopped", 1},
      {true, "running", 2},
      {true, "stopping", 3},
  };
  for (const auto& c : cases) {
    light = c.light;
    tray.OnThemeChanged();
    model(c.word);
    EXPECT_EQ(backend->icon, c.variant) << c.light << " " << c.word;
  }
  // No model follows this time, so the theme notice alone has to redraw the icon.
  light = false;
  tray.OnThemeChanged();
  EXPECT_EQ(backend->icon, 1);
}

TEST_F(TrayIconTest, BalloonTextsAreCut) {
  // Before Create there is no icon to carry a balloon.
  EXPECT_FALSE(tray.ShowBalloon(u"t", u"b"));
  create();
  ASSERT_TRUE(tray.ShowBalloon(std::u16string(100, u'T'), std::u16string(300, u'B')));
  ASSERT_EQ(backend->messages.size(), 1u);
  // Both texts are cut hard, at 63 and 255 units, without the ellipsis that a long node name gets.
  EXPECT_EQ(backend->messages[0].title, std::u16string(63, u'T'));
  EXPECT_EQ(backend->messages[0].body, std::u16string(255, u'B'));
}

TEST_F(TrayIconTest, MenuEntriesFollowTheShownState) {
  create();
  // With the state unknown the first entry offers disconnect, so a user can still stop a
  // connection the tray knows nothing about. It reads as connect only once the state is stopped.
  EXPECT_EQ(menu(), (std::vector<TrayMenuEntry>{{1001, u"断开连接", true, false},
                                               {1002, u"打开岫珀", true, false},
                                               {1003, u"订阅", true, false},
                                               {1004, u"设置", true, false},
                                               {0, u"", true, true},
                                               {1005, u"退出岫珀", true, false}}));
  model("stopped");
  EXPECT_EQ(toggleEntry(), std::make_pair(std::u16string(u"连接"), true));
  model("stopping");
  EXPECT_EQ(toggleEntry(), std::make_pair(std::u16string(u"断开连接"), false));
  // Calls the handler directly, past the disabled menu entry: a choice that arrives while a stop
  // is under way has to be dropped there as well.
  tray.OnMenuChosen(1001);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(TrayIconTest, PagesAndQuit) {
  create();
  menu();
  for (const int id : {1002, 1003, 1004, 1005}) backend->Choose(id);
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"open home", "open subscriptions", "open settings", "quit"}));
  backend->Click();
  EXPECT_EQ(host.calls.back(), "activate");
}

TEST_F(TrayIconTest, ToggleOutcomes) {
  // A fresh model hands the choice to the host through onToggle and leaves the host state alone;
  // if connecting isn't allowed, the window is shown first. Without a fresh model the tray stops
  // by itself: with quick mode on it ends in Stopped at once, otherwise it submits a helper stop
  // and waits in Stopping. In the fourth case the stale "stopped" is ignored, and quick mode makes
  // the entry a disconnect.
  const struct {
    const char* name;
    const char* word;  // null: no model, or a stale one with `stale`
    bool stale;
    bool canConnect;
    bool quickOn;
    std::vector<std::string> calls;
    TrayState host;
  } cases[] = {
      {"disconnect, fresh", "running", false, true, false, {"toggle"}, TrayState::Unknown},
      {"connect, fresh and allowed", "stopped", false, true, false, {"toggle"}, TrayState::Unknown},
      {"connect, fresh but not allowed", "stopped", false, false, false, {"activate", "toggle"}, TrayState::Unknown},
      {"disconnect, stale, quick mode on", "stopped", true, true, true, {"quickStop"}, TrayState::Stopped},
      {"disconnect, no model, quick mode off", nullptr, false, true, false, {"stop"}, TrayState::Stopping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<RecordingTrayBackend>();
    auto clock = std::make_shared<FakeTrayClock>();
    HostDouble host;
    TrayIcon tray(backend, clock, nullptr);
    tray.Create(host.callbacks());
    if (c.word) tray.SetModel(TrayModel{c.canConnect, c.word, u"n"});
    // 7001 ms is the first moment at which the model no longer counts as fresh.
    if (c.stale) clock->Advance(7001);
    host.quickOn = c.quickOn;
    backend->OpenMenu();
    backend->Choose(1001);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(tray.hostState(), c.host);
    // Only the helper path leaves a stop pending; the quick-mode stop is finished when its
    // callback returns.
    EXPECT_EQ(tray.stopPending(), c.host == TrayState::Stopping);
  }
  // Without a fresh model, "connect" shows the window before handing over.
  create();
  // A status word sets the state but says nothing about whether connecting is allowed, which only
  // a model does.
  tray.SetStatusWord("stopped", false);
  EXPECT_EQ(toggleEntry().first, u"连接");
  backend->Choose(1001);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"activate", "toggle"}));
}

TEST_F(TrayIconTest, RefusedStopShowsTheFailureAndChangesNothing) {
  host.submitStopOk = false;
  create();
  menu();
  backend->Choose(1001);
  // submitStop returned false, so the tray never entered Stopping and has no wait to end; only the
  // failure text is added.
  EXPECT_EQ(tray.hostState(), TrayState::Unknown);
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"状态未知 \u00B7 " + kFailed);
}

TEST_F(TrayIconTest, HelperStopPollsAndGivesUpAfter80Seconds) {
  create();
  menu();
  backend->Choose(1001);
  EXPECT_EQ(tray.shownState(), TrayState::Stopping);
  // Collects the seconds at which a timer firing really sent a status request, as the last firing
  // only gives up.
  std::vector<std::uint64_t> pollTimes;
  std::uint64_t now = 0;
  while (tray.stopPending()) {
    // Jumps exactly to the next due time, so each turn of the loop is one firing. If a stop were
    // pending with no timer set, the assertion would end the test instead of looping forever.
    const auto due = clock->DueIn(TrayIcon::kPollTimer);
    ASSERT_TRUE(due.has_value());
    now += *due;
    const int before = tray.statusPollCount();
    clock->Advance(*due);
    if (tray.statusPollCount() > before) pollTimes.push_back(now / 1000);
  }
  // The delays are 2 s, 3 s and then 5 s each, which gives 16 polls. The firing at 80 s sends none
  // and ends the wait.
  EXPECT_EQ(pollTimes, (std::vector<std::uint64_t>{2, 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75}));
  EXPECT_EQ(now, 80000u);
  // The double never answers the polls, so giving up restores the state from before the stop, here
  // Unknown, and adds the failure text.
  EXPECT_EQ(tray.hostState(), TrayState::Unknown);
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"状态未知 \u00B7 " + kFailed);
  EXPECT_FALSE(clock->DueIn(TrayIcon::kPollTimer).has_value());
}

TEST_F(TrayIconTest, StoppedReplyEndsTheWatchAtTheNextTimer) {
  create();
  menu();
  backend->Choose(1001);
  // Reaches the first poll, which accounts for the one "status" in the list below.
  clock->Advance(2000);
  tray.SetStatusWord("stopped", false);
  EXPECT_EQ(tray.shownState(), TrayState::Stopped);
  // The word changes the shown state at once but leaves the timer running; the firing due at 5 s
  // sees the stop done and clears the wait without another poll.
  EXPECT_TRUE(tray.stopPending());
  clock->Advance(3000);
  EXPECT_FALSE(tray.stopPending());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"stop", "status"}));
  EXPECT_FALSE(clock->DueIn(TrayIcon::kPollTimer).has_value());
}

TEST_F(TrayIconTest, FailedStopSettlesBackToTheStateBefore) {
  create();
  tray.SetStatusWord("running", false);
  menu();
  backend->Choose(1001);
  EXPECT_EQ(tray.hostState(), TrayState::Stopping);
  tray.NotifyStopFailed();
  EXPECT_EQ(tray.hostState(), TrayState::Running);
  EXPECT_FALSE(tray.stopPending());
  // No model was set, so the connected text has no node name and the failure text follows it
  // directly.
  EXPECT_EQ(backend->toolTip, kTipPrefix + u"已连接 \u00B7 " + kFailed);
  // Nothing pending: a second notice changes nothing.
  tray.SetStatusWord("stopping", false);
  // Here Stopping came from a status word, not from a stop this tray submitted, so there is no
  // earlier state to go back to.
  tray.NotifyStopFailed();
  EXPECT_EQ(tray.hostState(), TrayState::Stopping);
}

TEST_F(TrayIconTest, StatusAndModelWords) {
  // Busy turns "stopped" and the empty word into Starting, but "running" wins over it. A plain
  // "starting" changes nothing, and matching is case-sensitive, so "Running" is ignored.
  const struct {
    std::string word;
    bool busy;
    TrayState from;
    TrayState to;
  } statusCases[] = {
      {"starting", false, TrayState::Stopped, TrayState::Stopped},
      {"stopped", true, TrayState::Running, TrayState::Starting},
      {"", true, TrayState::Unknown, TrayState::Starting},
      {"running", true, TrayState::Stopped, TrayState::Running},
      {"Running", false, TrayState::Stopped, TrayState::Stopped},
      {"stopping", false, TrayState::Running, TrayState::Stopping},
  };
  // Covers just the starting states in the table; Unknown maps to the empty word, which leaves a
  // new icon as it is.
  const auto wordFor = [](TrayState s) {
    return s == TrayState::Stopped ? "stopped" : s == TrayState::Running ? "running" : "";
  };
  for (const auto& c : statusCases) {
    TrayIcon t(backend, clock, nullptr);
    t.SetStatusWord(wordFor(c.from), false);
    t.SetStatusWord(c.word, c.busy);
    EXPECT_EQ(t.hostState(), c.to) << c.word << " " << c.busy;
  }
  create();
  // A model does accept "starting", unlike a status word that isn't busy.
  model("starting");
  EXPECT_EQ(tray.ShownState(), TrayState::Starting);
  // An unrecognized model word keeps the last known state instead of resetting it to unknown.
  model("Running");
  EXPECT_EQ(tray.ShownState(), TrayState::Starting);
}

TEST_F(TrayIconTest, CloseHidesToTheTrayAndHintsOnceAcrossStarts) {
  // The hint flag lives in the registry here, not in HostDouble, so a second TrayIcon sees what
  // the first one stored.
  auto registry = std::make_shared<vantor::os::FakeRegistry>();
  auto settings = std::make_shared<vantor::host::RunnerSettings>(registry);
  TrayCallbacks callbacks = host.callbacks();
  callbacks.closeHintShown = [settings] { return settings->CloseHintShown(); };
  callbacks.markCloseHintShown = [settings] { settings->MarkCloseHintShown(); };
  tray.Create(callbacks);

  // False asks not to keep running, so the close quits, with the icon up and without using the
  // hint.
  EXPECT_TRUE(tray.OnMainWindowClose(false));
  EXPECT_FALSE(tray.OnMainWindowClose(true));
  EXPECT_FALSE(tray.OnMainWindowClose(true));
  ASSERT_EQ(backend->messages.size(), 1u);
  EXPECT_EQ(backend->messages[0].title, u"岫珀还在后台运行");
  EXPECT_TRUE(settings->CloseHintShown());

  auto nextBackend = std::make_shared<RecordingTrayBackend>();
  // Stands for the next start of the program: a new icon and backend over the same stored
  // settings.
  TrayIcon next(nextBackend, clock, nullptr);
  next.Create(callbacks);
  EXPECT_FALSE(next.OnMainWindowClose(true));
  EXPECT_TRUE(nextBackend->messages.empty());

  auto noHost = std::make_shared<RecordingTrayBackend>();
  noHost->hostAvailable = false;
  TrayIcon absent(noHost, clock, nullptr);
  absent.Create(host.callbacks());
  // An icon that was never added gives no way back to a hidden window, so the close quits even
  // though keeping running was asked for.
  EXPECT_TRUE(absent.OnMainWindowClose(true));
}

vantor::helper::Response helperReply(std::int32_t kind, std::string line) {
  vantor::helper::Response r;
  r.kind = kind;
  r.line = std::move(line);
  return r;
}

// The reply handlers run on a real second thread, as on the helper's lane.
TEST_F(TrayIconTest, HelperRepliesFromAnotherThreadApplyOnTheOwnerThread) {
  // A failed pipe, or a refusal that reports running, settles the stop back to Running with the
  // failure text. A reply that can't be decoded, or a status reply that isn't ok, changes nothing
  // and the wait goes on. With busy set, "stopped" reads as Starting.
  const struct {
    const char* name;
    bool stop;
    vantor::helper::Response response;
    bool busy;
    TrayState host;
    bool failed;
  } cases[] = {
      {"stop: pipe failed", true, helperReply(2, ""), false, TrayState::Running, true},
      {"stop: undecodable", true, helperReply(0, "{oops"), false, TrayState::Stopping, false},
      {"stop: refused while running", true, helperReply(0, R"({"ok":false,"status":"running"})"), false,
       TrayState::Running, true},
      {"stop: stopped", true, helperReply(0, R"({"ok":true,"status":"stopped"})"), false, TrayState::Stopped, false},
      {"status: not ok", false, helperReply(0, R"({"ok":false,"status":"stopped"})"), false, TrayState::Stopping, false},
      {"status: stopped, busy", false, helperReply(0, R"({"ok":true,"status":"stopped"})"), true, TrayState::Starting,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<RecordingTrayBackend>();
    // The fake clock won't do here: the reply has to cross threads through Qt's event queue.
    auto clock = std::make_shared<vantor::os::QtTrayClock>();
    HostDouble host;
    TrayIcon tray(backend, clock, nullptr);
    tray.Create(host.callbacks());
    tray.SetStatusWord("running", false);
    backend->OpenMenu();
    backend->Choose(1001);
    ASSERT_EQ(tray.hostState(), TrayState::Stopping);

    CurrentTray current;
    current.Publish(&tray);
    std::thread lane([&] {
      if (c.stop) {
        vantor::host::OnTrayStopReply(current, c.response, c.busy);
      } else {
        vantor::host::OnTrayStatusReply(current, c.response, c.busy);
      }
    });
    // Joining first makes the next check exact: the handler has finished on the other thread, yet
    // the state may not have moved.
    lane.join();
    EXPECT_EQ(tray.hostState(), TrayState::Stopping);
    // Delivers the queued work on this thread without running an event loop.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(tray.hostState(), c.host);
    EXPECT_EQ(backend->toolTip.ends_with(kFailed), c.failed);
    EXPECT_EQ(backend->toolTipThread, std::this_thread::get_id());
  }

  // With no tray published, a late reply of either kind has to be dropped without a crash.
  CurrentTray none;
  vantor::host::OnTrayStopReply(none, helperReply(2, ""), true);
  vantor::host::OnTrayStatusReply(none, helperReply(0, R"({"ok":true,"status":"running"})"), true);
}

}  // namespace
