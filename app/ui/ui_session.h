#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "core/model/app_language.h"

class QQmlEngine;
class QQuickWindow;

namespace vantor {

class Clipboard;
class SheetManager;
class SystemAppearance;
class SystemClipboard;
class UiTheme;
class VantorTexts;

// What one QML engine of the interface needs besides its scene: the theme, the texts
// of the interface language and the window's sheets, installed as Vantor.Ui's
// singletons. The engine and the appearance must outlive the session; the window is
// the one sheets open in.
class UiSession final {
 public:
  UiSession(QQmlEngine& engine, SystemAppearance& appearance);
  // Over an engine made later: `engine` makes it when first asked for, and whoever
  // makes it calls `install` on it before its QML loads.
  UiSession(std::function<QQmlEngine&()> engine, SystemAppearance& appearance);
  ~UiSession();
  UiSession(const UiSession&) = delete;
  UiSession& operator=(const UiSession&) = delete;

  void install(QQmlEngine& engine);
  void attach(QQuickWindow* window);
  // The texts and the fonts of `language` (never system).
  void setLanguage(AppLanguage language);

  UiTheme& theme() { return *m_theme; }
  VantorTexts& texts() { return *m_texts; }
  SheetManager& sheets() { return *m_sheets; }
  // QML's `Clipboard`, over the desktop's clipboard until a test replaces the writer.
  Clipboard& clipboard() { return *m_clipboard; }

 private:
  std::unique_ptr<UiTheme> m_theme;
  std::unique_ptr<VantorTexts> m_texts;
  std::unique_ptr<SheetManager> m_sheets;
  std::unique_ptr<SystemClipboard> m_systemClipboard;
  std::unique_ptr<Clipboard> m_clipboard;
};

}  // namespace vantor
