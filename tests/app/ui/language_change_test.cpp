/*
 * Compares the texts of the whole interface after a live change from Chinese to English with those
 * of a client started in English. A scene wires fakes, controller and shell together, publishes a
 * filled state and loads the app. One list of places drives both scenes by taps, and the visible
 * texts, tooltips and accessible names are gathered as sorted lists. The English scene runs first
 * and records what is expected; the second scene then switches language at each place and reports
 * the differences both ways. The places run in list order, and some rely on what an earlier one
 * left open.
 */
#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/model/app_language.h"
#include "core/model/latency_view.h"
#include "core/model/retest_one.h"
#include "state/vantor_controller.h"
#include "support/event_loop.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/ui/ui_harness.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;

// The client over a fake engine with something on every page: two subscriptions (one
// whose last update failed), a connection, custom rules, an update on offer.
struct LanguageScene {
  // Fills and publishes the state before the QML loads, so that the first bindings already see the
  // language and the data.
  explicit LanguageScene(AppLanguage language) {
    window.visible = true;
    ui.system().setReducedMotion(true);  // groups open at once
    // The times below are offsets from the scene's own clock, so that relative texts don't depend
    // on when the test runs.
    const TimePoint now = timeFromEpochMs(clock.wallMs());
    SubscriptionView sky;
    sky.id = QStringLiteral("sky");
    sky.displayName = QStringLiteral("Skyline");
    sky.url = QStringLiteral("https://sub.example.com/sky");
    sky.nodes = {NodeView{QStringLiteral("sky-1"), QStringLiteral("Sky 1"), QStringLiteral("hk")},
                 NodeView{QStringLiteral("sky-2"), QStringLiteral("Sky 2"), QStringLiteral("jp")}};
    sky.totalGb = 200;
    sky.usedGb = 190;
    sky.expireAt = now + std::chrono::hours(24 * 2);
    sky.lastRefreshedAt = now - std::chrono::hours(3);
    sky.autoUpdate = true;
    sky.frequencyHours = 12;
    SubscriptionView lab;
    lab.id = QStringLiteral("lab");
    lab.displayName = QStringLiteral("Lab");
    lab.url = QStringLiteral("https://lab.example.org/s");
    lab.nodes = {NodeView{QStringLiteral("lab-1"), QStringLiteral("Lab 1"), std::nullopt}};
    lab.longTerm = true;
    // The stored error is this Chinese text in both scenes, whatever the interface language, so
    // how it is shown gets compared too.
    lab.lastError = QStringLiteral("当前订阅已失效，请向服务商获取新的订阅。");
    state.subscriptions = {sky, lab};
    state.selectedTag = QStringLiteral("sky-1");
    state.automaticSelection = false;
    state.phase = DisplayPhase::connected;
    state.connectedSince = now - std::chrono::minutes(42);
    state.prefs.language = language;
    state.prefs.ruleSource = UserRuleSource::custom;
    state.rules = {UserRule{QStringLiteral("r1"), QStringLiteral("example.com"), UserRuleAction::direct,
                            UserRuleType::domainSuffix}};
    engine.proxyPort = 7890;
    // This is the answer the "retest note" place gets when it taps a latency chip, and there it
    // has to bring up a sheet.
    engine.script.retestNode.setFallback(RetestNote::busyAll);
    engine.publishState(state);
    LatencyView latency;
    latency.results = {{QStringLiteral("sky-1"), 86}, {QStringLiteral("sky-2"), 612}};
    engine.publishLatency(latency);
    UpdateState offered;
    offered.phase = UpdatePhase::available;
    offered.offer = UpdateOffer{};
    offered.offer->release.version = QStringLiteral("0.4.1");
    offered.offer->release.size = 1 << 20;
    updates.publish(offered);
    // The shell is installed in the QML engine before the scene loads, since bindings are
    // evaluated during loading.
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    shell->install(ui.engine());
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }

  // Republishes the kept state with only the language altered, so a difference in the texts can't
  // come from other data. Settling lets the bindings catch up before the texts are read.
  void setLanguage(AppLanguage language) {
    state.prefs.language = language;
    engine.publishState(state);
    ui.settle();
  }
  // Closes from the top down and settles after each sheet; the loop ends only once the depth has
  // fallen to 0.
  void closeSheets() {
    while (ui.sheets().depth() > 0) {
      ui.sheets().closeTop();
      ui.settle();
    }
  }

