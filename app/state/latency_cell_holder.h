#pragma once

#include <QObject>
#include <QVariant>

#include "core/model/latency_view.h"

namespace vantor {

// One node's latency cell as an observable: `changed` fires only when a new
// cell differs from the held one. Event-loop thread only.
class LatencyCellHolder final : public QObject {
  Q_OBJECT
  // Milliseconds; undefined in QML without a value (0 or less: failed).
  Q_PROPERTY(QVariant ms READ msValue NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY changed)
  Q_PROPERTY(bool stale READ stale NOTIFY changed)

 public:
  explicit LatencyCellHolder(LatencyCell cell, QObject* parent = nullptr) : QObject(parent), m_cell(cell) {}

  const LatencyCell& value() const { return m_cell; }
  void setValue(const LatencyCell& cell) {
    if (cell == m_cell) return;
    m_cell = cell;
    emit changed();
  }

  bool testing() const { return m_cell.testing; }
  bool stale() const { return m_cell.remembered; }

 signals:
  void changed();

 private:
  QVariant msValue() const { return m_cell.ms ? QVariant(*m_cell.ms) : QVariant(); }

  LatencyCell m_cell;
};

}  // namespace vantor
