#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "ui/clipboard.h"
#include "ui/shell_state.h"

namespace vantor {

class TerminalProxyCopyMark;
class VantorController;

// The terminal-proxy sheet's body: the view of the controller's state, recomputed on
// every change, and the copy state of the open sheet (the shell copied last, shown
// for 2 s; whether the last copy failed). `close()` when the sheet closes.
class TerminalProxyModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(vantor::Clipboard* clipboard READ clipboard WRITE setClipboard NOTIFY changed)
  Q_PROPERTY(bool hasView READ hasView NOTIFY changed)
  // "ready", "needsConnection" or "notNeededInTun".
  Q_PROPERTY(QString status READ status NOTIFY changed)
  // The commands show once a port is known (and the method is quick).
  Q_PROPERTY(bool showsCommands READ showsCommands NOTIFY changed)
  Q_PROPERTY(bool connected READ connected NOTIFY changed)
  Q_PROPERTY(QString address READ address NOTIFY changed)
  // The shells' names in the view's order; notifies only when they change, so views
  // built per shell are not rebuilt on every change of the controller.
  Q_PROPERTY(QStringList shellNames READ shellNames NOTIFY shellNamesChanged)
  // Changes with every change; bindings over the per-shell getters read it.
  Q_PROPERTY(int revision READ revision NOTIFY changed)
  Q_PROPERTY(bool copyFailed READ copyFailed NOTIFY changed)
  Q_PROPERTY(bool posix READ posix NOTIFY changed)
  Q_PROPERTY(QStringList families READ families NOTIFY changed)
  // The first of `families` this machine has, else its fixed-pitch system face.
  Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY changed)

 public:
  explicit TerminalProxyModel(QObject* parent = nullptr);
  ~TerminalProxyModel() override;

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);
  Clipboard* clipboard() const { return m_clipboard; }
  void setClipboard(Clipboard* clipboard);

  bool hasView() const;
  QString status() const;
  bool showsCommands() const;
  bool connected() const;
  QString address() const;
  QStringList shellNames() const { return m_shellNames; }
  int revision() const { return m_revision; }
  // Per shell (by name): its section label, its command, whether it was copied last.
  Q_INVOKABLE QString shellLabel(const QString& shell) const;
  Q_INVOKABLE QString command(const QString& shell) const;
  Q_INVOKABLE bool copied(const QString& shell) const;
  bool copyFailed() const;
  bool posix() const;
  QStringList families() const;
  QString fontFamily() const;

  // Puts the command of the shell named `shell` on the clipboard.
  Q_INVOKABLE void copy(const QString& shell);
  Q_INVOKABLE void close();

 signals:
  void changed();
  void shellNamesChanged();

 private:
  VantorController* controller() const;
  void refresh();

  QPointer<ShellState> m_shell;
  QPointer<Clipboard> m_clipboard;
  std::unique_ptr<TerminalProxyCopyMark> m_mark;
  QStringList m_shellNames;
  int m_revision = 0;
};

}  // namespace vantor
