#pragma once

#include <QObject>
#include <QVariantList>

#include "models/traffic_snapshot.h"

namespace vantor {

// The speed chart's snapshot as an observable: `changed` fires only when a
// new snapshot differs from the held one. Event-loop thread only.
class TrafficHolder final : public QObject {
  Q_OBJECT
  // 31 TrafficPoint values, oldest first.
  Q_PROPERTY(QVariantList points READ pointList NOTIFY changed)
  Q_PROPERTY(double latestDownload READ latestDownload NOTIFY changed)
  Q_PROPERTY(double latestUpload READ latestUpload NOTIFY changed)
  Q_PROPERTY(qint64 connectedMs READ connectedMs NOTIFY changed)

 public:
  explicit TrafficHolder(QObject* parent = nullptr) : QObject(parent) {}

  const ui::TrafficSnapshot& value() const { return m_snapshot; }
  void setValue(const ui::TrafficSnapshot& snapshot) {
    if (snapshot == m_snapshot) return;
    m_snapshot = snapshot;
    emit changed();
  }

  double latestDownload() const { return m_snapshot.latestDownload; }
  double latestUpload() const { return m_snapshot.latestUpload; }
  qint64 connectedMs() const { return m_snapshot.connectedFor.count(); }

 signals:
  void changed();

 private:
  QVariantList pointList() const {
    QVariantList out;
    out.reserve(m_snapshot.points.size());
    for (const ui::TrafficPoint& p : m_snapshot.points) out.append(QVariant::fromValue(p));
    return out;
  }

  ui::TrafficSnapshot m_snapshot = ui::TrafficSnapshot::idle();
};

}  // namespace vantor
