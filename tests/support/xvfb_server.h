#pragma once

#include <sys/types.h>

#include <QString>

namespace vantor::test {

// A private X server for one test: Xvfb picks a free display number itself
// (-displayfd), so servers of tests that run side by side never collide. The
// server ends with the object.
class XvfbServer final {
 public:
  explicit XvfbServer(int width = 1366, int height = 768);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return m_pid > 0 && !m_display.isEmpty(); }
  // ":<n>", empty when the server did not start.
  QString display() const { return m_display; }
  // Ends the server now, as when the display goes away under its clients.
  void stop();

 private:
  pid_t m_pid = -1;
  QString m_display;
};

// Waits until a tray host owns the notification area of the display's screen
// 0; a host that takes it later announces itself with a MANAGER message on the
// root window. False when the display cannot be reached.
bool waitForTrayHost(const QString& display);

}  // namespace vantor::test
