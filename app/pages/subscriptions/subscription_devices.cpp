/*
 * Gives a QML engine one devices object, kept in an engine property. create() returns the
 * installed one, or builds the system set, parents it to the engine and installs it, so a later
 * call finds the same object.
 */
#include "subscription_devices.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQmlEngine>
#include <QWindow>

#include "l10n/app_language_locale.h"
#include "services/byte_stream.h"
#include "services/clipboard_reader.h"
#include "services/image_picker.h"
#include "services/qr_service.h"
#include "ui/shell_state.h"

namespace vantor {

SubscriptionDevices::SubscriptionDevices(std::shared_ptr<ImagePicker> picker, std::shared_ptr<QrService> qr,
                                         std::shared_ptr<ClipboardReader> clipboard, QObject* parent)
    : QObject(parent), m_picker(std::move(picker)), m_qr(std::move(qr)), m_clipboard(std::move(clipboard)) {}

SubscriptionDevices::~SubscriptionDevices() = default;

SubscriptionDevices* SubscriptionDevices::create(QQmlEngine* engine, QJSEngine*) {
  auto* devices = engine->property("vantorSubscriptionDevices").value<SubscriptionDevices*>();
  if (devices == nullptr) {
    // Qt's own dialog, where it stands in for the desktop's, speaks the interface's language.
    QPointer<QQmlEngine> owner(engine);
    // Reads the language when called, so a later switch counts; without an engine or shell it
    // falls back to the default QLocale.
    auto language = [owner]() -> QLocale {
      const auto* shell = owner ? owner->property("vantorShell").value<ShellState*>() : nullptr;
      return shell != nullptr ? QLocale(appLocale(shell->language()).toString()) : QLocale();
    };
    auto picker = std::make_shared<DialogImagePicker>([] { return QGuiApplication::focusWindow(); }, QString(),
                                                      std::move(language));
    // Takes the picker by reference, so the devices object is given that same picker to hold.
    auto qr = std::make_shared<QrService>(*picker);
    devices = new SubscriptionDevices(picker, qr, std::make_shared<SystemClipboardReader>(), engine);
    devices->install(*engine);
  }
  // Keeps the QML engine from deleting an object that C++ owns.
  QJSEngine::setObjectOwnership(devices, QJSEngine::CppOwnership);
  return devices;
}

// Stores a bare pointer and takes no ownership. Install before QML first uses the singleton, since
// the engine keeps the instance it got.
void SubscriptionDevices::install(QQmlEngine& engine) {
  engine.setProperty("vantorSubscriptionDevices", QVariant::fromValue(this));
}

}  // namespace vantor