  // Every text the window shows: the text items in sight, the tooltips of the controls
  // in sight and what they tell assistive technology.
  QStringList shownTexts() {
    QStringList out;
    collect(ui.window().contentItem(), out);
    // std::set_difference needs sorted input, and sorting also makes the order of items in the
    // tree irrelevant.
    std::sort(out.begin(), out.end());
    return out;
  }
  static void collect(QQuickItem* item, QStringList& out) {
    // In Qt Quick an item under a hidden parent counts as not visible, so the whole subtree can be
    // left out here. Items merely scrolled or clipped out of view still count as visible.
    if (!item->isVisible()) return;
    // An item without the property returns an invalid QVariant, which the type check drops. The
    // prefix keeps a tooltip from matching a plain text with the same words.
    const auto add = [&out](const char* kind, const QVariant& value) {
      if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
        out << QString::fromLatin1(kind) + value.toString();
      }
    };
    if (item->inherits("QQuickText")) add("", item->property("text"));
    add("tooltip: ", item->property("tooltip"));
    // The attached Accessible object is a plain QObject child, not an item, so childItems() would
    // miss it.
    for (QObject* child : item->children()) {
      if (child->inherits("QQuickAccessibleAttached")) {
        add("accessible: ", child->property("name"));
        add("accessible description: ", child->property("description"));
      }
    }
    for (QQuickItem* child : item->childItems()) collect(child, out);
  }

  // Members are built in this order and destroyed in reverse. The engine takes the clock, and the
  // controller takes engine, updates and clock, so those come first; the shell uses controller and
  // window and goes first at the end.
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  // Tall enough for the settings page to show its last row.
  test::UiHarness ui{{1040, 1400}};
  // The state as last published; setLanguage edits and sends it again.
  EngineState state;
  std::unique_ptr<ShellState> shell;
};

// A page or sheet and the taps that bring it up from the home page.
struct Place {
  // Also the key under which the English texts are stored, so it must be unique in the list.
  std::string name;
  // Starts with a navigation or tool tap, so it works from whatever page the previous place left,
  // provided the sheets are closed.
  std::function<void(LanguageScene&)> open;
};

// The names are captured by value because the returned function outlives this call; the pointers
// refer to string literals, which last.
std::function<void(LanguageScene&)> taps(std::vector<const char*> names) {
  return [names](LanguageScene& s) {
    for (const char* name : names) s.ui.click(QString::fromLatin1(name));
  };
}

// Waits for an item made in slices between frames, the server rows of a group.
void awaitShown(LanguageScene& s, const char* name) {
  // The item may not exist yet, so null means keep waiting. A timeout fails the test but returns
  // only from this helper, and the caller carries on.
  ASSERT_TRUE(test::spinUntil([&] {
    QQuickItem* item = s.ui.find(QString::fromLatin1(name));
    return item != nullptr && item->isVisible();
  })) << name;
  s.ui.settle();
}

