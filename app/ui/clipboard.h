#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace vantor {

// Where copied text goes. `setText` reports whether the text is on the clipboard now.
class ClipboardWriter {
 public:
  virtual ~ClipboardWriter() = default;
  virtual bool setText(const QString& text) = 0;
};

// The desktop's clipboard. X11 reports no failure of its own, so a copy counts as
// done only when reading the clipboard back gives the text.
class SystemClipboard final : public ClipboardWriter {
 public:
  bool setText(const QString& text) override;
};

// The clipboard as QML's singleton `Clipboard` of Vantor.Ui, over a writer that tests
// replace. Main thread only; the writer must outlive its use.
class Clipboard final : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Clipboard)
  QML_SINGLETON

 public:
  explicit Clipboard(ClipboardWriter& writer, QObject* parent = nullptr) : QObject(parent), m_writer(&writer) {}
  static Clipboard* create(QQmlEngine* engine, QJSEngine*);

  void setWriter(ClipboardWriter& writer) { m_writer = &writer; }
  Q_INVOKABLE bool copy(const QString& text) { return m_writer->setText(text); }

 private:
  ClipboardWriter* m_writer;
};

}  // namespace vantor
