#include "base/async/loop.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace vantor {

void postToLoop(std::function<void()> work) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

void YieldToLoop::await_suspend(std::coroutine_handle<> h) const {
  postToLoop([h] { h.resume(); });
}

}  // namespace vantor
