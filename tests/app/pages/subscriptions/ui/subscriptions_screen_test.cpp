/*
 * Drives the subscriptions page and its sheets through the real QML scene, with fakes for the
 * engine, clock, clipboard, image picker and window. A test loads the scene, publishes engine
 * state, then clicks and types by object name. Results are read back from two sides: the texts and
 * items on screen, and the calls the fake engine recorded. Sheets can stack, and names repeat in
 * stacked sheets, so some lookups are limited to the top one. Work that finishes in a later event
 * loop turn is awaited before it is checked.
 */
#include <QMouseEvent>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

#include "app/services/qr_fixture.h"
#include "core/model/vantor_failure.h"
#include "support/event_loop.h"
#include "l10n/generated/app_localizations.h"
#include "models/subscription.h"
#include "pages/subscriptions/subscription_devices.h"
#include "pages/subscriptions/subscription_views.h"
#include "services/byte_stream.h"
#include "services/clipboard_reader.h"
#include "services/image_picker.h"
#include "services/qr_service.h"
#include "state/vantor_controller.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_clipboard.h"
#include "support/fakes/fake_image_picker.h"
#include "support/fakes/fake_update_center.h"
#include "support/fakes/fake_vantor_engine.h"
#include "support/fakes/fake_window_plugin.h"
#include "support/file_bytes.h"
#include "support/qt_printers.h"
#include "support/ui/ui_harness.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/sheet_manager.h"
#include "ui/shell_state.h"

namespace vantor {
namespace {

using test::UiHarness;

const QString kLink = QStringLiteral("https://sub.example.com/api/v1/client/subscribe?token=abc123");

// A file that reports `reported` bytes and yields `actual`, counting what it hands out.
class FakeFile final : public ByteStream {
 public:
  // The read counter is borrowed, not owned. It has to outlive the stream, so the tests pass a
  // member of the fixture.
  FakeFile(qint64 reported, QByteArray bytes, int* reads) : m_reported(reported), m_bytes(std::move(bytes)), m_reads(reads) {}
  std::optional<qint64> reportedLength() override { return m_reported; }
  std::optional<QByteArray> readChunk(qint64 max) override {
    // Counts each call, including the one that finds the end, so a count of 0 means that nobody
    // tried to read at all.
    ++*m_reads;
    if (m_offset >= m_bytes.size()) return std::nullopt;
    // The last chunk may be shorter than max. The offset moves by what was really returned, and
    // the next call at the end gives nullopt, not an empty array.
    const QByteArray chunk = m_bytes.mid(m_offset, max);
    m_offset += chunk.size();
    return chunk;
  }

