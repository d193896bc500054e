#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <compare>
#include <optional>

#include "base/async/lifetime.h"
#include "models/row_list_model.h"
#include "ui/clipboard.h"
#include "ui/shell_state.h"

namespace vantor {

class VantorController;

// One line of the diagnostics text, as the sheet's list shows it.
struct DiagnosticLine {
  Q_GADGET
  Q_PROPERTY(QString line MEMBER line CONSTANT)

 public:
  QString line;
  bool operator==(const DiagnosticLine&) const = default;
};

// The diagnostics sheet's body for as long as the sheet is open: one request of the
// diagnostics text (made when the shell is set), the copied mark, and the export with
// its saved-file line or error line (core texts shown in the language in effect).
// The text reaches the view as `lines`, one row per line, so the view builds items
// for the lines in sight only; the lines of a long text are cut off the event loop,
// and the text stays loading until they are ready.
class DiagnosticsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(vantor::Clipboard* clipboard READ clipboard WRITE setClipboard NOTIFY changed)
  Q_PROPERTY(bool loading READ loading NOTIFY changed)
  Q_PROPERTY(bool failed READ failed NOTIFY changed)
  // The text holds nothing but section titles and empty markers.
  Q_PROPERTY(bool empty READ empty NOTIFY changed)
  Q_PROPERTY(bool hasText READ hasText NOTIFY changed)
  Q_PROPERTY(QString text READ text NOTIFY changed)
  Q_PROPERTY(vantor::RowListModel* lines READ lines CONSTANT)
  Q_PROPERTY(QString kernelLine READ kernelLine NOTIFY changed)
  Q_PROPERTY(bool copied READ copied NOTIFY changed)
  Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
  Q_PROPERTY(QString resultText READ resultText NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  // The one selection over the log's lines, in line order (first before last);
  // an empty selection counts as none.
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
  Q_PROPERTY(int selectionFirstLine READ selectionFirstLine NOTIFY selectionChanged)
  Q_PROPERTY(int selectionFirstOffset READ selectionFirstOffset NOTIFY selectionChanged)
  Q_PROPERTY(int selectionLastLine READ selectionLastLine NOTIFY selectionChanged)
  Q_PROPERTY(int selectionLastOffset READ selectionLastOffset NOTIFY selectionChanged)

 public:
  explicit DiagnosticsModel(QObject* parent = nullptr);
  ~DiagnosticsModel() override;

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);
  Clipboard* clipboard() const { return m_clipboard; }
  void setClipboard(Clipboard* clipboard);

  bool loading() const { return !m_text && !m_failed; }
  bool failed() const { return m_failed; }
  bool empty() const { return m_text && m_empty; }
  bool hasText() const { return m_text && !m_empty; }
  QString text() const { return m_text.value_or(QString()); }
  RowListModel* lines() { return &m_lines; }
  QString kernelLine() const;
  bool copied() const { return m_copied; }
  bool exporting() const { return m_exporting; }
  QString resultText() const;
  QString errorText() const;

  Q_INVOKABLE void copy();
  Q_INVOKABLE void exportLog();

  // A press at a spot of the log: starts a selection there, or with `extend`
  // moves its loose end there. An offset past the line's end means its end.
  Q_INVOKABLE void selectAt(int line, int offset, bool extend);
  // A drag to a spot of the log: moves the selection's loose end there.
  Q_INVOKABLE void extendSelection(int line, int offset);
  Q_INVOKABLE void selectAll();
  Q_INVOKABLE void clearSelection();
  bool hasSelection() const { return m_anchor != m_cursor; }
  int selectionFirstLine() const { return std::min(m_anchor, m_cursor).line; }
  int selectionFirstOffset() const { return std::min(m_anchor, m_cursor).offset; }
  int selectionLastLine() const { return std::max(m_anchor, m_cursor).line; }
  int selectionLastOffset() const { return std::max(m_anchor, m_cursor).offset; }
  // The selected part of the whole text, lines out of sight included.
  Q_INVOKABLE QString selectedText() const;
  // Puts the selected text on the clipboard; false when nothing is selected.
  Q_INVOKABLE bool copySelection();

 signals:
  void changed();
  void selectionChanged();

 private:
  VantorController* controller() const;
  void onText(std::optional<QString> text);
  void onLines(QString text, QVariantList lines);
  void onExported(const QString& saved, const QString& error);

  struct Spot {
    int line = 0;
    int offset = 0;
    auto operator<=>(const Spot&) const = default;
  };
  std::optional<Spot> spotAt(int line, int offset) const;
  void setSelection(Spot anchor, Spot cursor);

  QPointer<ShellState> m_shell;
  QPointer<Clipboard> m_clipboard;
  std::optional<QString> m_text;
  RowListModel m_lines{DiagnosticLine::staticMetaObject};
  bool m_empty = false;
  bool m_failed = false;
  bool m_requested = false;
  bool m_copied = false;
  bool m_exporting = false;
  QString m_result;
  QString m_error;
  Spot m_anchor;
  Spot m_cursor;
  Lifetime m_lifetime;
};

}  // namespace vantor

Q_DECLARE_METATYPE(vantor::DiagnosticLine)
