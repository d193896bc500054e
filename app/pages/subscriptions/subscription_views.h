#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "models/subscription.h"

namespace vantor {

// What a package card shows for its subscription, in the language of `texts`,
// recomputed whenever either changes. Keys of `card`: hasInfo, used, total,
// remaining, expiry, hasProgress, progress, barError, progressText, tags, tagsError,
// serverCount, updated.
class PackageCardView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(vantor::ui::Subscription* subscription READ subscription WRITE setSubscription NOTIFY changed)
  Q_PROPERTY(QVariantMap card READ card NOTIFY changed)

 public:
  explicit PackageCardView(QObject* parent = nullptr) : QObject(parent) {}

  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  ui::Subscription* subscription() const { return m_subscription; }
  void setSubscription(ui::Subscription* subscription);
  QVariantMap card() const;

  // Cards per row for the page's available width and the text scale.
  Q_INVOKABLE static int columns(double availableWidth, double textScale);

 signals:
  void changed();

 private:
  QPointer<QObject> m_texts;
  QPointer<ui::Subscription> m_subscription;
};

// What the detail sheet shows for its subscription. Keys of `detail`: usage,
// expiry, lastSuccess, frequency, autoHint, serverCount, host, error (translated,
// empty when none), intervals (a list of {hours, label, checked}).
class SubscriptionDetailView : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(vantor::ui::Subscription* subscription READ subscription WRITE setSubscription NOTIFY changed)
  Q_PROPERTY(QVariantMap detail READ detail NOTIFY changed)

 public:
  explicit SubscriptionDetailView(QObject* parent = nullptr) : QObject(parent) {}

  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  ui::Subscription* subscription() const { return m_subscription; }
  void setSubscription(ui::Subscription* subscription);
  QVariantMap detail() const;

 signals:
  void changed();

 private:
  QPointer<QObject> m_texts;
  QPointer<ui::Subscription> m_subscription;
};

}  // namespace vantor