 private:
  qint64 m_reported;
  QByteArray m_bytes;
  qint64 m_offset = 0;
  int* m_reads;
};

// Noon on the given calendar day, well away from both midnights, because the expiry tags count
// whole days.
QDateTime daysFromNow(int days) { return QDateTime(QDate::currentDate().addDays(days), QTime(12, 0)); }
TimePoint timePoint(const QDateTime& t) {
  // Qt counts milliseconds since the epoch, so the value is multiplied by 1000 to get
  // microseconds.
  return TimePoint(std::chrono::microseconds(t.toMSecsSinceEpoch() * 1000));
}

SubscriptionView subscriptionOf(const QString& id, const QString& name, std::optional<double> used,
                                std::optional<double> total) {
  SubscriptionView v;
  v.id = id;
  v.displayName = name;
  v.url = QStringLiteral("https://") + id + QStringLiteral(".example.com/sub?token=1");
  v.usedGb = used;
  v.totalGb = total;
  v.autoUpdate = true;
  v.frequencyHours = 24;
  v.nodes = {NodeView{id + "-a", QStringLiteral("HK 01"), std::nullopt}};
  return v;
}

// Holds the controller, its fakes and the scene for one test. Nothing is loaded until build() is
// called, so a test can still prepare the fakes before that.
class SubscriptionsScreen : public testing::Test {
 protected:
  // The shell and the devices are installed in the engine before the scene is loaded, so the scene
  // can use them from its first evaluation on. The shell is made here and not as a plain member
  // because it is created after the window has its size.
  void build(QSize size = {1040, 840}, AppLanguage language = AppLanguage::english) {
    ui.resize(size);
    shell = std::make_unique<ShellState>(ui.session(), controller, &window, QList<UiLocale>{});
    shell->install(ui.engine());
    devices.install(ui.engine());
    ui.setLanguage(language);
    ui.loadScene("import Vantor.Ui\nVantorApp {}");
    ui.settle();
  }
  // Each call sends a completely new state in which everything but the subscriptions is at its
  // default. Pass the full list each time, as a subscription left out is gone from the state.
  void publish(QList<SubscriptionView> subscriptions) {
    EngineState state;
    state.subscriptions = std::move(subscriptions);
    engine.publishState(state);
    ui.settle();
  }
  // Needs the sidebar entry to be on screen. At narrow sizes there is none, and the page has to be
  // chosen through the controller.
  void showPage() {
    ui.click("nav-subscriptions");
    ui.settle();
  }
  // Shared body for the two column counts. It publishes 30 cards while the page is hidden, watches
  // them being built turn by turn, then switches to the page and checks that nothing more had to
  // be made.
  void cardsFollowInTheirOrder(QSize size) {
    build(size);
    // The page, made when first shown, stays while home shows.
    showPage();
    // Leaves the page before the cards are published, so they are all built out of sight.
    ui.click("nav-home");
    QList<SubscriptionView> many;
    for (int i = 0; i < 30; ++i) {
      // Cards of two heights: every third one has no figures.
      const bool bare = i % 3 == 2;
      // The missing figures make every third card a different height, so the order checks below
      // cannot rely on equal rows.
      many << subscriptionOf(QStringLiteral("s%1").arg(i), QStringLiteral("Plan %1").arg(i),
                             bare ? std::nullopt : std::optional<double>(i), bare ? std::nullopt : std::optional<double>(100));
    }
    publish(many);
    // Counts the cards by looking for each name item, so it sees what has really been created and
    // not the number of rows in the model.
    const auto built = [&] {
      int n = 0;
      for (int i = 0; i < 30; ++i) n += ui.find(QStringLiteral("subs-card-%1-name").arg(i)) != nullptr;
      return n;
    };
    const auto topOf = [&](int i) { return ui.find(QStringLiteral("subs-card-%1").arg(i))->mapToScene(QPointF()).y(); };
    const auto bottomOf = [&](int i) {
      QQuickItem* card = ui.find(QStringLiteral("subs-card-%1").arg(i));
      return card->mapToScene(QPointF(0, card->height())).y();
    };

    // The page is hidden; its cards come a turn at a time, no turn making more than
    // a row.
    ASSERT_TRUE(test::spinUntil([&] { return ui.find("subs-grid") != nullptr; }, 30000));
    const int columns = ui.property("subs-grid", "columns").toInt();
    EXPECT_EQ(columns, size.width() > 1000 ? 2 : 1);
    // The count before the first turn is kept as the starting value, so that turn's growth is
    // measured too.
    QList<int> counts{built()};
    // The limit of 500 turns makes a stalled build fail at the assertion below and not loop for
    // ever.
    for (int turn = 0; turn < 500 && counts.last() < 30; ++turn) {
      // One pass of this loop stands for one turn. Growth between neighbouring counts may not
      // exceed the column count, which is 2 at width 1040 and 1 at width 900.
      QCoreApplication::processEvents();
      QCoreApplication::sendPostedEvents();
      counts << built();
    }
    ASSERT_EQ(counts.last(), 30);
    for (int i = 1; i < counts.size(); ++i) EXPECT_LE(counts[i] - counts[i - 1], columns) << i;
    // The switch and its frame make no card: they show what is there, in order.
    controller.setPage(vantor::ui::VantorPage::subscriptions);
    // Grabbing renders a frame at once. The count right after it shows that drawing the page did
    // not create cards.
    ui.window().grabWindow();
    EXPECT_EQ(built(), 30);
    ui.settle();
    QQuickItem* area = ui.find("page-area");
    const double viewBottom = area->mapToScene(QPointF(0, area->height())).y();
    // The card with index `columns` is the first of the second row, so more than one row must
    // reach into the visible area.
    EXPECT_LT(topOf(columns), viewBottom);
    for (int i = 0; i < 30; ++i) {
      EXPECT_EQ(text(QStringLiteral("subs-card-%1-name").arg(i)), QStringLiteral("Plan %1").arg(i));
      // Compares a card with the one directly above it: with two columns card 5 is checked against
      // card 3. Row neighbours are not compared.
      if (i >= columns) EXPECT_GT(bottomOf(i), bottomOf(i - columns)) << i;
    }
    EXPECT_EQ(text("subs-imported"), en().subsImported(30));
  }

  QString text(const QString& name) { return ui.property(name, "text").toString(); }
  // An item that does not exist counts as not visible, so a false result does not tell a hidden
  // item from a missing one.
  bool visible(const QString& name) {
    QQuickItem* item = ui.find(name);
    return item != nullptr && item->isVisible();
  }
  const AppLocalizations& en() { return ui.texts().l10n(); }
  // A text of the top sheet (names repeat in stacked sheets).
  QString topText(const char* name) {
    QObject* top = ui.sheets().top();
    // With no sheet open the text is empty, so waiting for a title simply continues.
    if (top == nullptr) return {};
    auto* content = top->property("contentItem").value<QQuickItem*>();
    QObject* item = content != nullptr ? content->findChild<QObject*>(name) : nullptr;
    return item != nullptr ? item->property("text").toString() : QString();
  }
  QString sheetTitle() { return topText("sheet-title"); }
  // An item of the top sheet (names repeat in stacked sheets).
  QQuickItem* topItem(const char* name) {
    QObject* top = ui.sheets().top();
    auto* content = top != nullptr ? top->property("contentItem").value<QQuickItem*>() : nullptr;
    if (content == nullptr) return nullptr;
    // findChild looks at descendants only, so the content item itself has to be compared first.
    if (content->objectName() == QLatin1String(name)) return content;
    return content->findChild<QQuickItem*>(name);
  }
  static QRectF sceneRect(const QQuickItem* item) {
    return QRectF(item->mapToScene(QPointF(0, 0)), QSizeF(item->width(), item->height()));
  }
  // The flickable that scrolls `item`, and its vertical bar.
  static QQuickItem* scrollerOf(QQuickItem* item) {
    while (item != nullptr && !item->inherits("QQuickFlickable")) item = item->parentItem();
    // Null if no ancestor is a flickable; callers assert on it.
    return item;
  }
  // Recognises the bar by its property pointing back at this flickable, since it has no name to
  // search for.
  static QQuickItem* scrollBarOf(QQuickItem* flickable) {
    for (QQuickItem* child : flickable->childItems())
      if (child->property("flickable").value<QQuickItem*>() == flickable) return child;
    return nullptr;
  }
  // A sheet opened after another closed appears once that close has been handled;
  // its items are read once it is whole.
  void awaitSheet(const QString& title) {
    // Waits for the title and not for the depth, because the depth could still belong to the sheet
    // that is being replaced.
    ASSERT_TRUE(test::spinUntil([&] { return sheetTitle() == title; }, 10000)) << title.toStdString();
    ui.settle();
  }
  // Writes into the temporary directory, which is deleted together with the fixture.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    test::writeBytes(path, bytes);
    return path;
  }
  // Goes through the chooser like a user would, so the page must already be showing.
  void openScan() {
    ui.click("subs-add");
    ui.click("add-scan");
    awaitSheet(en().scanAdd());
  }

