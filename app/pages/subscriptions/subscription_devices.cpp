#include "subscription_devices.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QWindow>

#include "services/byte_stream.h"
#include "services/clipboard_reader.h"
#include "services/image_picker.h"
#include "services/qr_service.h"

namespace vantor {

SubscriptionDevices::SubscriptionDevices(std::shared_ptr<ImagePicker> picker, std::shared_ptr<QrService> qr,
                                         std::shared_ptr<ClipboardReader> clipboard, QObject* parent)
    : QObject(parent), m_picker(std::move(picker)), m_qr(std::move(qr)), m_clipboard(std::move(clipboard)) {}

SubscriptionDevices::~SubscriptionDevices() = default;

SubscriptionDevices* SubscriptionDevices::create(QQmlEngine* engine, QJSEngine*) {
  auto* devices = engine->property("vantorSubscriptionDevices").value<SubscriptionDevices*>();
  if (devices == nullptr) {
    auto picker = std::make_shared<DialogImagePicker>([] { return QGuiApplication::focusWindow(); });
    auto qr = std::make_shared<QrService>(*picker);
    devices = new SubscriptionDevices(picker, qr, std::make_shared<SystemClipboardReader>(), engine);
    devices->install(*engine);
  }
  QJSEngine::setObjectOwnership(devices, QJSEngine::CppOwnership);
  return devices;
}

void SubscriptionDevices::install(QQmlEngine& engine) {
  engine.setProperty("vantorSubscriptionDevices", QVariant::fromValue(this));
}

}  // namespace vantor
