/*
 * Answers the quick-mode calls of the VPN channel on a fake host by running the real test kernel
 * as a child process. Enabling writes the configuration, starts the process and blocks until it
 * reports listening; disabling stops it and deletes the file. How a run ended is worked out on
 * demand, when disable() or status() finds the process gone. The port doubles as the mark of a run
 * whose end has not been noted yet.
 */
#include "support/net/quick_mode_host.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include "channels/bridge/vpn.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/net/loopback_peers.h"
#include "support/test_paths.h"

namespace vantor::test {

namespace {

using bridge::vpn::QuickResultReply;

FakeHost::Answer quickHostAnswer(const std::string& text) { return FakeHost::Answer::value(Value(text)); }
FakeHost::Answer quickHostAnswer(const QuickResultReply& reply) {
  return quickHostAnswer(bridge::vpn::EncodeQuickResult(reply));
}

}  // namespace

QuickModeHost::QuickModeHost(FakeHost& host) {
  namespace vpn = bridge::vpn;
  host.setFallback(vpn::kChannel, vpn::kFastModeEnable, [this](const Value& arguments) {
    const Value::Map* map = arguments.asMap();
    const auto config = map ? map->find(vpn::kConfigKey) : Value::Map::const_iterator();
    // Null when the arguments are no map, lack the key or hold something other than a string; each
    // case is answered with "bad_args".
    const std::string* text = map && config != map->end() ? config->second.asString() : nullptr;
    return quickHostAnswer(text ? enable(QString::fromStdString(*text)) : QuickResultReply{false, "bad_args", "no config", 0});
  });
  host.setFallback(vpn::kChannel, vpn::kFastModeDisable, [this](const Value&) { return quickHostAnswer(disable()); });
  host.setFallback(vpn::kChannel, vpn::kFastModeStatus,
                   [this](const Value&) { return quickHostAnswer(bridge::vpn::EncodeQuickStatus(status())); });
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

// Spins the event loop instead of blocking, so other work of the test goes on meanwhile.
bool QuickModeHost::waitForKernelEnd(int limitMs) {
  return spinUntil([this] { return m_process.state() == QProcess::NotRunning; }, limitMs);
}

bridge::vpn::QuickResultReply QuickModeHost::enable(const QString& config) {
  if (m_process.state() != QProcess::NotRunning) return {false, "already_on", "", 0};
  // With exceptions off, broken JSON yields a discarded value, which the object check below
  // rejects as well.
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(config.toStdString(), nullptr, false);
  if (!doc.is_object()) return {false, "bad_config", "not an object", 0};
  // Like the host, give the kernel a listen address when the module left none.
  if (!doc.contains("listen")) doc["listen"] = "127.0.0.1:" + std::to_string(freeLoopbackPort());
  const auto listen = doc.find("listen");
  if (!listen->is_string()) {
    return {false, "bad_config", "no listen address", 0};
  }
  const std::string address = listen->get<std::string>();
  const int port = QString::fromStdString(address.substr(address.rfind(':') + 1)).toInt();

  QFile file(configPath());
  if (!file.open(QIODevice::WriteOnly)) return {false, "write_failed", "", 0};
  file.write(QByteArray::fromStdString(doc.dump()));
  file.close();

  // Forgets how the previous run ended, so that noteExit() can judge this one.
  m_exitKind.clear();
  m_stopping = false;
  // Error output joins the text that is searched below and returned when the start fails.
  m_process.setProcessChannelMode(QProcess::MergedChannels);
  m_process.start((vantor::test::testBinDir() + QStringLiteral("/vantor-core")), {QStringLiteral("-c"), configPath()});
  QByteArray out;
  // Blocking waits keep the module's call from re-entering the event loop here.
  while (!out.contains("listening") && m_process.waitForReadyRead(10000)) out += m_process.readAll();
  // Picks up what arrived after the last wait, such as the final words of a process that exited.
  out += m_process.readAll();
  if (!out.contains("listening")) {
    m_process.kill();
    m_process.waitForFinished(10000);
    QFile::remove(configPath());
    return {false, "core_start_failed", out.toStdString(), 0};
  }
  m_port = port;
  return {true, bridge::vpn::kOk, "", port};
}

bridge::vpn::QuickResultReply QuickModeHost::disable() {
  // Disabling twice is no failure: the reply is still a success, told apart by its code.
  if (m_process.state() == QProcess::NotRunning) {
    QFile::remove(configPath());
    return {true, bridge::vpn::kNotOnCode, "", 0};
  }
  // Set before the process is stopped, so noteExit() counts the end as asked for even if it takes
  // a kill.
  m_stopping = true;
  m_process.terminate();
  if (!m_process.waitForFinished(10000)) {
    m_process.kill();
    m_process.waitForFinished(10000);
  }
  noteExit();
  QFile::remove(configPath());
  return {true, bridge::vpn::kOk, "", 0};
}

bridge::vpn::QuickStatusReply QuickModeHost::status() {
  if (m_process.state() != QProcess::NotRunning) {
    return {true, m_port, true, ""};
  }
  // A kernel that ended by itself is noticed here, at the first status call after its end.
  noteExit();
  return {false, 0, false, m_exitKind.toStdString()};
}

void QuickModeHost::noteExit() {
  // Runs once for each run: a recorded kind or a cleared port means there is nothing left to note.
  if (!m_exitKind.isEmpty() || m_port == 0) return;
  // Being asked to stop outranks the exit status. Of the unasked ends, a crash exit counts as
  // killed, and an ordinary exit, even with code 0, as crashed.
  if (m_stopping) {
    m_exitKind = QString::fromLatin1(bridge::vpn::kExitAsked);
  } else if (m_process.exitStatus() == QProcess::CrashExit) {
    m_exitKind = QString::fromLatin1(bridge::vpn::kExitKilled);
  } else {
    m_exitKind = QString::fromLatin1(bridge::vpn::kExitCrashed);
  }
  m_port = 0;
  QFile::remove(configPath());
}

}  // namespace vantor::test
