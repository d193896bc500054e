#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "ui/shell_state.h"

namespace vantor {

class VantorController;

// The update sheet over the controller's update state, followed live (title included).
// `closed()` runs the closing rule on the state at that moment, whatever closed the
// sheet.
class UpdateSheetModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // "failed" (no offer), "permission", "metered" or "offer".
  Q_PROPERTY(QString kind READ kind NOTIFY changed)
  Q_PROPERTY(bool forced READ forced NOTIFY changed)
  // Empty unless the package is ready or installing.
  Q_PROPERTY(QString versionLine READ versionLine NOTIFY changed)
  // The release notes in the language in effect; empty without.
  Q_PROPERTY(QString notes READ notes NOTIFY changed)
  // The center's error in the language in effect; without one and without an
  // offer, why updates are off when a folder keeps them off; else empty.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString mainLabel READ mainLabel NOTIFY changed)
  Q_PROPERTY(bool mainEnabled READ mainEnabled NOTIFY changed)
  Q_PROPERTY(bool showsBackground READ showsBackground NOTIFY changed)
  Q_PROPERTY(bool showsLaterAndIgnore READ showsLaterAndIgnore NOTIFY changed)
  Q_PROPERTY(QString meteredBody READ meteredBody NOTIFY changed)

 public:
  explicit UpdateSheetModel(QObject* parent = nullptr);

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);

  QString title() const;
  QString kind() const;
  bool forced() const;
  QString versionLine() const;
  QString notes() const;
  QString error() const;
  QString mainLabel() const;
  bool mainEnabled() const;
  bool showsBackground() const;
  bool showsLaterAndIgnore() const;
  QString meteredBody() const;

  Q_INVOKABLE void start();
  Q_INVOKABLE void background();
  Q_INVOKABLE void later();
  Q_INVOKABLE void ignore();
  Q_INVOKABLE void requestPermission();
  Q_INVOKABLE void confirmMetered();
  Q_INVOKABLE void cancelMetered();
  Q_INVOKABLE void closed();

 signals:
  void changed();

 private:
  VantorController* controller() const;

  QPointer<ShellState> m_shell;
};

}  // namespace vantor