  // The order of these members is also their order of construction, and they are destroyed in
  // reverse. The controller refers to the engine, updates and clock, and the shell to the
  // controller and the scene, so each must stay below what it uses.
  QTemporaryDir dir;
  test::FakeClock clock;
  test::FakeVantorEngine engine{&clock};
  test::FakeUpdateCenter updates;
  test::FakeWindowPlugin window;
  VantorController controller{engine, &updates, clock};
  UiHarness ui{{1040, 840}};
  std::unique_ptr<ShellState> shell;
  std::shared_ptr<test::FakeImagePicker> picker = std::make_shared<test::FakeImagePicker>();
  std::shared_ptr<test::FakeClipboard> clipboard = std::make_shared<test::FakeClipboard>();
  QStringList opened;
  int reads = 0;
  // Opens real files by default. A test may assign another function at any time, because the QR
  // service calls through this member on each open and does not keep a copy.
  std::function<std::unique_ptr<ByteStream>(const QString&)> opener = [](const QString& path) {
    return openFileStream(path);
  };
  std::shared_ptr<QrService> qr = std::make_shared<QrService>(*picker, [this](const QString& path) {
    // The path is noted before opening, so an empty list proves that no file was even asked for.
    opened.append(path);
    return opener(path);
  });
  SubscriptionDevices devices{picker, qr, clipboard};
};

// Covers three kinds of card: low data with a near expiry, overused with a failed update, and one
// without any figures.
TEST_F(SubscriptionsScreen, CardsShowUsageTagsAndTheImportedCount) {
  build();
  auto low = subscriptionOf("a", "Low", 95, 100);
  // Two days ahead is inside the range for the expiring tag, which joins the low-data tag from 95
  // of 100.
  low.expireAt = timePoint(daysFromNow(2));
  auto usedUp = subscriptionOf("b", "Used up", 101, 100);
  // The error text itself is not what the card shows. Its presence adds the translated
  // update-failed tag in front of the others.
  usedUp.lastError = QStringLiteral("订阅更新失败");
  auto bare = subscriptionOf("c", "Bare", std::nullopt, std::nullopt);
  publish({low, usedUp, bare});
  showPage();
  EXPECT_EQ(text("subs-imported"), en().subsImported(3));
  EXPECT_EQ(text("subs-card-0-name"), "Low");
  EXPECT_EQ(text("subs-card-0-usage-left"), "95 GB");
  EXPECT_EQ(text("subs-card-0-usage-right"), "100 GB");
  EXPECT_EQ(text("subs-card-0-remaining-left"), "5 GB");
  EXPECT_EQ(text("subs-card-0-tags"), en().subsLow() + " · " + en().subsExpiring());
  EXPECT_EQ(ui.property("subs-card-0-bar", "valueText").toString(), "95%");
  // Low data keeps the accent colour; only the used-up card below turns its bar to the error
  // colour.
  EXPECT_EQ(ui.property("subs-card-0-bar-fill", "color"), QVariant(ui.theme().accent()));
  EXPECT_EQ(text("subs-card-1-tags"), en().subsUpdateFailed() + " · " + en().subsUsedUp());
  EXPECT_EQ(ui.property("subs-card-1-tags", "color"), QVariant(ui.theme().error()));
  EXPECT_EQ(ui.property("subs-card-1-bar-fill", "color"), QVariant(ui.theme().error()));
  // Missing figures get notes of their own in place of an empty bar.
  EXPECT_TRUE(visible("subs-card-2-no-traffic"));
  EXPECT_TRUE(visible("subs-card-2-no-expiry"));
  EXPECT_FALSE(visible("subs-card-2-tags"));
  EXPECT_EQ(text("subs-card-2-servers"), en().serverCount(1));
  EXPECT_EQ(text("subs-card-2-updated"), en().updatedAt(en().commonNotProvided()));
  EXPECT_FALSE(visible("subs-empty"));
}

TEST_F(SubscriptionsScreen, TwoColumnsOnAWideWindowOneOnANarrowOne) {
  build();
  publish({subscriptionOf("a", "A", 1, 10), subscriptionOf("b", "B", 1, 10)});
  showPage();
  EXPECT_EQ(ui.property("subs-grid", "columns").toInt(), 2);
  // Equal tops mean that the cards share a row; after the resize the first one must be higher than
  // the second.
  EXPECT_EQ(ui.find("subs-card-0")->y(), ui.find("subs-card-1")->y());
  ui.resize({900, 840});
  ui.settle();
  EXPECT_EQ(ui.property("subs-grid", "columns").toInt(), 1);
  EXPECT_LT(ui.find("subs-card-0")->y(), ui.find("subs-card-1")->y());
}

TEST_F(SubscriptionsScreen, ALatencyRoundStartingOrEndingLeavesTheCardsAlone) {
  build();
  QList<SubscriptionView> list{subscriptionOf("a", "A", 1, 10), subscriptionOf("b", "B", 1, 10)};
  publish(list);
  showPage();
  auto* card = ui.find("subs-card-0")->findChild<PackageCardView*>();
  ASSERT_NE(card, nullptr);
  // The spy starts after the first publish, so it counts only what later states cause.
  QSignalSpy cardChanged(card, &PackageCardView::changed);

  // The testing flag is set and cleared in two separate states. Neither may notify the card,
  // because a latency round would otherwise refresh every card it touches for nothing.
  list[0].testing = true;
  publish(list);
  list[0].testing = false;
  publish(list);
  EXPECT_EQ(cardChanged.count(), 0);

  // A real change must arrive exactly once. This also proves that the zero above was not due to a
  // spy on a dead or replaced card.
  list[0].displayName = QStringLiteral("A2");
  publish(list);
  EXPECT_EQ(cardChanged.count(), 1);
  EXPECT_EQ(text("subs-card-0-name"), "A2");
}

// A hidden page makes its cards a turn at a time; the switch to it then shows them, in
// their order.
TEST_F(SubscriptionsScreen, CardsOutOfSightFollowTheFirstFrameInTheirOrderInTwoColumns) {
  cardsFollowInTheirOrder({1040, 840});
}

TEST_F(SubscriptionsScreen, CardsOutOfSightFollowTheFirstFrameInTheirOrderInOneColumn) {
  cardsFollowInTheirOrder({900, 840});
}

// Escape must leave a depth of 0, which shows that the chooser closed without a follow-up sheet
// being opened.
TEST_F(SubscriptionsScreen, TheEmptyStateOpensTheChooserAndDismissingItOpensNothing) {
  build();
  showPage();
  EXPECT_TRUE(visible("subs-empty"));
  EXPECT_EQ(text("subs-imported"), en().subsImported(0));
  ui.click("subs-empty-add");
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetTitle(), en().addSubscription());
  EXPECT_TRUE(visible("add-link"));
  ui.key(Qt::Key_Escape);
  EXPECT_EQ(ui.sheets().depth(), 0);
}

