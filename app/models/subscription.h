#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

#include "models/proxy_node.h"

namespace vantor {
class RowListModel;
}

namespace vantor::ui {

// One subscription as the screens show it. The controller keeps one object
// per subscription id and updates it in place while the subscription exists;
// screens only read it. `changed` fires once per update that changed a field
// other than the testing flag, which has `testingChanged` of its own: a latency
// round flips it for every subscription it tests, and nothing else on a card or
// a group's header depends on it. Event-loop thread only.
class Subscription final : public QObject {
  Q_OBJECT
  Q_MOC_INCLUDE("models/row_list_model.h")
  Q_PROPERTY(QString id READ id CONSTANT)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString link READ link NOTIFY changed)
  // Rows are ProxyNode values.
  Q_PROPERTY(vantor::RowListModel* nodeModel READ nodeModel CONSTANT)
  Q_PROPERTY(int nodeCount READ nodeCount NOTIFY changed)
  // Gigabytes; undefined in QML when unknown.
  Q_PROPERTY(QVariant total READ totalValue NOTIFY changed)
  Q_PROPERTY(QVariant used READ usedValue NOTIFY changed)
  Q_PROPERTY(QVariant remaining READ remainingValue NOTIFY changed)
  // Local time; an invalid date when unknown.
  Q_PROPERTY(QDateTime expiry READ expiryValue NOTIFY changed)
  Q_PROPERTY(bool longTerm READ longTerm NOTIFY changed)
  Q_PROPERTY(bool autoUpdate READ autoUpdate NOTIFY changed)
  Q_PROPERTY(int updateIntervalHours READ updateIntervalHours NOTIFY changed)
  Q_PROPERTY(QDateTime lastUpdate READ lastUpdateValue NOTIFY changed)
  Q_PROPERTY(bool updating READ updating NOTIFY changed)
  Q_PROPERTY(bool testing READ testing NOTIFY testingChanged)
  // Empty when the last update did not fail.
  Q_PROPERTY(QString lastError READ lastErrorText NOTIFY changed)

 public:
  // Every field apart from the id.
  struct Fields {
    QString name{};
    QString link{};
    QList<ProxyNode> nodes{};
    std::optional<double> total{};
    std::optional<double> used{};
    std::optional<double> remaining{};
    std::optional<QDateTime> expiry{};
    bool longTerm = false;
    bool autoUpdate = true;
    int updateIntervalHours = 24;
    std::optional<QDateTime> lastUpdate{};
    bool updating = false;
    bool testing = false;
    std::optional<QString> lastError{};

    bool operator==(const Fields&) const = default;
  };

  // A new subscription: no nodes, not long-term, automatic update every 24
  // hours, neither updating nor testing.
  Subscription(QString id, QString name, QString link, QObject* parent = nullptr);
  ~Subscription() override;

  const QString& id() const { return m_id; }
  const Fields& fields() const { return m_fields; }
  const QString& name() const { return m_fields.name; }
  const QString& link() const { return m_fields.link; }
  const QList<ProxyNode>& nodes() const { return m_fields.nodes; }
  int nodeCount() const { return static_cast<int>(m_fields.nodes.size()); }
  const std::optional<double>& total() const { return m_fields.total; }
  const std::optional<double>& used() const { return m_fields.used; }
  const std::optional<double>& remaining() const { return m_fields.remaining; }
  const std::optional<QDateTime>& expiry() const { return m_fields.expiry; }
  bool longTerm() const { return m_fields.longTerm; }
  bool autoUpdate() const { return m_fields.autoUpdate; }
  int updateIntervalHours() const { return m_fields.updateIntervalHours; }
  const std::optional<QDateTime>& lastUpdate() const { return m_fields.lastUpdate; }
  bool updating() const { return m_fields.updating; }
  bool testing() const { return m_fields.testing; }
  const std::optional<QString>& lastError() const { return m_fields.lastError; }

  RowListModel* nodeModel() const { return m_nodeModel; }

  // Replaces every field; signals `changed` (and refreshes the node rows) and
  // `testingChanged` only for what differs. Returns whether anything did.
  bool update(Fields fields);

 signals:
  void changed();
  void testingChanged();

 private:
  QVariant totalValue() const;
  QVariant usedValue() const;
  QVariant remainingValue() const;
  QDateTime expiryValue() const { return m_fields.expiry.value_or(QDateTime()); }
  QDateTime lastUpdateValue() const { return m_fields.lastUpdate.value_or(QDateTime()); }
  QString lastErrorText() const { return m_fields.lastError.value_or(QString()); }

  QString m_id;
  Fields m_fields;
  RowListModel* m_nodeModel;
};

}  // namespace vantor::ui
