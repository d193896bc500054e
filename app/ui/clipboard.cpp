/*
 * Copies text to the system clipboard, confirmed by reading it back, and gives QML the Clipboard
 * found in the engine's vantorClipboard property.
 */
#include "ui/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlEngine>

namespace vantor {

bool SystemClipboard::setText(const QString& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (clipboard == nullptr) return false;
  clipboard->setText(text);
  return clipboard->text() == text;
}

Clipboard* Clipboard::create(QQmlEngine* engine, QJSEngine*) {
  auto* clipboard = engine->property("vantorClipboard").value<Clipboard*>();
  // Otherwise the QML engine would take ownership and delete it.
  QJSEngine::setObjectOwnership(clipboard, QJSEngine::CppOwnership);
  return clipboard;
}

}  // namespace vantor