TEST_F(SubscriptionsScreen, TheLinkEditorRefusesAnEmptyLinkThenAdds) {
  build();
  showPage();
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetTitle(), en().importLink());
  EXPECT_EQ(text("editor-save"), en().importSubscription());
  // Saving without a link is refused inside the sheet: the error appears at the field and the
  // engine gets no call.
  ui.click("editor-save");
  EXPECT_EQ(text("editor-link-error"), en().coreInvalidSubscriptionUrl());
  EXPECT_TRUE(engine.added.isEmpty());
  ui.find("editor-link")->forceActiveFocus();
  ui.type(kLink);
  ui.find("editor-name")->forceActiveFocus();
  ui.type(QStringLiteral("Work"));
  // Return in the name field submits the form, the same as pressing the button.
  ui.key(Qt::Key_Return);
  // The recorded pairs hold the name first and the link second.
  EXPECT_EQ(engine.added, (QList<std::pair<QString, QString>>{{"Work", kLink}}));
  EXPECT_EQ(ui.sheets().depth(), 0);
}

TEST_F(SubscriptionsScreen, AFailingAddKeepsTheSheetWithItsMessageAndTheTypedTexts) {
  build();
  showPage();
  // Makes the next add throw. The failure carries a Chinese message and a code, and the English
  // text expected below shows that the screen translates by code.
  engine.failNextAdd = std::make_exception_ptr(
      VantorFailure(FailureCode::invalidSubscriptionUrl, QStringLiteral("请输入有效的 HTTP 或 HTTPS 订阅链接")));
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ui.find("editor-link")->forceActiveFocus();
  ui.type(kLink);
  ui.click("editor-save");
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(text("editor-error"), en().coreInvalidSubscriptionUrl());
  // The typed link has to survive the failure, so the user can correct it and try again.
  EXPECT_EQ(text("editor-link"), kLink);
}

TEST_F(SubscriptionsScreen, PastingReplacesTheLinkOnlyWhenTheClipboardHoldsText) {
  build();
  ui.click("nav-subscriptions");
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ui.find("editor-link")->forceActiveFocus();
  ui.type(QStringLiteral("https://typed.example.com/s"));
  // The fake clipboard holds nothing yet, so this paste must leave the typed link as it is. The
  // second paste replaces the whole text and does not append to it.
  ui.click("editor-paste");
  EXPECT_EQ(text("editor-link"), "https://typed.example.com/s");
  clipboard->held = kLink;
  ui.click("editor-paste");
  EXPECT_EQ(text("editor-link"), kLink);
}

