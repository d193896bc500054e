#pragma once

#include <utility>

#include "base/async/broadcaster.h"

namespace vantor {

// Publishes snapshots of one changing value and keeps the current one. A
// publish from inside a listener does not queue another delivery: once the
// running delivery has reached every listener, the newest value is delivered
// once, so listeners never see a snapshot that is already outdated.
// Event-loop thread only.
template <typename T>
class LatestPublisher final {
 public:
  explicit LatestPublisher(T initial = T{}) : m_current(std::move(initial)) {}
  LatestPublisher(const LatestPublisher&) = delete;
  LatestPublisher& operator=(const LatestPublisher&) = delete;

  Broadcaster<T>& stream() { return m_stream; }
  const T& current() const { return m_current; }

  // Makes `value` current and delivers it (see the class comment).
  void publish(T value) {
    m_current = std::move(value);
    if (m_delivering) {
      m_again = true;
      return;
    }
    m_delivering = true;
    do {
      m_again = false;
      m_stream.publish(m_current);
    } while (m_again);
    m_delivering = false;
  }

 private:
  Broadcaster<T> m_stream;
  T m_current;
  bool m_delivering = false;
  bool m_again = false;
};

}  // namespace vantor
