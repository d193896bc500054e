#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "base/async/lifetime.h"

namespace vantor {

class SubscriptionDevices;

// The QR sheet: picks or takes a dropped image, reads it within the size limit,
// decodes it off the event loop and holds the recognised link until the user
// confirms it. A step that resumes after the sheet is gone changes nothing.
// Event-loop thread only.
class QrSheetState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("subscription_devices.h")
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(vantor::SubscriptionDevices* devices READ devices WRITE setDevices NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool dragging READ dragging WRITE setDragging NOTIFY changed)
  // The recognised link in full; empty while none.
  Q_PROPERTY(QString link READ link NOTIFY changed)
  Q_PROPERTY(QString preview READ preview NOTIFY changed)
  // The last refusal in the interface language; empty when none.
  Q_PROPERTY(QString error READ error NOTIFY changed)

 public:
  explicit QrSheetState(QObject* parent = nullptr) : QObject(parent) {}
  ~QrSheetState() override;

  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  SubscriptionDevices* devices() const { return m_devices; }
  void setDevices(SubscriptionDevices* devices);
  bool busy() const { return m_busy; }
  bool dragging() const { return m_dragging; }
  void setDragging(bool dragging);
  const QString& link() const { return m_link; }
  QString preview() const;
  QString error() const;

  // The choose and change buttons: forgets the recognised link and picks an image.
  Q_INVOKABLE void pick();
  // Files dropped on the drop zone: the first local one is read.
  Q_INVOKABLE void drop(const QList<QUrl>& urls);

 signals:
  void changed();

 private:
  enum class Problem { none, core, tooLarge, readFailed, openFailed, decodeFailed };
  void setProblem(Problem problem, const QString& coreText = {});
  void runPick();
  void runDrop(QString path);

  QPointer<QObject> m_texts;
  QPointer<SubscriptionDevices> m_devices;
  bool m_busy = false;
  bool m_dragging = false;
  QString m_link;
  Problem m_problem = Problem::none;
  QString m_coreText;
  Lifetime m_lifetime;
};

}  // namespace vantor
