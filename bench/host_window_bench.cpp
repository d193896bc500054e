// The real client under Xvfb, beside the stand-in helper: the time from process start
// to the window's first frame and of each start-up step of the module (the root view
// waits for the controller's start, up to 8 s); resident memory (RSS and PSS) after
// 5 s idle with the window shown, started with "--tray" (no scene yet; a tray host,
// trayer, holds the notification area so that the icon is really made), and after the
// window was hidden again (the scene kept, as when it is closed to the tray). Of the
// resident memory, "anon" is the process's own (heap, stacks, relocated tables); the
// rest is mapped files: library code, fonts and the X server's shared image.
// Each resident figure is also split by what holds it (smaps: the heap, the other
// arenas and anonymous blocks, Qt's libraries, other libraries, fonts, shared images …).
// Beside each, in the same run and on the same display, a reference started
// alone in the same way: a minimal Qt Quick window drawn by the same software
// renderer, and a bare tray program with Qt Quick linked (bench/reference);
// the ratios are the client's resident memory to the reference's. The window
// has a second reference, the same window showing a line of Chinese (its
// "_zh" figures): the client's window is in Chinese and so maps a Chinese
// font, which a latin line does not.
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

#include "support/xvfb_server.h"

namespace {

const QString kClient = QStringLiteral(VANTOR_CLIENT_PATH);
const QString kHelper = QStringLiteral(VANTOR_HELPER_PATH);
const QString kWindowReference = QStringLiteral(VANTOR_WINDOW_REFERENCE_PATH);
const QString kTrayReference = QStringLiteral(VANTOR_TRAY_REFERENCE_PATH);

struct Memory {
  double rssKb = -1;
  double pssKb = -1;
  double anonKb = -1;
  // The resident memory by what holds it (smaps), in KiB.
  std::map<std::string, double> partsKb;
};

// What a mapping of /proc/<pid>/smaps holds, by its name.
std::string partOf(const QByteArray& name, const QByteArray& program) {
  if (name.isEmpty()) return "anon_arenas_and_blocks";  // the allocator's other arenas, large blocks, thread stacks
  if (name == "[heap]") return "heap";
  if (name.startsWith("[stack")) return "stack";
  if (name.startsWith('[')) return "kernel";
  // The program file and the client's library it loads from beside it.
  if (name == program || (name.endsWith("_program.so") &&
                          name.left(name.lastIndexOf('/')) == program.left(program.lastIndexOf('/')))) {
    return "program";
  }
  if (name.contains("/fonts/")) return "fonts";
  if (name.contains("libQt6")) return "qt_libraries";
  if (name.contains(".so")) return "other_libraries";
  if (name.startsWith("/SYSV") || name.startsWith("/dev/shm") || name.startsWith("/memfd:") ||
      name.startsWith("/dev/dri")) {
    return "shared_images";
  }
  return "other_files";
}

std::map<std::string, double> partsOf(qint64 pid) {
  std::map<std::string, double> parts;
  QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
  if (!smaps.open(QIODevice::ReadOnly)) return parts;
  const QByteArray program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)).toUtf8();
  // address perms offset device inode [name]
  static const QRegularExpression mapping(QStringLiteral("^[0-9a-f]+-[0-9a-f]+\\s+\\S+\\s+\\S+\\s+\\S+\\s+\\S+\\s*(.*)$"));
  std::string part;
  for (const QByteArray& line : smaps.readAll().split('\n')) {
    const QRegularExpressionMatch header = mapping.match(QString::fromUtf8(line));
    if (header.hasMatch()) {
      part = partOf(header.captured(1).trimmed().toUtf8(), program);
    } else if (line.startsWith("Rss:")) {
      parts[part] += line.mid(4).simplified().split(' ').value(0).toDouble();
    }
  }
  return parts;
}

Memory memoryOf(qint64 pid) {
  QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
  Memory out;
  if (!rollup.open(QIODevice::ReadOnly)) return out;
  for (const QByteArray& line : rollup.readAll().split('\n')) {
    const QList<QByteArray> parts = line.simplified().split(' ');
    if (parts.size() < 2) continue;
    if (parts[0] == "Rss:") out.rssKb = parts[1].toDouble();
    if (parts[0] == "Pss:") out.pssKb = parts[1].toDouble();
    if (parts[0] == "Anonymous:") out.anonKb = parts[1].toDouble();
  }
  out.partsKb = partsOf(pid);
  return out;
}

