#include "support/ui/ui_harness.h"

#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlIncubationController>
#include <QScreen>
#include <QSignalSpy>
#include <QTextLayout>
#include <QGuiApplication>
#include <QtPlugin>
#include <QtQuickTest/quicktest.h>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include "l10n/app_language_locale.h"
#include "support/event_loop.h"
#include "support/test_paths.h"
#include "l10n/l10n.h"
#include "theme/ui_theme.h"
#include "ui/generated/vantor_texts.h"
#include "ui/sheet_manager.h"
#include "pages/qml_modules.h"
#include "ui/ui_session.h"

VANTOR_IMPORT_QML_MODULES()

namespace vantor::test {

namespace {

QQuickItem* findIn(QQuickItem* item, const QString& name) {
  if (item == nullptr) {
    return nullptr;
  }
  if (item->objectName() == name) {
    return item;
  }
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* hit = findIn(child, name)) {
      return hit;
    }
  }
  return nullptr;
}

// A loader whose item is on its way: its component still compiling on the engine's
// loader thread, or its objects still being made. Popups stand in the window's
// overlay, under its content item, so a sheet's loaders are among these.
const QQuickItem* loadingLoader(const QQuickItem* item) {
  constexpr int kLoading = 2;  // Loader.Loading
  if (item->inherits("QQuickLoader") && item->property("status").toInt() == kLoading) return item;
  for (const QQuickItem* child : item->childItems()) {
    if (const QQuickItem* hit = loadingLoader(child)) return hit;
  }
  return nullptr;
}

}  // namespace

void useOffscreenQuick() {
  // The first screen is the usual offscreen one; the others give a window a
  // fractional pixel ratio (see UiHarness).
  qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + vantor::test::testDataDir() +
                                QStringLiteral("/ui/offscreen-screens.json")).toUtf8());
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
}

UiHarness::UiHarness(QSize windowSize, double pixelRatio)
    : m_engine(std::make_unique<QQmlEngine>()),
      m_session(std::make_unique<UiSession>(*m_engine, m_system)),
      m_window(std::make_unique<QQuickWindow>()) {
  m_session->attach(m_window.get());
  if (pixelRatio != 1) {
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens()) {
      if (qFuzzyCompare(s->devicePixelRatio(), pixelRatio)) screen = s;
    }
    if (screen == nullptr) {
      ADD_FAILURE() << "no offscreen screen with the pixel ratio " << pixelRatio;
    } else {
      m_window->setScreen(screen);
      m_window->setPosition(screen->geometry().topLeft());
    }
  }
  m_window->resize(windowSize);
  m_window->show();
}

UiHarness::~UiHarness() {
  delete m_root.data();
  m_session.reset();
  m_window.reset();
}

void UiHarness::setLanguage(AppLanguage language) {
  m_session->setLanguage(language);
  settle();
}

void UiHarness::setTextScale(double scale) {
  theme().setTextScale(scale);
  settle();
}

void UiHarness::setDark(bool dark) {
  theme().setAppearance(dark ? Appearance::dark : Appearance::light);
  theme().seekTransition(UiTheme::kTransitionMs);
  settle();
}

QQuickItem* UiHarness::loadScene(const QByteArray& qml) {
  delete m_root.data();
  QQmlComponent component(m_engine.get());
  component.setData(qml, QUrl(QStringLiteral("qrc:/test/Scene.qml")));
  QObject* object = component.create();
  if (object == nullptr) {
    ADD_FAILURE() << component.errorString().toStdString();
    return nullptr;
  }
  m_root = qobject_cast<QQuickItem*>(object);
  if (m_root == nullptr) {
    ADD_FAILURE() << "the scene's root is not an item";
    delete object;
    return nullptr;
  }
  m_root->setParentItem(m_window->contentItem());
  m_root->setSize(m_window->size());
  settle();
  return m_root;
}

