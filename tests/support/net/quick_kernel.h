#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

// The stand-in kernel in quick mode ("vantor-core -c <file>") for tests: a
// document written to a temporary file, the process started and awaited
// until it says it listens; killed (and reaped) when the object goes.
namespace vantor::test {

class QuickKernelProcess final {
 public:
  ~QuickKernelProcess();

  // A usable document: "listen" and the controller on free loopback ports,
  // the "proxy" selector over `nodes` (first is the default) plus a "direct"
  // node named "direct", mode rule.
  static nlohmann::ordered_json document(const nlohmann::ordered_json& nodes, const QString& secret);

  // Starts the kernel on `doc`; false when it did not report listening in time.
  bool start(const nlohmann::ordered_json& doc, const QMap<QString, QString>& env = {});
  quint16 listenPort() const { return m_listen; }
  quint16 controllerPort() const { return m_controller; }
  QProcess& process() { return m_process; }

  static quint16 freePort();

 private:
  QTemporaryDir m_dir;
  QProcess m_process;
  quint16 m_listen = 0;
  quint16 m_controller = 0;
};

}  // namespace vantor::test