// One client in fresh folders, with the helper stand-in beside it.
class ClientRun {
 public:
  ClientRun(const QString& display, const QStringList& arguments) {
    m_env = QProcessEnvironment::systemEnvironment();
    const QString root = m_home.path();
    QFile::Permissions privateDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QDir(root).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root + "/run", privateDir);
    m_env.insert("HOME", root);
    m_env.insert("XDG_RUNTIME_DIR", root + "/run");
    m_env.insert("XDG_CONFIG_HOME", root + "/config");
    m_env.insert("XDG_DATA_HOME", root + "/data");
    m_env.insert("XDG_STATE_HOME", root + "/state");
    m_env.insert("XDG_CACHE_HOME", root + "/cache");
    m_env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus");
    m_env.insert("VANTOR_HELPER_RUN_DIR", root + "/run");
    m_env.insert("VANTOR_STARTUP_TRACE", "1");
    m_env.insert("DISPLAY", display);
    m_env.remove("QT_QPA_PLATFORM");
    m_env.remove("QT_QUICK_BACKEND");
    m_helper.setProcessEnvironment(m_env);
    m_helper.start(kHelper, {"--socket-dir", root + "/run", "--log", root + "/helper.log"});
    m_helper.waitForStarted();
    m_client.setProcessEnvironment(m_env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_clock.start();
    m_client.start(kClient, arguments);
  }
  ~ClientRun() {
    for (QProcess* p : {&m_client, &m_helper}) {
      if (p->state() == QProcess::NotRunning) continue;
      ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
      if (!p->waitForFinished(10000)) p->kill();
      p->waitForFinished();
    }
  }

  // Reads lines until one holds `text`; its time since the start, or -1.
  double waitFor(const std::string& text) {
    while (true) {
      while (m_client.canReadLine()) {
        const std::string line = m_client.readLine().toStdString();
        m_seen += line;
        const double at = static_cast<double>(m_clock.nsecsElapsed()) / 1e6;
        const std::string step = "startup-step ";
        if (line.rfind(step, 0) == 0) m_steps.emplace(line.substr(step.size(), line.size() - step.size() - 1), at);
        if (line.find(text) != std::string::npos) return at;
      }
      if (!m_client.waitForReadyRead(30000)) return -1;
    }
  }
  Memory memory() { return memoryOf(m_client.processId()); }
  // Whether the client has printed `text` so far.
  bool printed(const std::string& text) {
    m_seen += m_client.readAll().toStdString();
    return m_seen.find(text) != std::string::npos;
  }
  const std::map<std::string, double>& steps() const { return m_steps; }
  const QProcessEnvironment& environment() const { return m_env; }

 private:
  QTemporaryDir m_home;
  QProcessEnvironment m_env;
  QProcess m_helper;
  QProcess m_client;
  QElapsedTimer m_clock;
  std::map<std::string, double> m_steps;
  std::string m_seen;
};

// trayer on a display, holding its notification area while it lives.
class TrayHost {
 public:
  explicit TrayHost(const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--height", "24"});
    m_ready = m_process.waitForStarted(10000) && vantor::test::waitForTrayHost(display);
  }
  ~TrayHost() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) m_process.kill();
    m_process.waitForFinished();
  }
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;
  bool ready() const { return m_ready; }

 private:
  QProcess m_process;
  bool m_ready = false;
};

void idle() { QThread::msleep(5000); }

// A reference program on `display`, in a fresh home: its memory once it has
// printed `ready` and stood idle as long as the client does, or none.
std::optional<Memory> referenceMemory(const QString& program, const QString& display, const QByteArray& ready,
                                      const QStringList& arguments = {}) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.path());
  env.insert("XDG_RUNTIME_DIR", home.path());
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/no-bus");
  env.insert("DISPLAY", display);
  env.remove("QT_QPA_PLATFORM");
  env.remove("QT_QUICK_BACKEND");
  QProcess run;
  run.setProcessEnvironment(env);
  run.setProcessChannelMode(QProcess::MergedChannels);
  run.start(program, arguments);
  QByteArray seen;
  while (!seen.contains(ready)) {
    if (!run.waitForReadyRead(30000)) return std::nullopt;
    seen += run.readAll();
  }
  idle();
  const Memory memory = memoryOf(run.processId());
  run.terminate();
  if (!run.waitForFinished(10000)) run.kill();
  run.waitForFinished();
  return memory;
}

