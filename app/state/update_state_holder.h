#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "base/async/broadcaster.h"
#include "base/async/lifetime.h"
#include "core/update/update_control.h"

namespace vantor {

// The update center's state as an observable, and the commands that change it.
// `changed` fires only when a new state differs from the held one. Enumerations
// reach QML by their names ("idle", "available", …; empty when absent). Without an
// update center the state stays idle and every command does nothing; commands that
// run on are started and not awaited (the center logs its own failures).
// Event-loop thread only; the center must outlive the holder.
class UpdateStateHolder final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString phase READ phaseName NOTIFY changed)
  Q_PROPERTY(bool checking READ checking NOTIFY changed)
  Q_PROPERTY(qint64 received READ received NOTIFY changed)
  Q_PROPERTY(QString prompt READ promptName NOTIFY changed)
  Q_PROPERTY(bool engaged READ engaged NOTIFY changed)
  Q_PROPERTY(bool needsMeteredConsent READ needsMeteredConsent NOTIFY changed)
  Q_PROPERTY(bool needsPermission READ needsPermission NOTIFY changed)
  // A core text; empty without an error.
  Q_PROPERTY(QString error READ errorText NOTIFY changed)
  Q_PROPERTY(QString manualResult READ manualResultName NOTIFY changed)
  Q_PROPERTY(bool hasOffer READ hasOffer NOTIFY changed)
  Q_PROPERTY(bool forced READ forced NOTIFY changed)
  Q_PROPERTY(QString offerVersion READ offerVersion NOTIFY changed)
  Q_PROPERTY(qint64 offerSize READ offerSize NOTIFY changed)
  // Language code → release notes.
  Q_PROPERTY(QVariantMap offerNotes READ offerNotes NOTIFY changed)

 public:
  // Starts from the center's current state (the idle state without one) and
  // follows its stream from then on.
  explicit UpdateStateHolder(UpdateControl* center, QObject* parent = nullptr);
  ~UpdateStateHolder() override;

  const UpdateState& value() const { return m_state; }
  void setValue(const UpdateState& state) {
    if (state == m_state) return;
    m_state = state;
    emit changed();
  }

  QString phaseName() const { return enumName(m_state.phase); }
  bool checking() const { return m_state.checking; }
  qint64 received() const { return m_state.received; }
  QString promptName() const { return m_state.prompt ? enumName(*m_state.prompt) : QString(); }
  bool engaged() const { return m_state.engaged; }
  bool needsMeteredConsent() const { return m_state.needsMeteredConsent; }
  bool needsPermission() const { return m_state.needsPermission; }
  QString errorText() const { return m_state.error.value_or(QString()); }
  QString manualResultName() const { return m_state.manualResult ? enumName(*m_state.manualResult) : QString(); }
  bool hasOffer() const { return m_state.offer.has_value(); }
  bool forced() const { return m_state.offer && m_state.offer->forced; }
  QString offerVersion() const;
  qint64 offerSize() const;
  QVariantMap offerNotes() const;

  // A manual check.
  Q_INVOKABLE void checkForUpdates();
  Q_INVOKABLE void startUpdate();
  Q_INVOKABLE void ignoreUpdate();
  Q_INVOKABLE void postponeUpdate();
  Q_INVOKABLE void backgroundUpdateDownload();
  Q_INVOKABLE void confirmMeteredUpdateDownload();
  Q_INVOKABLE void cancelMeteredUpdateDownload();
  Q_INVOKABLE void requestUpdateInstallPermission();
  Q_INVOKABLE void updatePromptShown();
  Q_INVOKABLE void clearUpdateCheckResult();
  void setInstallerTexts(InstallerTexts texts);

 signals:
  void changed();

 private:
  UpdateControl* m_center;
  UpdateState m_state;
  Subscription m_listener;
  Lifetime m_lifetime;
};

}  // namespace vantor
