#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

#include "core/model/app_language.h"
#include "support/ui/fake_system_appearance.h"
#include "ui/ui_session.h"

namespace vantor {
class SheetManager;
class UiSession;
class UiTheme;
class VantorTexts;
}  // namespace vantor

namespace vantor::test {

// Loads QML of the interface offscreen (software renderer) into a window of a given
// size, with the engine's theme and texts installed, and drives it like a user: find
// items by object name, read properties, click, press keys, type. Theme, text scale,
// reduced motion and language are set per test. Main thread only.
class UiHarness final {
 public:
  // A pixel ratio other than 1 (1.25, 1.5, 1.75) puts the window on an offscreen
  // screen of that ratio.
  explicit UiHarness(QSize windowSize = {800, 600}, double pixelRatio = 1);
  ~UiHarness();

  QQmlEngine& engine() { return *m_engine; }
  QQuickWindow& window() { return *m_window; }
  UiTheme& theme() { return m_session->theme(); }
  VantorTexts& texts() { return m_session->texts(); }
  FakeSystemAppearance& system() { return m_system; }
  SheetManager& sheets() { return m_session->sheets(); }
  UiSession& session() { return *m_session; }

  void setLanguage(AppLanguage language);
  void setTextScale(double scale);
  void setDark(bool dark);

  // A scene of QML (imports included) as the window's content, filling the window;
  // fails the test and returns null when it does not load.
  QQuickItem* loadScene(const QByteArray& qml);
  // The root object of the last scene.
  QQuickItem* root() const { return m_root; }

  // What the window shows once its next frame is painted: the frames so far as the
  // renderer painted them, partial updates included (grabWindow() paints the whole
  // scene afresh, so it cannot show a fault of a partial update). In device pixels;
  // the offscreen platform keeps only the top left part, as many device pixels as
  // the window has logical ones.
  QImage shown();

  void resize(QSize size);
  // Lets pending bindings, layouts and polish run, and waits until everything the
  // window is still making is whole: pages and cards whose loaders are on their way,
  // what the engine makes in slices, sheets on their way, tools being compiled.
  void settle();
  // What the window is still making, for a message; empty once it is whole.
  QString making() const;

  // The visible-or-not item with this object name in the window (popups included).
  QQuickItem* find(const QString& objectName) const;
  QVariant property(const QString& objectName, const char* name) const;

  void click(QQuickItem* item);
  void click(const QString& objectName);
  void clickAt(QPointF scenePos);
  void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
  void type(const QString& text);

 private:
  FakeSystemAppearance m_system;
  std::unique_ptr<QQmlEngine> m_engine;
  std::unique_ptr<UiSession> m_session;
  std::unique_ptr<QQuickWindow> m_window;
  QPointer<QQuickItem> m_root;
};

// The lines a text item shows, as its layout breaks its text at its width and wrap
// mode (one line when it shrinks its text to fit).
QStringList shownLines(const QQuickItem* text);
// The lines of a text item that break inside a word (a line that ends without white
// space before the next one begins), where the word is split across two lines.
QStringList wordsBroken(const QQuickItem* text);

// Sets the offscreen platform and the software renderer; call before the application
// object exists (the test programs' main does).
void useOffscreenQuick();

}  // namespace vantor::test