QImage UiHarness::shown() {
  settle();
  QSignalSpy swapped(m_window.get(), &QQuickWindow::frameSwapped);
  m_window->update();
  EXPECT_TRUE(swapped.wait(10000)) << "no frame";
  return m_window->screen()->grabWindow(m_window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

void UiHarness::resize(QSize size) {
  m_window->resize(size);
  if (m_root != nullptr) {
    m_root->setSize(size);
  }
  settle();
}

void UiHarness::settle() {
  QCoreApplication::processEvents();
  // Waits until nothing in the window is still being made, all of it at once: one part
  // made often asks for the next (a page asks for its cards, a tool for its sheet).
  EXPECT_TRUE(spinUntil([this] { return making().isEmpty(); }, 30000)) << "still making " << making().toStdString();
  QCoreApplication::processEvents();
}

QString UiHarness::making() const {
  // A tool asked for opens once the engine's loader thread has compiled it.
  if (QQuickItem* shell = findIn(m_window->contentItem(), QStringLiteral("shell"));
      shell != nullptr && shell->property("toolsOpening").toInt() > 0) {
    return QStringLiteral("a tool");
  }
  // A sheet shows once its content is whole, in a turn after the one that finished it.
  if (m_session->sheets().busy()) return QStringLiteral("a sheet");
  // What the engine makes asynchronously, a slice at a time (pages, cards, sheets).
  if (const QQmlIncubationController* slices = m_engine->incubationController();
      slices != nullptr && slices->incubatingObjectCount() > 0) {
    return QStringLiteral("%1 object(s) in slices").arg(slices->incubatingObjectCount());
  }
  if (const QQuickItem* loader = loadingLoader(m_window->contentItem())) {
    return QStringLiteral("the loader ") + loader->objectName() + QStringLiteral(" in ") +
           (loader->parentItem() != nullptr ? loader->parentItem()->objectName() : QString());
  }
  // A hidden window draws no frame, so its polish waits until it shows again.
  if (m_window->isVisible() && QQuickTest::qIsPolishScheduled(m_window.get())) return QStringLiteral("a layout");
  return {};
}

QQuickItem* UiHarness::find(const QString& objectName) const { return findIn(m_window->contentItem(), objectName); }

QVariant UiHarness::property(const QString& objectName, const char* name) const {
  QQuickItem* item = find(objectName);
  EXPECT_NE(item, nullptr) << "no item " << objectName.toStdString();
  return item != nullptr ? item->property(name) : QVariant();
}

void UiHarness::click(QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  // A layout still waiting for its polish would put the click beside the item.
  settle();
  clickAt(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
}

void UiHarness::click(const QString& objectName) {
  QQuickItem* item = find(objectName);
  ASSERT_NE(item, nullptr) << "no item " << objectName.toStdString();
  click(item);
}

void UiHarness::clickAt(QPointF scenePos) {
  QTest::mouseClick(m_window.get(), Qt::LeftButton, Qt::NoModifier, scenePos.toPoint());
  settle();
}

void UiHarness::key(int key, Qt::KeyboardModifiers modifiers) {
  QTest::keyClick(m_window.get(), static_cast<Qt::Key>(key), modifiers);
  settle();
}

void UiHarness::type(const QString& text) {
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(m_window.get(), &press);
    QCoreApplication::sendEvent(m_window.get(), &release);
  }
  settle();
}

QStringList shownLines(const QQuickItem* text) {
  const QString content = text->property("text").toString();
  QTextLayout layout(content, text->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(static_cast<QTextOption::WrapMode>(text->property("wrapMode").toInt()));
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(text->width());
    lines << content.mid(line.textStart(), line.textLength());
  }
  layout.endLayout();
  return lines;
}

QStringList wordsBroken(const QQuickItem* text) {
  const QStringList lines = shownLines(text);
  QStringList broken;
  for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i].isEmpty() && !lines[i].back().isSpace()) broken << lines[i] + u'|' + lines[i + 1];
  }
  return broken;
}

}  // namespace vantor::test