TEST_F(SubscriptionsScreen, AHandedInLinkOnlyFillsTheEditorUntilImportIsPressed) {
  build();
  // Stands for a link that reaches the app from outside. It may prefill the editor but must not
  // add anything without the user's action.
  engine.publishEvent(ImportRequestEvent{kLink});
  ui.settle();
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetTitle(), en().importLink());
  EXPECT_EQ(text("editor-link"), kLink);
  EXPECT_EQ(text("editor-name"), "");
  // The cursor stands at the start, which keeps the beginning of a long link, with its host, in
  // view.
  EXPECT_EQ(ui.property("editor-link", "cursorPosition").toInt(), 0);
  EXPECT_FALSE(ui.find("editor-link")->hasActiveFocus());
  EXPECT_FALSE(ui.find("editor-name")->hasActiveFocus());
  // In the editor the user opens, Return in a field saves. Here neither field has focus, so a
  // stray Return or Enter must not confirm a link that the user did not type.
  ui.key(Qt::Key_Return);
  ui.key(Qt::Key_Enter);
  EXPECT_TRUE(engine.added.isEmpty());
  ui.click("editor-save");
  EXPECT_EQ(engine.added, (QList<std::pair<QString, QString>>{{"", kLink}}));
  // The shell must notice that its editor is gone. The next test shows that a link waits as long
  // as an editor is open.
  EXPECT_FALSE(shell->importEditorOpen());
}

TEST_F(SubscriptionsScreen, ALinkArrivingWhileTheUsersOwnEditorIsOpenWaitsForItToClose) {
  build();
  showPage();
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ui.find("editor-link")->forceActiveFocus();
  ui.type(QStringLiteral("https://typed.example.com/s"));
  // Arrives while another editor is in use. The link has to be kept and not dropped, as it is
  // expected again after the close.
  engine.publishEvent(ImportRequestEvent{kLink});
  ui.settle();
  // No second editor on top: the user's typing stays in front.
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(text("editor-link"), "https://typed.example.com/s");
  ui.sheets().closeTop();
  ui.settle();
  // Once the user's editor is gone, the handed-in link gets its own.
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(text("editor-link"), kLink);
}

// Walks from the link through paste and name to save. Each step presses Tab once, so an extra
// focusable item between them would fail the test.
TEST_F(SubscriptionsScreen, TabWalksTheEditorInOrder) {
  build();
  showPage();
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ui.find("editor-link")->forceActiveFocus();
  const QStringList order{"editor-paste", "editor-name", "editor-save"};
  for (const QString& next : order) {
    ui.key(Qt::Key_Tab);
    EXPECT_TRUE(ui.find(next)->hasActiveFocus()) << next.toStdString();
  }
}

TEST_F(SubscriptionsScreen, AScannedLinkOpensTheEditorWithTheFullLinkAfterConfirming) {
  build();
  showPage();
  // The fake picker answers with this file, so it has to be set before the choose button is
  // clicked.
  picker->answer = writeFile("code.png", test::encoded(test::qrCodeImage(kLink, 400), "PNG"));
  openScan();
  EXPECT_EQ(sheetTitle(), en().scanAdd());
  ui.click("qr-choose");
  ASSERT_TRUE(test::spinUntil([&] { return visible("qr-confirm"); }, 10000));
  ui.settle();  // lays the recognised state out before it is clicked
  // The preview stops after the host, so path and token are not displayed. The editor still
  // receives the full link, which shows that the shortening is for display only.
  EXPECT_EQ(text("qr-preview"), "https://sub.example.com/…");
  ui.click("qr-confirm");
  awaitSheet(en().importLink());
  EXPECT_EQ(text("editor-link"), kLink);
  EXPECT_EQ(text("editor-name"), "");
  // Confirming the code only opens the editor; the subscription is not added before the user
  // saves.
  EXPECT_TRUE(engine.added.isEmpty());
}

TEST_F(SubscriptionsScreen, ClosingTheQrSheetOrCancellingTheDialogOpensNoEditor) {
  build();
  showPage();
  openScan();
  // The picker has no answer set, which plays the part of a cancelled dialog. The call is counted,
  // but the sheet must return to its drop zone without an error.
  ui.click("qr-choose");
  ui.settle();
  EXPECT_EQ(picker->calls, 1);
  EXPECT_FALSE(visible("qr-error"));
  EXPECT_TRUE(visible("qr-drop-zone"));
  ui.key(Qt::Key_Escape);
  ui.settle();
  EXPECT_EQ(ui.sheets().depth(), 0);
}

