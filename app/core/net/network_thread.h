#pragma once

#include <functional>

class QObject;

namespace vantor {

// The one thread every HTTP connection's socket lives on, so TLS handshakes,
// certificate checks and socket reads keep off the event loop. Started on
// first use, from the event-loop thread; stopped, with every object still
// living on it, when the application object goes.
class NetworkThread final {
 public:
  // The parent of every object placed on the thread; lives on the thread.
  static QObject* home();
  // Runs `work` on the network thread. Jobs run in the order posted.
  static void post(std::function<void()> work);
  // Runs `work` on the event-loop thread, after what is already queued
  // there. Jobs from one thread run in the order posted.
  static void postToLoop(std::function<void()> work);
  // True on the network thread itself.
  static bool isCurrent();
};

}  // namespace vantor
