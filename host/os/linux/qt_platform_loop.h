#pragma once

#include <atomic>
#include <memory>

#include "host/os/platform_loop.h"

class QObject;

namespace vantor::os {

// The platform loop over the Qt event loop of the main thread: a wake is a
// queued call to an object living there. The object is never destroyed, so
// the target exists for as long as the application object does.
class QtPlatformLoop final : public PlatformLoop {
 public:
  QtPlatformLoop();
  ~QtPlatformLoop() override;

  std::uint32_t Open(std::function<void()> onWake) override;
  std::uint32_t Wake() override;
  bool Exists() override;
  void After(std::int64_t ms, std::function<void()> work) override;

 private:
  std::shared_ptr<std::function<void()>> m_onWake;
  std::atomic<QObject*> m_target{nullptr};
};

}  // namespace vantor::os
