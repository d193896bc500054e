/*
 * Returns the system clipboard's text, checking for a GUI application object first because
 * QGuiApplication::clipboard() cannot be used without one.
 */
#include "services/clipboard_reader.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace vantor {

std::optional<QString> SystemClipboardReader::text() {
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return std::nullopt;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data == nullptr || !data->hasText()) return std::nullopt;
  return data->text();
}

}  // namespace vantor
