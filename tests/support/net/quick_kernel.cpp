/*
 * Builds a configuration for the kernel program, runs it as a child process and waits for its
 * output to say that it listens. document() picks the ports and start() reads them back from the
 * document, so a hand-made document works as well. The file lies in a temporary folder owned by
 * the object, and the destructor ends the process before that folder goes.
 */
#include "support/net/quick_kernel.h"

#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

#include "support/event_loop.h"
#include "support/test_paths.h"

namespace vantor::test {

QuickKernelProcess::~QuickKernelProcess() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
}

quint16 QuickKernelProcess::freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

nlohmann::ordered_json QuickKernelProcess::document(const nlohmann::ordered_json& nodes, const QString& secret) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  nlohmann::ordered_json outbounds = nodes;
  outbounds.push_back({{"name", "direct"}, {"type", "direct"}});
  nlohmann::ordered_json members = nlohmann::ordered_json::array();
  // Nodes "a" and "b" give members "a", "b", "direct" with "a" as default; without nodes the
  // default is "direct".
  for (const auto& node : outbounds) members.push_back(node["name"]);
  doc["external_controller"] = "127.0.0.1:" + std::to_string(freePort());
  doc["secret"] = secret.toStdString();
  doc["mode"] = "rule";
  doc["groups"] = nlohmann::ordered_json::array(
      {{{"name", "proxy"}, {"type", "selector"}, {"default", members[0]}, {"outbounds", members}}});
  doc["outbounds"] = outbounds;
  doc["listen"] = "127.0.0.1:" + std::to_string(freePort());
  return doc;
}

bool QuickKernelProcess::start(const nlohmann::ordered_json& doc, const QMap<QString, QString>& env) {
  const QString path = m_dir.filePath(QStringLiteral("config.json"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QByteArray::fromStdString(doc.dump()));
  file.close();
  const auto portOf = [&](const char* key) -> quint16 {
    if (!doc.contains(key) || !doc[key].is_string()) return 0;
    const std::string text = doc[key].get<std::string>();
    return static_cast<quint16>(std::stoi(text.substr(text.rfind(':') + 1)));
  };
  m_listen = portOf("listen");
  m_controller = portOf("external_controller");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Entries in `env` win over inherited ones of the same name.
  for (auto it = env.begin(); it != env.end(); ++it) environment.insert(it.key(), it.value());
  m_process.setProcessEnvironment(environment);
  m_process.start((vantor::test::testBinDir() + QStringLiteral("/vantor-core")), {QStringLiteral("-c"), path});
  QByteArray out;
  return spinUntil(
      [&] {
        // Output is gathered because the awaited word may be split between reads. An early exit
        // ends the wait too, so the text is checked once more afterwards.
        out += m_process.readAllStandardOutput();
        return out.contains("listening") || m_process.state() == QProcess::NotRunning;
      },
      10000) &&
         out.contains("listening");
}

}  // namespace vantor::test