// Uses one sheet for four drops: a web address in front of a file, two files, a file that reports
// too much, and one that reports too little.
TEST_F(SubscriptionsScreen, DropsReadOnlyTheFirstFileAndRefuseOversizeFilesUnread) {
  build();
  showPage();
  openScan();
  // The drop handler lives on a state object held by the zone's parent. The test calls it by name,
  // as no real drag takes place.
  auto* state = ui.find("qr-drop-zone")->parentItem()->property("state").value<QObject*>();
  ASSERT_NE(state, nullptr);
  const QString code = writeFile("a.png", test::encoded(test::qrCodeImage(kLink, 300), "PNG"));
  const QString other = writeFile("b.png", "not an image");
  // The first item decides: an address in front of a file is no file.
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, (QList<QUrl>{QUrl("https://example.com/a.png"),
                                                                             QUrl::fromLocalFile(code)})));
  ui.settle();
  // The file in second place is not used as a substitute: nothing is opened and the sheet does not
  // become busy.
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_FALSE(state->property("busy").toBool());
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, (QList<QUrl>{QUrl::fromLocalFile(code),
                                                                             QUrl::fromLocalFile(other)})));
  ASSERT_TRUE(test::spinUntil([&] { return visible("qr-confirm"); }, 10000));
  ui.settle();
  // Only the first of the two files is opened, even though the second was dropped with it.
  EXPECT_EQ(opened, QStringList{code});

  // 25 MB reported: refused before a byte is read.
  opened.clear();
  ui.click("qr-change");
  ui.settle();
  // The stream holds only 10 bytes, so the refusal can only come from the reported length of
  // 26,214,400. The path does not need to exist, because this opener ignores it.
  opener = [this](const QString&) { return std::make_unique<FakeFile>(25 * 1024 * 1024, QByteArray(10, 'x'), &reads); };
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile("/tmp/big.png")}));
  ui.settle();
  EXPECT_EQ(text("qr-error"), en().qrTooLarge());
  EXPECT_EQ(reads, 0);

  // A file that claims to be small but yields more than the limit is cut off.
  opener = [this](const QString&) {
    // Reports 100 bytes but yields one more than the limit, so the check on the reported length
    // passes and the bytes must be counted while reading.
    return std::make_unique<FakeFile>(100, QByteArray(kQrMaxBytes + 1, 'x'), &reads);
  };
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile("/tmp/lying.png")}));
  // This refusal comes only after reading, so the test waits for the busy flag to fall before it
  // looks at the error.
  ASSERT_TRUE(test::spinUntil([&] { return !state->property("busy").toBool(); }, 10000));
  ui.settle();
  EXPECT_EQ(text("qr-error"), en().qrTooLarge());
}

TEST_F(SubscriptionsScreen, ADropWhileBusyOnlyClearsTheHighlight) {
  build();
  showPage();
  openScan();
  auto* state = ui.find("qr-drop-zone")->parentItem()->property("state").value<QObject*>();
  const QString code = writeFile("a.png", test::encoded(test::qrCodeImage(kLink, 300), "PNG"));
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile(code)}));
  // The first drop returns while its work is still pending, which is what makes the second one
  // arrive during it. The event loop must not run before that second drop.
  ASSERT_TRUE(state->property("busy").toBool());
  state->setProperty("dragging", true);
  QMetaObject::invokeMethod(state, "drop", Q_ARG(QList<QUrl>, QList<QUrl>{QUrl::fromLocalFile(code)}));
  EXPECT_FALSE(state->property("dragging").toBool());
  // The second drop was ignored and not queued: the same path would otherwise appear twice.
  EXPECT_EQ(opened.size(), 1);
  ASSERT_TRUE(test::spinUntil([&] { return visible("qr-confirm"); }, 10000));
}

TEST_F(SubscriptionsScreen, QrRefusalsShowTranslated) {
  build();
  showPage();
  // The name ends in .png but the content is plain text, so the refusal depends on the bytes and
  // not on the extension.
  picker->answer = writeFile("notes.png", "shopping list");
  openScan();
  ui.click("qr-choose");
  ASSERT_TRUE(test::spinUntil([&] { return visible("qr-error"); }, 10000));
  EXPECT_EQ(text("qr-error"), en().coreQrUnreadableFormat());
}

TEST_F(SubscriptionsScreen, TheDetailSheetShowsThePlanAndFollowsTheController) {
  build();
  auto sub = subscriptionOf("a", "Plan A", 3.26, 100);
  // With automatic updates off, the interval row is hidden and the hint below the switch changes
  // to match.
  sub.autoUpdate = false;
  sub.longTerm = true;
  publish({sub});
  showPage();
  ui.click("subs-card-0");
  ASSERT_EQ(ui.sheets().depth(), 1);
  EXPECT_EQ(sheetTitle(), "Plan A");
  EXPECT_EQ(text("detail-usage-value"), "3.3 / 100 GB");
  EXPECT_EQ(text("detail-expiry-value"), en().subsLongTerm());
  EXPECT_FALSE(visible("detail-frequency"));
  EXPECT_EQ(text("detail-auto-hint"), en().detailAutoOffHint());
  EXPECT_EQ(text("detail-last-success-value"), en().notUpdatedYet());
  EXPECT_EQ(text("detail-host-title"), "a.example.com");
  EXPECT_EQ(text("detail-servers-value"), en().detailServerCountValue(1));

  ui.click("detail-auto-switch");
  // The switch sends the wish to the engine. The test then publishes the changed state itself, and
  // the open sheet has to follow that state.
  EXPECT_EQ(engine.autoUpdates, (QList<std::pair<QString, bool>>{{"a", true}}));
  sub.autoUpdate = true;
  sub.displayName = QStringLiteral("Plan B");
  // Refreshed today, so the sheet shows the time without a date.
  sub.lastRefreshedAt = timePoint(QDateTime(QDate::currentDate(), QTime(8, 7)));
  publish({sub});
  EXPECT_TRUE(visible("detail-frequency"));
  EXPECT_EQ(text("detail-frequency-value"), en().detailHours(24));
  EXPECT_EQ(text("detail-auto-hint"), en().detailAutoOnHint());
  EXPECT_EQ(text("detail-last-success-value"), "08:07");
  EXPECT_EQ(sheetTitle(), "Plan B");

  sub.refreshing = true;
  publish({sub});
  EXPECT_EQ(text("detail-update-title"), en().commonUpdating());
  // While a refresh is running, a click on the update row must not reach the engine a second time.
  ui.click("detail-update");
  EXPECT_EQ(engine.script.refreshSubscription.calls(), 0);
}

