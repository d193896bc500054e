#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include "ui/shell_state.h"

namespace vantor {

class VantorController;

// What the settings screen and its choice sheets show, and the commands they send,
// for the shell's controller in the language in effect. Holds no state of its own.
class SettingsModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(bool hasDesktopGroup READ hasDesktopGroup NOTIFY changed)
  Q_PROPERTY(bool hasMethodRow READ hasMethodRow NOTIFY changed)
  Q_PROPERTY(QString methodValue READ methodValue NOTIFY changed)
  Q_PROPERTY(QString closeValue READ closeValue NOTIFY changed)
  Q_PROPERTY(QString themeValue READ themeValue NOTIFY changed)
  Q_PROPERTY(QString languageValue READ languageValue NOTIFY changed)
  Q_PROPERTY(QString ruleSourceValue READ ruleSourceValue NOTIFY changed)
  Q_PROPERTY(bool hasTerminalProxyRow READ hasTerminalProxyRow NOTIFY changed)
  Q_PROPERTY(QString terminalProxyDetail READ terminalProxyDetail NOTIFY changed)
  Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY changed)
  Q_PROPERTY(bool autoConnect READ autoConnect NOTIFY changed)
  Q_PROPERTY(bool keepRunningOnClose READ keepRunningOnClose NOTIFY changed)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled NOTIFY changed)
  Q_PROPERTY(bool notificationsDenied READ notificationsDenied NOTIFY changed)
  // "system", "light" or "dark".
  Q_PROPERTY(QString themeMode READ themeMode NOTIFY changed)
  // The stored language's name ("system" while it follows the system).
  Q_PROPERTY(QString language READ language NOTIFY changed)
  // "tun" or "quick".
  Q_PROPERTY(QString connectionMethod READ connectionMethod NOTIFY changed)
  // The language sheet's entries by name, the follow-the-system entry first.
  Q_PROPERTY(QStringList languageNames READ languageNames CONSTANT)

 public:
  explicit SettingsModel(QObject* parent = nullptr);

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);

  bool hasDesktopGroup() const;
  bool hasMethodRow() const;
  QString methodValue() const;
  QString closeValue() const;
  QString themeValue() const;
  QString languageValue() const;
  QString ruleSourceValue() const;
  bool hasTerminalProxyRow() const;
  QString terminalProxyDetail() const;
  bool launchAtLogin() const;
  bool autoConnect() const;
  bool keepRunningOnClose() const;
  bool notificationsEnabled() const;
  bool notificationsDenied() const;
  QString themeMode() const;
  QString language() const;
  QString connectionMethod() const;
  QStringList languageNames() const;
  // The entry's label: the language's own name, or the follow-the-system text.
  Q_INVOKABLE QString languageLabel(const QString& language) const;

  Q_INVOKABLE void chooseTheme(const QString& mode);
  Q_INVOKABLE void chooseLanguage(const QString& language);
  // Does nothing where the window has no connection-method row.
  Q_INVOKABLE void chooseConnectionMethod(const QString& method);
  Q_INVOKABLE void chooseKeepRunningOnClose(bool keep);
  Q_INVOKABLE void setLaunchAtLogin(bool on);
  Q_INVOKABLE void setAutoConnect(bool on);
  Q_INVOKABLE void setNotificationsEnabled(bool on);
  Q_INVOKABLE void openNotificationSettings();

 signals:
  void changed();

 private:
  VantorController* controller() const;

  QPointer<ShellState> m_shell;
};

}  // namespace vantor
