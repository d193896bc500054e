#include "host/os/linux/qt_platform_loop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <thread>

namespace vantor::os {

namespace {
// ERROR_INVALID_WINDOW_HANDLE: no wake target.
constexpr std::uint32_t kNoTarget = 1400;
// ERROR_NOT_ENOUGH_QUOTA: the loop refused the posted call.
constexpr std::uint32_t kRefused = 1816;
}  // namespace

QtPlatformLoop::QtPlatformLoop() = default;

// Only tests destroy a loop; they do it on the main thread.
QtPlatformLoop::~QtPlatformLoop() {
  QObject* target = m_target.exchange(nullptr);
  if (target != nullptr && QCoreApplication::instance() != nullptr) delete target;
}

std::uint32_t QtPlatformLoop::Open(std::function<void()> onWake) {
  if (m_target.load() != nullptr) return 0;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return kNoTarget;
  m_onWake = std::make_shared<std::function<void()>>(std::move(onWake));
  // Parented to the application object, so it goes with the event loop.
  m_target.store(new QObject(app));
  return 0;
}

std::uint32_t QtPlatformLoop::Wake() {
  QObject* target = m_target.load();
  if (!Exists()) return kNoTarget;
  const std::shared_ptr<std::function<void()>> onWake = m_onWake;
  const bool posted = QMetaObject::invokeMethod(
      target, [onWake] { (*onWake)(); }, Qt::QueuedConnection);
  return posted ? 0 : kRefused;
}

bool QtPlatformLoop::Exists() {
  return m_target.load() != nullptr && QCoreApplication::instance() != nullptr && !QCoreApplication::closingDown();
}

void QtPlatformLoop::After(std::int64_t ms, std::function<void()> work) {
  std::thread([ms, work = std::move(work)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    work();
  }).detach();
}

}  // namespace vantor::os
