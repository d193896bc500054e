#include "support/net/quick_mode_host.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/net/loopback_peers.h"

namespace vantor::test {

namespace {

QString quickHostReply(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

FakeHost::Answer quickHostAnswer(const QString& text) { return FakeHost::Answer::value(Value(text.toStdString())); }

}  // namespace

QuickModeHost::QuickModeHost(FakeHost& host) {
  host.setFallback("bridge/vpn", "fastModeEnable", [this](const Value& arguments) {
    const Value::Map* map = arguments.asMap();
    const auto config = map ? map->find("config") : Value::Map::const_iterator();
    const std::string* text = map && config != map->end() ? config->second.asString() : nullptr;
    return quickHostAnswer(text ? enable(QString::fromStdString(*text))
                                : quickHostReply({{"ok", false}, {"code", "bad_args"}, {"detail", "no config"}}));
  });
  host.setFallback("bridge/vpn", "fastModeDisable", [this](const Value&) { return quickHostAnswer(disable()); });
  host.setFallback("bridge/vpn", "fastModeStatus", [this](const Value&) { return quickHostAnswer(status()); });
}

QuickModeHost::~QuickModeHost() {
  if (m_process.state() != QProcess::NotRunning) {
    m_process.kill();
    m_process.waitForFinished(10000);
  }
}

qint64 QuickModeHost::kernelPid() const {
  return m_process.state() == QProcess::NotRunning ? 0 : m_process.processId();
}

QString QuickModeHost::configPath() const { return m_dir.filePath(QStringLiteral("quick-config.json")); }

bool QuickModeHost::waitForKernelEnd(int limitMs) {
  return spinUntil([this] { return m_process.state() == QProcess::NotRunning; }, limitMs);
}

QString QuickModeHost::enable(const QString& config) {
  if (m_process.state() != QProcess::NotRunning) return quickHostReply({{"ok", false}, {"code", "already_on"}});
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(config.toStdString(), nullptr, false);
  if (!doc.is_object()) return quickHostReply({{"ok", false}, {"code", "bad_config"}, {"detail", "not an object"}});
  // Like the host, give the kernel a listen address when the module left none.
  if (!doc.contains("listen")) doc["listen"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  const auto listen = doc.find("listen");
  if (!listen->is_string()) {
    return quickHostReply({{"ok", false}, {"code", "bad_config"}, {"detail", "no listen address"}});
  }
  const std::string address = listen->get<std::string>();
  const int port = QString::fromStdString(address.substr(address.rfind(':') + 1)).toInt();

  QFile file(configPath());
  if (!file.open(QIODevice::WriteOnly)) return quickHostReply({{"ok", false}, {"code", "write_failed"}});
  file.write(QByteArray::fromStdString(doc.dump()));
  file.close();

  m_exitKind.clear();
  m_stopping = false;
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start(QStringLiteral(VANTOR_BIN_DIR "/vantor-core"), {QStringLiteral("-c"), configPath()});
  QByteArray out;
  // Blocking waits keep the module's call from re-entering the event loop here.
  while (!out.contains("listening") && m_process.waitForReadyRead(10000)) out += m_process.readAll();
  out += m_process.readAll();
  if (!out.contains("listening")) {
    m_process.kill();
    m_process.waitForFinished(10000);
    QFile::remove(configPath());
    return quickHostReply({{"ok", false}, {"code", "core_start_failed"}, {"detail", QString::fromUtf8(out)}});
  }
  m_port = port;
  return quickHostReply({{"ok", true}, {"code", ""}, {"port", port}});
}

QString QuickModeHost::disable() {
  if (m_process.state() == QProcess::NotRunning) {
    QFile::remove(configPath());
    return quickHostReply({{"ok", false}, {"code", "not_on"}});
  }
  m_stopping = true;
  m_process.terminate();
  if (!m_process.waitForFinished(10000)) {
    m_process.kill();
    m_process.waitForFinished(10000);
  }
  noteExit();
  QFile::remove(configPath());
  return quickHostReply({{"ok", true}, {"code", ""}});
}

QString QuickModeHost::status() {
  if (m_process.state() != QProcess::NotRunning) {
    return quickHostReply({{"running", true}, {"port", m_port}, {"proxyIsOurs", true}, {"exitKind", ""}});
  }
  noteExit();
  return quickHostReply({{"running", false}, {"port", 0}, {"proxyIsOurs", false}, {"exitKind", m_exitKind}});
}

void QuickModeHost::noteExit() {
  if (!m_exitKind.isEmpty() || m_port == 0) return;
  if (m_stopping) {
    m_exitKind = QStringLiteral("asked");
  } else if (m_process.exitStatus() == QProcess::CrashExit) {
    m_exitKind = QStringLiteral("killed");
  } else {
    m_exitKind = QStringLiteral("crashed");
  }
  m_port = 0;
  QFile::remove(configPath());
}

}  // namespace vantor::test