// Two detail sheets at once (the second asked for while the first is on its way):
// each keeps the subscription it was opened for.
TEST_F(SubscriptionsScreen, EachDetailSheetKeepsItsOwnSubscription) {
  build();
  publish({subscriptionOf("a", "Plan A", 1, 100), subscriptionOf("b", "Plan B", 2, 100)});
  showPage();
  // The page is reached as the grandparent of its title, so a change in how the title is nested
  // would break this lookup.
  QQuickItem* page = ui.find("page-title-subscriptions")->parentItem()->parentItem();
  for (const char* card : {"subs-card-0", "subs-card-1"}) {
    // Calls the page's function directly for both cards without settling in between, so the second
    // request comes before the first sheet is in place.
    QMetaObject::invokeMethod(page, "openDetail", Q_ARG(QVariant, ui.find(card)->property("subscription")));
  }
  ui.settle();
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(sheetTitle(), "Plan B");
  EXPECT_EQ(topText("detail-host-title"), "b.example.com");
  // Closing the upper sheet reveals the lower one, which must still show the first subscription
  // and not the one opened last.
  ui.sheets().closeTop();
  ui.settle();
  EXPECT_EQ(sheetTitle(), "Plan A");
  EXPECT_EQ(topText("detail-host-title"), "a.example.com");
}

TEST_F(SubscriptionsScreen, TheDetailSheetScrollsUnderAFixedHeaderAndKeepsItsTextsClearOfTheBar) {
  // A small window and long German texts make the content taller than the sheet, which the
  // scrolling checks need.
  build({360, 640}, AppLanguage::german);
  auto sub = subscriptionOf("a", "Plan A", 3.26, 100);
  sub.lastError = QStringLiteral("订阅更新失败");
  publish({sub});
  // No sidebar this narrow: the page is chosen as the drawer would.
  controller.setPage(vantor::ui::VantorPage::subscriptions);
  ui.settle();
  ui.click("subs-card-0");
  ASSERT_EQ(ui.sheets().depth(), 1);
  QQuickItem* title = topItem("sheet-title");
  QQuickItem* close = topItem("sheet-close");
  QQuickItem* scroller = scrollerOf(topItem("detail-auto-hint"));
  ASSERT_NE(scroller, nullptr);
  QQuickItem* bar = scrollBarOf(scroller);
  ASSERT_NE(bar, nullptr);
  // Makes sure there is something to scroll. Without overflow the checks below would pass without
  // testing anything.
  ASSERT_GT(scroller->property("contentHeight").toDouble(), scroller->height());
  ASSERT_TRUE(bar->isVisible());

  // The notes and the cards end left of the bar, wrapping in German.
  const double barLeft = sceneRect(bar).left();
  for (const char* name : {"detail-auto-hint", "detail-usage", "detail-remove", "detail-error"}) {
    QQuickItem* item = topItem(name);
    ASSERT_NE(item, nullptr) << name;
    EXPECT_LE(sceneRect(item).right(), barLeft) << name;
  }

  // Scrolled to the end, the title and the close button stay where they were.
  const QRectF titleBefore = sceneRect(title);
  const QRectF closeBefore = sceneRect(close);
  // The content height minus the visible height is the furthest regular scroll position.
  scroller->setProperty("contentY", scroller->property("contentHeight").toDouble() - scroller->height());
  ui.settle();
  EXPECT_GT(scroller->property("contentY").toDouble(), 0);
  EXPECT_EQ(sceneRect(title), titleBefore);
  EXPECT_EQ(sceneRect(close), closeBefore);
  // What scrolls passes under the header, never over it.
  EXPECT_GE(sceneRect(scroller).top(), titleBefore.bottom());
  // Clicks the button after scrolling, which shows that it can still be reached and is not merely
  // in the right place.
  ui.click(close);
  EXPECT_EQ(ui.sheets().depth(), 0);
}

TEST_F(SubscriptionsScreen, EachFieldOfTheEditorDrawsItsOutlineAroundItself) {
  build({1040, 840}, AppLanguage::simplifiedChinese);
  auto sub = subscriptionOf("a", "Plan A", 1, 10);
  publish({sub});
  showPage();
  // Each field's background must have the same scene rectangle as the field, and the two fields
  // may not overlap. It runs for both ways of opening the editor, since text typed later and text
  // present from the start can lead to different layouts.
  const auto expectOwnOutlines = [&](const char* what) {
    SCOPED_TRACE(what);
    QQuickItem* link = topItem("editor-link");
    QQuickItem* name = topItem("editor-name");
    ASSERT_NE(link, nullptr);
    ASSERT_NE(name, nullptr);
    for (QQuickItem* field : {link, name}) {
      auto* frame = field->property("background").value<QQuickItem*>();
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(sceneRect(frame), sceneRect(field)) << field->objectName().toStdString();
    }
    EXPECT_LE(sceneRect(link).bottom(), sceneRect(name).top());
  };
  // Adding: the link typed in.
  ui.click("subs-add");
  ui.click("add-link");
  awaitSheet(en().importLink());
  ui.find("editor-link")->forceActiveFocus();
  // Types the same link and name that the edit sheet will show, so both runs compare fields with
  // equal content.
  ui.type(sub.url);
  ui.find("editor-name")->forceActiveFocus();
  ui.type(sub.displayName);
  ui.settle();
  expectOwnOutlines("import");
  ui.sheets().closeTop();
  ui.settle();
  // Editing: the link and the name there from the start.
  ui.click("subs-card-0");
  ui.click("detail-edit");
  ASSERT_EQ(sheetTitle(), en().editSubscription());
  ui.settle();
  expectOwnOutlines("edit");
}

