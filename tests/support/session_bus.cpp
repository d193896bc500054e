#include "support/session_bus.h"

#include "support/event_loop.h"

#include <signal.h>

namespace vantor::test {

SessionBus::SessionBus() {
  m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
  if (!m_daemon.waitForStarted()) return;
  // The daemon prints its address once it listens.
  if (!spinUntil([this] { return m_daemon.canReadLine(); }, 20000)) return;
  m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

void SessionBus::pause() {
  if (m_daemon.processId() > 0) ::kill(static_cast<pid_t>(m_daemon.processId()), SIGSTOP);
}

void SessionBus::resume() {
  if (m_daemon.processId() > 0) ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT);
}

SessionBus::~SessionBus() {
  resume();
  m_daemon.kill();
  m_daemon.waitForFinished();
}

}  // namespace vantor::test
