#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace vantor::test {

// A private D-Bus session bus for one test: a dbus-daemon of its own, so that
// tests side by side never meet on a bus. The daemon ends with the object;
// close the test's connections to it first.
class SessionBus final {
 public:
  // `activatable`: names the bus says it can start (each by a program that
  // fails at once).
  explicit SessionBus(const QStringList& activatable = {});
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The bus's address for QDBusConnection::connectToBus; empty when the
  // daemon did not start.
  const QString& address() const { return m_address; }
  // Stops the daemon (SIGSTOP) and lets it go on: a bus that hangs, its
  // connections open and nothing answered.
  void pause();
  void resume();
  // Ends the daemon: the bus goes away under its connections.
  void stop();

 private:
  QTemporaryDir m_config;
  QProcess m_daemon;
  QString m_address;
};

}  // namespace vantor::test
