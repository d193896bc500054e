#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QJSEngine;
class QQmlEngine;

namespace vantor {

class ClipboardReader;
class ImagePicker;
class QrService;

// The clipboard and the QR image service of one engine, for the add-subscription
// sheets; QML reaches it as the singleton `SubscriptionDevices`. An engine without
// installed devices gets the system's own (the widgets' file dialog over the focused
// window, the application's clipboard). Event-loop thread only.
class SubscriptionDevices final : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  SubscriptionDevices(std::shared_ptr<ImagePicker> picker, std::shared_ptr<QrService> qr,
                      std::shared_ptr<ClipboardReader> clipboard, QObject* parent = nullptr);
  ~SubscriptionDevices() override;
  static SubscriptionDevices* create(QQmlEngine* engine, QJSEngine*);
  // Makes this the engine's `SubscriptionDevices`; it must outlive the engine's components.
  void install(QQmlEngine& engine);

  QrService& qr() const { return *m_qr; }
  std::shared_ptr<QrService> qrService() const { return m_qr; }
  ClipboardReader& clipboard() const { return *m_clipboard; }

 private:
  std::shared_ptr<ImagePicker> m_picker;
  std::shared_ptr<QrService> m_qr;
  std::shared_ptr<ClipboardReader> m_clipboard;
};

}  // namespace vantor
