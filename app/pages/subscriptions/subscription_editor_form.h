#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "models/subscription.h"

namespace vantor {

class SubscriptionDevices;
class VantorController;

// The subscription editor: adding (from a typed, pasted, scanned or handed-in link)
// or changing an existing subscription's name and link. Nothing is sent before
// save(). Event-loop thread only.
class SubscriptionEditorForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_MOC_INCLUDE("subscription_devices.h")
  Q_PROPERTY(QObject* controller READ controller WRITE setController NOTIFY changed)
  Q_PROPERTY(QObject* texts READ texts WRITE setTexts NOTIFY changed)
  Q_PROPERTY(vantor::SubscriptionDevices* devices READ devices WRITE setDevices NOTIFY changed)
  Q_PROPERTY(vantor::ui::Subscription* editing READ editing NOTIFY changed)
  Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  // The link field's message after a save with an invalid link; empty otherwise.
  Q_PROPERTY(QString linkError READ linkError NOTIFY changed)
  // The last failed command's message, translated; empty otherwise.
  Q_PROPERTY(QString error READ error NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)

 public:
  explicit SubscriptionEditorForm(QObject* parent = nullptr) : QObject(parent) {}

  QObject* controller() const;
  void setController(QObject* controller);
  QObject* texts() const { return m_texts; }
  void setTexts(QObject* texts);
  SubscriptionDevices* devices() const { return m_devices; }
  void setDevices(SubscriptionDevices* devices);
  ui::Subscription* editing() const { return m_editing; }
  const QString& link() const { return m_link; }
  void setLink(const QString& link);
  const QString& name() const { return m_name; }
  void setName(const QString& name);
  QString linkError() const;
  QString error() const;
  QString buttonText() const;

  // Starts with the edited subscription's link and name, else `initialUrl` and no name.
  Q_INVOKABLE void begin(vantor::ui::Subscription* editing, const QString& initialUrl);
  // Replaces the link with the clipboard's text; leaves it when there is none.
  Q_INVOKABLE void paste();
  // Validates and sends the add or edit command; true when the sheet may close.
  Q_INVOKABLE bool save();

 signals:
  void changed();

 private:
  QPointer<VantorController> m_controller;
  QPointer<QObject> m_texts;
  QPointer<SubscriptionDevices> m_devices;
  QPointer<ui::Subscription> m_editing;
  QString m_editingId;
  QString m_link;
  QString m_name;
  QString m_linkError;  // core text
  QString m_error;      // core text
};

}  // namespace vantor
