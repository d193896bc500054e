#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "core/update/update_control.h"

namespace vantor {

// The update center's state as an observable: `changed` fires only when a new
// state differs from the held one. Enumerations reach QML by their names
// ("idle", "available", …; empty when absent). Event-loop thread only.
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
  explicit UpdateStateHolder(UpdateState state, QObject* parent = nullptr) : QObject(parent), m_state(std::move(state)) {}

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

 signals:
  void changed();

 private:
  UpdateState m_state;
};

}  // namespace vantor