// Order matters: "retest note" uses the server group that "server group" opened.
std::vector<Place> places() {
  return {
      {"home", taps({"nav-home"})},
      {"server group", [](LanguageScene& s) {
         taps({"nav-home", "group-sky-header"})(s);
         awaitShown(s, "server-sky-1-latency-chip");
         awaitShown(s, "server-sky-2-latency-chip");
       }},
      {"retest note", [](LanguageScene& s) {
         // No tap on the group header here: the chip is expected to be there from the previous
         // place.
         taps({"nav-home"})(s);
         awaitShown(s, "server-sky-2-latency-chip");
         taps({"server-sky-2-latency-chip"})(s);
         s.clock.advance(0ms);  // the engine's answer
         s.ui.settle();
         // Confirms that the sheet opened; otherwise both scenes could agree on a bare home page
         // and the note would go uncompared.
         ASSERT_EQ(s.ui.sheets().depth(), 1);
       }},
      {"subscriptions", taps({"nav-subscriptions"})},
      {"settings", taps({"nav-settings"})},
      {"subscription detail", taps({"nav-subscriptions", "subs-card-0"})},
      {"update interval", taps({"nav-subscriptions", "subs-card-0", "detail-frequency"})},
      {"removal", taps({"nav-subscriptions", "subs-card-1", "detail-remove"})},
      {"add chooser", taps({"nav-subscriptions", "subs-add"})},
      {"link editor", taps({"nav-subscriptions", "subs-add", "add-link"})},
      {"link refused", [](LanguageScene& s) {
         // The last tap puts the focus in the link field, so that the typed text goes there. The
         // ftp link has to be refused on saving, which the visible error confirms.
         taps({"nav-subscriptions", "subs-add", "add-link", "editor-link"})(s);
         s.ui.type(QStringLiteral("ftp://example.com/sub"));
         taps({"editor-save"})(s);
         ASSERT_TRUE(s.ui.find(QStringLiteral("editor-link-error"))->isVisible());
       }},
      {"QR sheet", taps({"nav-subscriptions", "subs-add", "add-scan"})},
      {"connection method", taps({"nav-settings", "settings-method"})},
      {"closing the window", taps({"nav-settings", "settings-close"})},
      {"appearance", taps({"nav-settings", "settings-appearance"})},
      {"language", taps({"nav-settings", "settings-language"})},
      {"terminal proxy", taps({"nav-settings", "settings-terminal-proxy"})},
      {"rules", taps({"tool-rules"})},
      {"rule editor", taps({"tool-rules", "rule-add"})},
      {"rule type", taps({"tool-rules", "rule-row-0", "rule-type"})},
      {"connection check", taps({"tool-check"})},
      {"tray menu", taps({"tool-tray"})},
      {"about", taps({"nav-settings", "settings-about"})},
      {"update", [](LanguageScene& s) {
         taps({"nav-settings", "settings-about"})(s);
         // Opened by keyboard instead of a tap: Return goes to the item that has the focus.
         s.ui.find(QStringLiteral("about-version"))->forceActiveFocus(Qt::TabFocusReason);
         s.ui.key(Qt::Key_Return);
       }},
  };
}

// Every page and sheet follows a change of language at once: after Chinese turns to
// English, each shows what it shows when the client starts in English, whether it was
// on screen at the change or out of sight.
TEST(LanguageChange, EveryPageAndSheetShowsWhatAStartInTheNewLanguageShows) {
  std::map<std::string, QStringList> fresh;
  {
    // Lives only in this block, so it is torn down before the second scene is built.
    LanguageScene english(AppLanguage::english);
    for (const Place& place : places()) {
      place.open(english);
      fresh[place.name] = english.shownTexts();
      english.closeSheets();
    }
  }
  LanguageScene changed(AppLanguage::simplifiedChinese);
  // Visits the pages once in Chinese, so that the later switch also meets pages that were shown
  // and then left.
  for (const char* page : {"nav-subscriptions", "nav-settings", "nav-home"}) changed.ui.click(page);
  for (const Place& place : places()) {
    SCOPED_TRACE(place.name);
    // The previous round ended in English, so the place has to be opened in Chinese again.
    changed.setLanguage(AppLanguage::simplifiedChinese);
    place.open(changed);
    // The place stays open during the switch and isn't tapped again, so its texts must update by
    // themselves.
    changed.setLanguage(AppLanguage::english);
    const QStringList shown = changed.shownTexts();
    const QStringList& expected = fresh[place.name];
    QStringList stale;
    QStringList missing;
    // Repeated texts are counted: if a label is shown twice but expected once, one copy ends up in
    // stale.
    std::set_difference(shown.begin(), shown.end(), expected.begin(), expected.end(), std::back_inserter(stale));
    std::set_difference(expected.begin(), expected.end(), shown.begin(), shown.end(), std::back_inserter(missing));
    // EXPECT rather than ASSERT, so that one stale place doesn't hide the others and the sheets
    // still get closed below.
    EXPECT_TRUE(stale.isEmpty() && missing.isEmpty())
        << "shown after the change but not in a start in English:\n  " << stale.join(u"\n  ").toStdString()
        << "\nshown in a start in English but not after the change:\n  " << missing.join(u"\n  ").toStdString();
    changed.closeSheets();
  }
}

}  // namespace
}  // namespace vantor
