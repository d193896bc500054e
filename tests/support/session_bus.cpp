/*
 * Runs a dbus-daemon as a child process and takes its address from the first line it prints. The
 * constructor does all the setup and spins the event loop while it waits; an early return at any
 * step leaves the address empty. Pausing and resuming signal the process directly, and both ways
 * of ending it resume it, kill it and wait for its exit.
 */
#include "support/session_bus.h"

#include "support/event_loop.h"

#include <QDir>
#include <QFile>

#include <signal.h>

namespace vantor::test {

SessionBus::SessionBus(const QStringList& activatable) {
  QStringList args{"--session", "--nofork", "--print-address=1"};
  if (!activatable.isEmpty()) {
    // The session bus's rules, with a folder of service files of our own.
    const QString services = m_config.filePath(QStringLiteral("services"));
    if (!QDir().mkpath(services)) return;
    for (const QString& name : activatable) {
      QFile service(services + u'/' + name + QStringLiteral(".service"));
      if (!service.open(QIODevice::WriteOnly)) return;
      service.write("[D-BUS Service]\nName=" + name.toUtf8() + "\nExec=/bin/false\n");
    }
    QFile config(m_config.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write("<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
                 "<servicedir>" + services.toUtf8() + "</servicedir>"
                 "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    // Flushes the buffered text to disk; the daemon could otherwise read an empty or partial file.
    config.close();
    // Takes the place of --session, so the daemon reads this file instead of the standard session
    // configuration.
    args[0] = QStringLiteral("--config-file=") + config.fileName();
  }
  m_daemon.start(QStringLiteral("dbus-daemon"), args);
  if (!m_daemon.waitForStarted()) return;
  // The daemon prints its address once it listens.
  if (!spinUntil([this] { return m_daemon.canReadLine(); }, 20000)) return;
  m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
}

void SessionBus::pause() {
  // The id is 0 when no daemon runs, and kill(0, ...) would stop the test's own process group.
  if (m_daemon.processId() > 0) ::kill(static_cast<pid_t>(m_daemon.processId()), SIGSTOP);
}

void SessionBus::resume() {
  if (m_daemon.processId() > 0) ::kill(static_cast<pid_t>(m_daemon.processId()), SIGCONT);
}

void SessionBus::stop() {
  resume();
  m_daemon.kill();
  m_daemon.waitForFinished();
}

SessionBus::~SessionBus() {
  resume();
  m_daemon.kill();
  m_daemon.waitForFinished();
}

}  // namespace vantor::test