bool toolsPresent(benchmark::State& state) {
  for (const char* tool : {"Xvfb", "xdotool", "trayer"}) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
      state.SkipWithError((std::string(tool) + " is missing (scripts/setup installs it)").c_str());
      return false;
    }
  }
  return true;
}

void setMemory(benchmark::State& state, const std::string& name, const Memory& memory) {
  state.counters[name + "_rss_MiB"] = memory.rssKb / 1024;
  state.counters[name + "_pss_MiB"] = memory.pssKb / 1024;
  state.counters[name + "_anon_MiB"] = memory.anonKb / 1024;
  for (const auto& [part, kb] : memory.partsKb) state.counters[name + "_part_" + part + "_MiB"] = kb / 1024;
}

void BM_ClientFirstFrameStepsAndMemory(benchmark::State& state) {
  if (!toolsPresent(state)) return;
  for (auto _ : state) {
    vantor::test::XvfbServer x(1366, 768);
    const std::optional<Memory> reference = referenceMemory(kWindowReference, x.display(), "reference window shown");
    if (!reference) {
      state.SkipWithError("the reference window did not show");
      return;
    }
    setMemory(state, "reference_window", *reference);
    const std::optional<Memory> chinese =
        referenceMemory(kWindowReference, x.display(), "reference window shown", {QStringLiteral("岫珀：连接、订阅与节点")});
    if (!chinese) {
      state.SkipWithError("the reference window with a Chinese line did not show");
      return;
    }
    setMemory(state, "reference_window_zh", *chinese);
    ClientRun run(x.display(), {});
    // The first frame presented on the display, not the decision to show it.
    const double showDecided = run.waitFor("窗口:界面首帧已排好,显示");
    const double firstFrame = showDecided < 0 ? -1 : run.waitFor("startup-step window-frame-presented");
    if (firstFrame < 0) {
      state.SkipWithError("the client showed no window");
      return;
    }
    state.counters["first_frame_ms"] = firstFrame;
    state.counters["show_decided_ms"] = showDecided;
    for (const auto& [step, at] : run.steps()) state.counters["step_" + step + "_ms"] = at;
    idle();
    const Memory shown = run.memory();
    setMemory(state, "window", shown);
    state.counters["window_rss_ratio"] = shown.rssKb / reference->rssKb;
    state.counters["window_pss_ratio"] = shown.pssKb / reference->pssKb;
    state.counters["window_rss_ratio_zh"] = shown.rssKb / chinese->rssKb;
    state.counters["window_pss_ratio_zh"] = shown.pssKb / chinese->pssKb;

    // Hidden again, the scene kept: what closing to the tray leaves.
    QProcess unmap;
    unmap.setProcessEnvironment(run.environment());
    unmap.start(QStringLiteral("xdotool"),
                {"search", "--onlyvisible", "--name", "^Vantor 岫珀$", "windowunmap", "--sync", "%@"});
    unmap.waitForFinished(30000);
    idle();
    setMemory(state, "hidden", run.memory());
  }
}
BENCHMARK(BM_ClientFirstFrameStepsAndMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClientInTrayOnlyMemory(benchmark::State& state) {
  if (!toolsPresent(state)) return;
  for (auto _ : state) {
    vantor::test::XvfbServer x(1366, 768);
    const TrayHost trayHost(x.display());
    if (!trayHost.ready()) {
      state.SkipWithError("trayer did not take the notification area");
      return;
    }
    const std::optional<Memory> reference = referenceMemory(kTrayReference, x.display(), "reference tray shown");
    if (!reference) {
      state.SkipWithError("the reference tray program did not start");
      return;
    }
    setMemory(state, "reference_tray", *reference);
    ClientRun run(x.display(), {"--tray"});
    const double ready = run.waitFor("窗口:托盘启动,界面等第一次显示时再建");
    if (ready < 0) {
      state.SkipWithError("the client did not start");
      return;
    }
    state.counters["module_ready_ms"] = ready;
    idle();
    const Memory tray = run.memory();
    if (run.printed("托盘图标没建出来")) {
      state.SkipWithError("the client could not make its tray icon");
      return;
    }
    setMemory(state, "tray", tray);
    state.counters["tray_rss_ratio"] = tray.rssKb / reference->rssKb;
    state.counters["tray_pss_ratio"] = tray.pssKb / reference->pssKb;
  }
}
BENCHMARK(BM_ClientInTrayOnlyMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
