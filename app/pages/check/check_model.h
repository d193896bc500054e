#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

#include "base/async/broadcaster.h"
#include "base/async/lifetime.h"
#include "core/model/connection_check_report.h"
#include "ui/shell_state.h"

namespace vantor {

// The connection check sheet's body: the latest report of the check it started and
// the subscription to that check's stream. Only the newest check is listened to;
// `close()` (or destruction) drops it, so no later report reaches the sheet. The end
// of the stream ends the check for the sheet even without a finished report.
class CheckModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(vantor::ShellState* shell READ shell WRITE setShell NOTIFY changed)
  Q_PROPERTY(QString headline READ headline NOTIFY changed)
  // Network, subscriptions and server, then the proxy once the check is done.
  Q_PROPERTY(QStringList rowValues READ rowValues NOTIFY changed)
  Q_PROPERTY(bool showsProxyRow READ showsProxyRow NOTIFY changed)
  Q_PROPERTY(QString button READ button NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)

 public:
  explicit CheckModel(QObject* parent = nullptr);
  ~CheckModel() override;

  ShellState* shell() const { return m_shell; }
  void setShell(ShellState* shell);

  QString headline() const;
  QStringList rowValues() const;
  bool showsProxyRow() const;
  QString button() const;
  bool buttonEnabled() const;

  // Starts a fresh check from the starting report; nothing while one runs.
  Q_INVOKABLE void start();
  Q_INVOKABLE void close();

 signals:
  void changed();

 private:
  void onReport(quint64 run, const ConnectionCheckReport& report);
  void onStreamEnded(quint64 run);

  QPointer<ShellState> m_shell;
  std::optional<ConnectionCheckReport> m_report;
  bool m_streamEnded = false;
  quint64 m_run = 0;
  Subscription m_listening;
  Lifetime m_lifetime;
};

}  // namespace vantor