// The interval sheet lies on top of the detail sheet, which is why the depth is 2 here and 1 after
// the choice.
TEST_F(SubscriptionsScreen, TheIntervalSheetMarksTheCurrentIntervalAndSendsAChoice) {
  build();
  publish({subscriptionOf("a", "Plan A", 1, 10)});
  showPage();
  ui.click("subs-card-0");
  ui.click("detail-frequency");
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(sheetTitle(), en().detailFrequency());
  EXPECT_EQ(text("interval-24-title"), en().detailHoursRecommended(24));
  EXPECT_EQ(text("interval-6-title"), en().detailHours(6));
  // The tick exists only in the current row. It is searched for inside each row because every row
  // would use the same name for it.
  EXPECT_NE(ui.find("interval-24")->findChild<QQuickItem*>("interval-tick"), nullptr);
  EXPECT_EQ(ui.find("interval-12")->findChild<QQuickItem*>("interval-tick"), nullptr);
  ui.click("interval-12");
  // One click both sends the id with the new interval and closes the sheet; there is no separate
  // save step.
  EXPECT_EQ(engine.frequencies, (QList<std::pair<QString, int>>{{"a", 12}}));
  EXPECT_EQ(ui.sheets().depth(), 1);
}

TEST_F(SubscriptionsScreen, RemovalAsksFirstAndClosesBothSheets) {
  build();
  publish({subscriptionOf("a", "Plan A", 1, 10)});
  showPage();
  ui.click("subs-card-0");
  ui.click("detail-remove");
  ASSERT_EQ(ui.sheets().depth(), 2);
  EXPECT_EQ(topText("sheet-description"), en().removeConfirm("Plan A"));
  // Cancelling takes away only the confirmation: the detail sheet stays open and nothing is
  // removed.
  ui.click("remove-cancel");
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_TRUE(engine.removed.isEmpty());
  ui.click("detail-remove");
  ui.click("remove-confirm");
  // The removal and the closing of the detail sheet come after the tap's own turn, so the page has
  // to settle before they can be checked.
  ui.settle();
  EXPECT_EQ(engine.removed, QStringList{"a"});
  EXPECT_EQ(ui.sheets().depth(), 0);
}

// The confirming tap's own turn only takes the confirmation away; the removal and
// the detail sheet's closing follow in a turn of their own.
TEST_F(SubscriptionsScreen, TheRemovalRunsInATurnAfterTheConfirmingTap) {
  build();
  publish({subscriptionOf("a", "Plan A", 1, 10)});
  showPage();
  ui.click("subs-card-0");
  ui.click("detail-remove");
  QQuickItem* confirm = ui.find("remove-confirm");
  ASSERT_NE(confirm, nullptr);
  // Lets the confirmation reach its final place, as the click position is worked out from its
  // geometry next.
  ui.settle();
  const QPointF at = confirm->mapToScene(QPointF(confirm->width() / 2, confirm->height() / 2));
  // Watches the depth from before the tap, so the waiting loop below can react to each later
  // change.
  QSignalSpy depth(&ui.sheets(), &SheetManager::depthChanged);
  // Sending the press and the release directly delivers them without running the event loop. The
  // checks after the loop therefore see the state at the end of the tap's own turn.
  for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // On release the left button is the one that caused the event but is no longer held, so the
    // set of pressed buttons is empty.
    QMouseEvent event(type, at, ui.window().mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&ui.window(), &event);
  }
  EXPECT_EQ(ui.sheets().depth(), 1);
  EXPECT_TRUE(engine.removed.isEmpty());
  while (ui.sheets().depth() > 0) ASSERT_TRUE(depth.wait(10000));
  EXPECT_EQ(engine.removed, QStringList{"a"});
}

TEST_F(SubscriptionsScreen, EditingStartsWithTheSubscriptionAndSendsItsId) {
  build();
  publish({subscriptionOf("a", "Plan A", 1, 10)});
  showPage();
  ui.click("subs-card-0");
  ui.click("detail-edit");
  EXPECT_EQ(sheetTitle(), en().editSubscription());
  EXPECT_EQ(text("editor-link"), "https://a.example.com/sub?token=1");
  EXPECT_EQ(text("editor-name"), "Plan A");
  EXPECT_EQ(text("editor-save"), en().commonSave());
  // Saves without changing anything. The call must still carry the id, which tells the engine to
  // change this subscription and not to add another.
  ui.click("editor-save");
  ASSERT_EQ(engine.edited.size(), 1);
  EXPECT_EQ(std::get<0>(engine.edited[0]), "a");
  EXPECT_EQ(std::get<1>(engine.edited[0]), "Plan A");
  // The editor closes and the detail sheet it was opened from remains.
  EXPECT_EQ(ui.sheets().depth(), 1);
}

}  // namespace
}  // namespace vantor
