#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>

#include "base/async/broadcaster.h"
#include "ui/shell_state.h"

namespace vantor {

class LongPress;
class VantorController;

// The about sheet's version and kernel lines. The version line tells the update state
// in a few words; a tap checks for updates or asks for the update sheet, a press held
// for 800 ms (QML forwards press and release) runs the long-press action. After the
// line's own check, a prompt that check raised asks for the sheet by itself. When the
// line goes after a check of its own it clears the check's result.
class AboutModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(QString versionText READ versionText NOTIFY changed)
  Q_PROPERTY(bool accented READ accented NOTIFY changed)
  Q_PROPERTY(QString kernelLine READ kernelLine NOTIFY changed)
  // Why updates are off, naming the folder; empty while they may run.
  Q_PROPERTY(QString updateRefusal READ updateRefusal NOTIFY changed)
  // Set while this line has the update sheet open; QML clears it when the sheet closes.
  Q_PROPERTY(bool sheetOpen READ sheetOpen WRITE setSheetOpen NOTIFY changed)

 public:
  explicit AboutModel(QObject* parent = nullptr);
  ~AboutModel() override;

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);
  QString versionText() const;
  bool accented() const;
  QString kernelLine() const;
  QString updateRefusal() const;
  bool sheetOpen() const { return m_sheetOpen; }
  void setSheetOpen(bool open);

  Q_INVOKABLE void press();
  Q_INVOKABLE void release();
  Q_INVOKABLE void cancel();
  // The keyboard's tap and long press.
  Q_INVOKABLE void tap();
  Q_INVOKABLE void longPress();
  // The line's sheet has closed: it stops following the update state and clears the
  // result of its own check.
  Q_INVOKABLE void close();

 signals:
  void changed();
  void openSheetRequested();
  void longPressed();

 private:
  VantorController* controller() const;
  void onUpdate();
  void openSheet();

  QPointer<ShellState> m_shell;
  std::unique_ptr<LongPress> m_press;
  bool m_afterManualCheck = false;
  bool m_sheetOpen = false;
  bool m_closed = false;
};

}  // namespace vantor
