#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace vantor::test {

// Sets the process time zone (TZ) for the life of the object and restores the
// previous one. Local-calendar code follows it at once.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone)
      : m_hadZone(qEnvironmentVariableIsSet("TZ")), m_previous(qgetenv("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_hadZone) {
      qputenv("TZ", m_previous);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool m_hadZone;
  QByteArray m_previous;
};

}  // namespace vantor::test
