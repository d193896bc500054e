#include "support/session_bus.h"

#include "support/event_loop.h"

namespace vantor::test {

SessionBus::SessionBus() {
  m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  if (!m_daemon.waitForStarted()) return;
  // The daemon prints its address once it listens.
  if (!spinUntil([this] { return m_daemon.canReadLine(); }, 20000)) return;
  m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

SessionBus::~SessionBus() {
  m_daemon.kill();
  m_daemon.waitForFinished();
}

}  // namespace vantor::test
