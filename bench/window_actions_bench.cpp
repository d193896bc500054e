// The real client's window driven as a user drives it: the program `vantor` is with the
// journeys' input driver beside it (`vantor-driven`, a release build), under a private
// X server, with the stand-in helper and kernel and a loopback HTTPS provider in a
// forked child. The client starts on fresh folders that already hold 20 subscriptions
// of 500 servers each (added once through the window by a client before it), and each
// action is a click or a key as the journeys send them. For each action the driver
// measures the loop inside the client: a 1 ms timer on its loop, and the longest gap
// between two of its turns from the click until the action has settled (its result
// shows, and 600 ms more). The first click comes 8 s after the first frame, once the
// start's own work is done. `first_hold_ms` is the first time the action runs in the
// process (the headline: what a user meets first), `later_worst_hold_ms` the worst of
// the times after it; the `_busy_` twins count only the loop thread's own CPU time in
// that gap, which a loaded machine does not stretch. Time the idle loop slept past
// the end of the wait it asked for is the system's lateness, not the loop held: it is
// left out and shown apart (`_woken_late_ms`). The page switches run at
// 1040 x 840 and, in a client of their own, at 360 x 640, where the drawer holds the
// navigation (its opening timed too). Every sheet and dialog a user opens is timed from
// the click (for the import link, from the second start that hands it over) until it
// shows. For each page switch, sheet and dialog `first_drawn_ms` and
// `later_worst_drawn_ms` are the wait the user sees: from the click until the first
// frame drawn with what it asked for in it (a page is in sight only once whole, and a
// sheet opens only once whole); `blank_frames` counts the frames before that one that
// showed no page at all. For the import link, `first_handover_drawn_ms` and
// `later_worst_handover_drawn_ms` are the running client's part of that wait: from the
// moment its window takes the link the second start handed over until that frame. The diagnostics log is turned with the wheel, and a turn that does not move it
// fails. Also: the window's resident memory at its first frame and after it has
// shown every page, and fifty 10,000-node import and removal cycles through the
// window, with the memory after the tenth and the fiftieth (each read 3 s after the
// cycle, once the idle workers have handed back what they freed, and after the QML
// engine's garbage collection: what stays, not what waits for the collector; "heap" is
// what the C library's allocator has handed out).
//
// Figures move with this machine's load: compare runs taken side by side.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_run.h"
#include "forked_server.h"
#include "support/event_loop.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/test_paths.h"
#include "support/xvfb_server.h"

namespace {

using namespace vantor::test;

constexpr int kSubscriptions = 20;
constexpr int kNodesEach = 500;
constexpr int kBigNodes = 10000;
constexpr int kCycles = 50;
// VANTOR_WINDOW_BENCH_CYCLES runs fewer cycles, and VANTOR_WINDOW_BENCH_WRAP names a
// program the client runs under (heaptrack, perf record …), for looking into a figure.
// VANTOR_WINDOW_BENCH_CLIENT runs another build of the client (with the kernel beside it),
// for two builds side by side.
QString clientProgram() {
  const QString other = qEnvironmentVariable("VANTOR_WINDOW_BENCH_CLIENT");
  return other.isEmpty() ? (vantor::test::testBinDir() + QStringLiteral("/vantor-driven")) : other;
}

// VANTOR_WINDOW_BENCH_OUTPUT names a file the clients' output is added to (the driver
// prints where each measure's longest hold ended on the monotonic clock, the loop's
// own time in it and how long it waited for a core),
// VANTOR_WINDOW_BENCH_PARTS picks parts ("pages,group,connect,sheets,cycles,log,narrow"),
// VANTOR_WINDOW_BENCH_TRACE prints the memory after every cycle and
// VANTOR_WINDOW_BENCH_SCROLLS scrolls the log more than 30 notches.
bool part(const char* name) {
  const QString parts = qEnvironmentVariable("VANTOR_WINDOW_BENCH_PARTS");
  return parts.isEmpty() || parts.split(u',').contains(QLatin1String(name));
}
int cycles() {
  const int wanted = qEnvironmentVariableIntValue("VANTOR_WINDOW_BENCH_CYCLES");
  return wanted > 0 ? wanted : kCycles;
}
constexpr int kGuardMs = 120000;
// After an action's result shows: the turns it still takes (rows made a turn at a
// time, a page left behind taken apart) fall in this time.
constexpr int kSettleMs = 600;
// The first click comes once the start's own work (the engine's first state, a first
// latency look-up, the kernel's first run) is done, as a user's would.
constexpr int kStartSettleMs = 8000;
// How long the version line is held before the diagnostics sheet is asked for.
constexpr double kLongPressMs = 800;

std::optional<TestCertificate> g_windowPanelCertificate;
quint16 g_windowPanelPort = 0;

// Share links of `count` servers named after five regions; every server has an
// address of its own on loopback, where nothing listens.
QByteArray serverList(int list, int count) {
  static const char* const kRegions[] = {"香港", "日本", "新加坡", "美国", "台湾"};
  QByteArray out;
  for (int i = 0; i < count; ++i) {
    const QString name = QStringLiteral("%1 %2-%3").arg(QString::fromUtf8(kRegions[i % 5])).arg(list).arg(i + 1, 5, 10, QChar(u'0'));
    out += QStringLiteral("ss://YWVzLTI1Ni1nY206cGFzc3dvcmQ@127.%1.%2.%3:%4#")
               .arg(list + 1)
               .arg(i / 250)
               .arg(i % 250 + 1)
               .arg(20000 + i)
               .toUtf8() +
           QUrl::toPercentEncoding(name) + '\n';
  }
  return out;
}

// The child: "/s<k>" is subscription k's 500 servers, "/big<n>" 10,000 servers.
// The provider stands for a machine elsewhere: it takes only a core nothing on the
// user's side wants, never the client's loop's.
[[noreturn]] void serveWindowPanel(int argc, char** argv, int pipeFd) {
  const sched_param idle{};
  if (::sched_setscheduler(0, SCHED_IDLE, &idle) != 0) std::perror("the provider runs at normal priority");
  QCoreApplication app(argc, argv);
  std::map<QByteArray, QByteArray> bodies;
  for (int k = 0; k < kSubscriptions; ++k) bodies["/s" + QByteArray::number(k)] = serverList(k, kNodesEach);
  const QByteArray big = serverList(99, kBigNodes);
  TestHttpServer panel(
      [&](const TestHttpRequest& request) {
        const auto it = bodies.find(request.target);
        const QByteArray& body = it != bodies.end() ? it->second : big;
        return TestHttpReply{TestHttpServer::response(
            200, {{"Subscription-Userinfo", "upload=1; download=2; total=1073741824; expire=4102444800"}}, body)};
      },
      *g_windowPanelCertificate);
  const QByteArray hello = QByteArray::number(panel.port()) + "\n" + sharedTestAuthority().certificate().toPem();
  if (write(pipeFd, hello.constData(), static_cast<size_t>(hello.size())) < 0) _exit(1);
  close(pipeFd);
  app.exec();
  _exit(0);
}

QString providerUrl(const QString& path) { return QStringLiteral("https://127.0.0.1:%1%2").arg(g_windowPanelPort).arg(path); }

bool copyTree(const QString& from, const QString& to) {
  QDir().mkpath(to);
  QDirIterator it(from, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString target = to + path.mid(from.size());
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    if (info.isDir()) {
      QDir().mkpath(target);
      QFile::setPermissions(target, info.permissions());
    } else if (!QFile::copy(path, target)) {
      return false;
    }
  }
  return true;
}

// One hold: the longest gap between two turns of the loop, and of it the loop
// thread's own CPU time; for an action that shows something, the time from the input
// until the first frame that holds it, and the frames before that one that showed no
// page at all.
struct Hold {
  double gapMs = -1;
  double busyMs = -1;
  // Within the longest gap: how long the loop was ready to run but waited for a
  // core (-1: not known, or a client that does not say).
  double waitMs = -1;
  // Left out of it: how much later than asked the system woke the idle loop
  // (-1: not known, or a client that does not say).
  double lateMs = -1;
  double drawnMs = -1;
  int blankFrames = 0;
  // For a link handed over: from the moment the window takes it until that frame.
  double handoverDrawnMs = -1;
};

struct Memory {
  double rssMiB = -1;
  double anonymousMiB = -1;
  double heapMiB = -1;
};

// The user's machine for the whole program: the provider's authority among the
// system's roots (mounted over /etc/ssl/certs for the client alone), the X server.
struct Machine {
  QTemporaryDir dir;
  QString certs;
  QString seeded;  // a home with the 20 subscriptions, copied for each client

  bool prepare() {
    certs = dir.path() + QStringLiteral("/certs");
    QDir().mkpath(certs);
    for (const QFileInfo& entry : QDir(QStringLiteral("/etc/ssl/certs")).entryInfoList(QDir::Files)) {
      QFile::copy(entry.absoluteFilePath(), certs + u'/' + entry.fileName());
    }
    QFile authority(certs + QStringLiteral("/vantor-bench-ca.pem"));
    if (!authority.open(QIODevice::WriteOnly)) return false;
    authority.write(sharedTestAuthority().certificate().toPem());
    authority.close();
    QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), certs});
    seeded = dir.path() + QStringLiteral("/seeded");
    return true;
  }
};

// One client on its own copy of a home, under its own X server, with the helper.
class Client {
 public:
  Client(const Machine& machine, const QString& seedFrom) : m_x(std::make_unique<XvfbServer>(1366, 900)) {
    m_home = m_dir.path();
    if (!seedFrom.isEmpty()) copyTree(seedFrom, m_home);
    for (const char* folder : {"run", "helper", "config", "data", "state", "cache"}) {
      QDir().mkpath(m_home + u'/' + QLatin1String(folder));
    }
    QFile::setPermissions(m_home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString helperDir = m_home + QStringLiteral("/helper");
    m_helper.start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")),
                   {QStringLiteral("--socket-dir"), helperDir, QStringLiteral("--log"), m_home + QStringLiteral("/helper.log")});
    spinUntil([&] { return QFile::exists(helperDir + QStringLiteral("/VantorHelper.service")); }, kGuardMs);

    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString driverPath = m_home + QStringLiteral("/run/driver");
    QLocalServer::removeServer(driverPath);
    m_server.listen(driverPath);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), m_home + QStringLiteral("/state"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("DISPLAY"), m_x->display());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QUICK_BACKEND"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_home + QStringLiteral("/no-bus"));
    env.insert(QStringLiteral("VANTOR_HELPER_RUN_DIR"), helperDir);
    env.insert(QStringLiteral("VANTOR_DRIVER_SOCKET"), driverPath);
    // Latency rounds test through each server against a loopback port nobody holds.
    env.insert(QStringLiteral("STANDIN_CORE_URLTEST_URL"), QStringLiteral("http://127.0.0.1:9/generate_204"));
    env.insert(QStringLiteral("STANDIN_CORE_URLTEST_TIMEOUT_MS"), QStringLiteral("2000"));
    m_client.setProcessEnvironment(env);
    m_env = env;
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_client, &QProcess::readyRead, &m_client, [this] { m_output += m_client.readAll(); });
    QStringList command{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
    if (::geteuid() != 0) command << QStringLiteral("--map-root-user");
    command << QStringLiteral("sh") << QStringLiteral("-c")
            << QStringLiteral("mount --bind \"$1\" /etc/ssl/certs || exit 1; shift; exec \"$@\"") << QStringLiteral("_")
            << machine.certs;
    const QString wrap = qEnvironmentVariable("VANTOR_WINDOW_BENCH_WRAP");
    if (!wrap.isEmpty() && !seedFrom.isEmpty()) command << QProcess::splitCommand(wrap);
    command << clientProgram();
    m_client.start(QStringLiteral("unshare"), command);
    if (!m_client.waitForStarted(kGuardMs)) return;
    spinUntil([&] { return m_server.hasPendingConnections() || m_client.state() == QProcess::NotRunning; }, kGuardMs);
    if (m_server.hasPendingConnections()) m_driver = m_server.nextPendingConnection();
  }
  ~Client() {
    // Asked to quit first, so a program it runs under (a profiler) ends its record.
    if (m_client.state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(m_client.processId()), SIGTERM);
      if (!m_client.waitForFinished(30000)) m_client.kill();
      m_client.waitForFinished(kGuardMs);
    }
    m_output += m_client.readAll();
    const QString keep = qEnvironmentVariable("VANTOR_WINDOW_BENCH_OUTPUT");
    QFile out(keep);
    if (!keep.isEmpty() && out.open(QIODevice::Append)) {
      out.write(m_output);
      QFile log(m_home + QStringLiteral("/state/Vantor/logs/app.log"));
      if (log.open(QIODevice::ReadOnly)) out.write(log.readAll());
    }
    m_helper.terminate();
    m_helper.waitForFinished(kGuardMs);
  }

  bool driven() const { return m_driver != nullptr; }
  const QString& home() const { return m_home; }
  const std::string& failure() const { return m_failure; }
  bool failed() const { return !m_failure.empty(); }

  // Ends the client as a signal to quit does, and waits for it.
  bool quit() {
    ::kill(static_cast<pid_t>(m_client.processId()), SIGTERM);
    return m_client.waitForFinished(kGuardMs) && m_client.exitStatus() == QProcess::NormalExit;
  }

  QString send(const QString& command) {
    if (failed()) return QStringLiteral("error");
    if (m_driver == nullptr || m_driver->state() != QLocalSocket::ConnectedState) {
      fail("no client to drive for: " + command);
      return QStringLiteral("error");
    }
    m_driver->write(command.toUtf8() + '\n');
    m_driver->flush();
    spinUntil([&] { return m_driver->canReadLine() || m_driver->state() != QLocalSocket::ConnectedState; }, kGuardMs);
    if (!m_driver->canReadLine()) {
      fail("no answer to: " + command);
      return QStringLiteral("error");
    }
    const QString line = QString::fromUtf8(m_driver->readLine()).chopped(1);
    if (!line.startsWith(QLatin1String("ok"))) fail(command + ": " + line);
    return line;
  }
  void click(const QString& name) { send(QStringLiteral("click ") + name); }
  void wait(const QString& name, const QString& condition = {}) {
    send(QStringLiteral("wait ") + name + (condition.isEmpty() ? QString() : u'\t' + condition));
  }
  void gone(const QString& name) { send(QStringLiteral("gone ") + name); }
  QString read(const QString& name, const QString& property) {
    const QString reply = send(QStringLiteral("read ") + name + u'\t' + property);
    return reply.mid(3);
  }
  QStringList names(const QString& prefix) {
    return send(QStringLiteral("names ") + prefix).mid(3).split(u'\t', Qt::SkipEmptyParts);
  }

  void holdStart() { send(QStringLiteral("hold start")); }
  Hold holdEnd(int settleMs = kSettleMs) {
    QThread::msleep(static_cast<unsigned long>(settleMs));
    const QStringList words = send(QStringLiteral("hold")).split(u' ');
    if (words.size() < 3) return {};
    return Hold{words[1].toDouble(), words[2].toDouble(), words.size() > 3 ? words[3].toDouble() : -1,
                words.size() > 4 ? words[4].toDouble() : -1};
  }
  // The action `act` with the loop measured from its start until `settled` returns.
  Hold measure(const std::function<void()>& act, const std::function<void()>& settled, int settleMs = kSettleMs) {
    holdStart();
    act();
    settled();
    return holdEnd(settleMs);
  }
  // The same until `shown` (an item's name, then conditions, tab-separated) is drawn in
  // a frame, timed from the click, press or key of `act`; `byLink` starts the clock just
  // before `act`, a second start that hands a link over, and a second clock as the
  // window takes the link.
  Hold measureDrawn(const std::function<void()>& act, const QString& shown, bool byLink = false,
                    int settleMs = kSettleMs) {
    holdStart();
    send(QStringLiteral("watch ") + shown);
    if (byLink) send(QStringLiteral("mark link"));
    act();
    const QStringList words = send(QStringLiteral("drawn")).split(u' ');
    Hold hold = holdEnd(settleMs);
    if (words.size() == 4) {
      hold.drawnMs = words[1].toDouble();
      hold.blankFrames = words[2].toInt();
      hold.handoverDrawnMs = words[3].toDouble();
    }
    return hold;
  }
  Memory memory() {
    const QStringList words = send(QStringLiteral("memory")).split(u' ');
    if (words.size() != 4) return {};
    return Memory{words[1].toDouble() / 1024, words[2].toDouble() / 1024, words[3].toDouble() / 1024};
  }

  // A second start of the program with a launch link, as a browser hands one over: it
  // passes the link to the running client and ends.
  void launchLink(const QString& link) {
    QProcess second;
    QProcessEnvironment env = m_env;
    env.remove(QStringLiteral("VANTOR_DRIVER_SOCKET"));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(clientProgram(), {link});
    if (!second.waitForFinished(kGuardMs) || second.exitStatus() != QProcess::NormalExit || second.exitCode() != 0) {
      fail(QStringLiteral("the second start with %1 did not hand it over").arg(link));
    }
  }

  // The subscription editor, with the link typed and saved; false when it stays open.
  void addSubscription(const QString& addButton, const QString& url, const std::function<void()>& beforeSave = {}) {
    click(addButton);
    click(QStringLiteral("add-link"));
    click(QStringLiteral("editor-link"));
    send(QStringLiteral("type ") + url);
    wait(QStringLiteral("editor-link"), QStringLiteral("text=") + url);
    if (beforeSave) beforeSave();
    click(QStringLiteral("editor-save"));
    gone(QStringLiteral("editor-link"));
  }

  void fail(const QString& why) {
    if (m_failure.empty()) m_failure = why.toStdString() + "\n" + m_output.right(4000).toStdString();
  }

 private:
  QTemporaryDir m_dir;
  QString m_home;
  std::unique_ptr<XvfbServer> m_x;
  QProcess m_helper;
  QProcess m_client;
  QProcessEnvironment m_env;
  QLocalServer m_server;
  QLocalSocket* m_driver = nullptr;
  QByteArray m_output;
  std::string m_failure;
};

// What one action gave, the first time and each time after.
struct Figures {
  std::vector<Hold> holds;
  void add(const Hold& hold) { holds.push_back(hold); }
};

struct Results {
  std::map<std::string, Figures> actions;
  // Actions whose run showed that they did not do what they stand for.
  std::map<std::string, std::string> refused;
  std::map<std::string, double> values;
  std::string failure;
};

Results* g_results = nullptr;

const char* const kPages[] = {"settings", "subscriptions", "home"};

QString pageMarker(const QString& page) {
  if (page == QLatin1String("home")) return QStringLiteral("home-header");
  if (page == QLatin1String("subscriptions")) return QStringLiteral("subs-card-0");
  return QStringLiteral("settings-about");
}

// Every page in turn, five times over; through the drawer in a narrow window.
void switchPages(Client& client, Results& results, const std::string& size, bool drawer) {
  for (int round = 0; round < 5 && !client.failed(); ++round) {
    for (const char* page : kPages) {
      const QString name = QString::fromLatin1(page);
      if (drawer) {
        results.actions["drawer/" + size].add(client.measureDrawn([&] { client.click(QStringLiteral("titlebar-menu")); },
                                                                  QStringLiteral("drawer-nav-") + name));
      }
      const Hold hold = client.measureDrawn(
          [&] { client.click((drawer ? QStringLiteral("drawer-nav-") : QStringLiteral("nav-")) + name); }, pageMarker(name));
      results.actions["to_" + std::string(page) + "/" + size].add(hold);
    }
  }
}

// Opens a sheet with a click, measured until `shown` shows, and closes it again with
// `close` until `shown` is gone.
void openSheet(Client& client, Results& results, const std::string& action, const QString& button,
               const QString& shown, const QString& close = QStringLiteral("sheet-close")) {
  results.actions[action + "/1040x840"].add(
      client.measureDrawn([&] { client.click(button); }, shown));
  client.click(close);
  client.gone(shown);
}

// Opens a sheet above an open one, measured until `shown` shows, and closes it with
// Escape, which leaves the one below.
void openAbove(Client& client, Results& results, const std::string& action, const QString& button,
               const QString& shown) {
  results.actions[action + "/1040x840"].add(client.measureDrawn([&] { client.click(button); }, shown));
  client.send(QStringLiteral("key Escape"));
  client.gone(shown);
}

// The sheets and dialogs a user opens, each three times; the subscriptions page shows.
void openSheets(Client& client, Results& results) {
  const QString link = QStringLiteral("vantor://import?url=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(providerUrl(QStringLiteral("/s0"))));
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    results.actions["import_link/1040x840"].add(
        client.measureDrawn([&] { client.launchLink(link); }, QStringLiteral("editor-link"), true));
    client.click(QStringLiteral("sheet-close"));
    client.gone(QStringLiteral("editor-link"));
  }
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    openSheet(client, results, "add_sheet", QStringLiteral("subs-add"), QStringLiteral("add-link"));
  }
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    results.actions["detail_sheet/1040x840"].add(
        client.measureDrawn([&] { client.click(QStringLiteral("subs-card-0")); }, QStringLiteral("detail-remove")));
    results.actions["confirm_dialog/1040x840"].add(
        client.measureDrawn([&] { client.click(QStringLiteral("detail-remove")); }, QStringLiteral("remove-confirm")));
    client.click(QStringLiteral("remove-cancel"));
    client.gone(QStringLiteral("remove-confirm"));
    client.click(QStringLiteral("sheet-close"));
    client.gone(QStringLiteral("detail-remove"));
  }
  // The sheets opened from the detail sheet and from the add chooser. Frequency
  // choices show while the subscription updates itself.
  client.click(QStringLiteral("subs-card-0"));
  client.wait(QStringLiteral("detail-remove"));
  if (client.read(QStringLiteral("detail-auto-switch"), QStringLiteral("value")) != QLatin1String("true")) {
    client.click(QStringLiteral("detail-auto-switch"));
    client.wait(QStringLiteral("detail-frequency"));
  }
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    openAbove(client, results, "interval_sheet", QStringLiteral("detail-frequency"), QStringLiteral("interval-tick"));
    openAbove(client, results, "edit_editor", QStringLiteral("detail-edit"), QStringLiteral("editor-name"));
  }
  client.click(QStringLiteral("sheet-close"));
  client.gone(QStringLiteral("detail-remove"));
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    client.click(QStringLiteral("subs-add"));
    openSheet(client, results, "qr_sheet", QStringLiteral("add-scan"), QStringLiteral("qr-drop-zone"));
  }
  // The desktop menu, from the sidebar.
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    openSheet(client, results, "menu_sheet", QStringLiteral("tool-tray"), QStringLiteral("menu-settings"));
  }

  client.click(QStringLiteral("nav-settings"));
  client.wait(QStringLiteral("settings-about"));
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    openSheet(client, results, "about_sheet", QStringLiteral("settings-about"), QStringLiteral("about-version-area"));
    openSheet(client, results, "rules_sheet", QStringLiteral("settings-rules"), QStringLiteral("rules-source"));
    openSheet(client, results, "check_sheet", QStringLiteral("settings-check"), QStringLiteral("check-button"));
  }
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    openSheet(client, results, "terminal_proxy_sheet", QStringLiteral("settings-terminal-proxy"),
              QStringLiteral("terminal-proxy-ok"));
    openSheet(client, results, "method_sheet", QStringLiteral("settings-method"), QStringLiteral("choice-method-quick"));
    openSheet(client, results, "appearance_sheet", QStringLiteral("settings-appearance"),
              QStringLiteral("choice-theme-dark"));
    openSheet(client, results, "language_sheet", QStringLiteral("settings-language"),
              QStringLiteral("choice-language-english"));
    openSheet(client, results, "close_sheet", QStringLiteral("settings-close"), QStringLiteral("choice-close-quit"));
  }
  // The diagnostics sheet above the about sheet, opened by holding the version line.
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    client.click(QStringLiteral("settings-about"));
    client.wait(QStringLiteral("about-version-area"));
    Hold hold = client.measureDrawn([&] { client.send(QStringLiteral("press about-version-area 900")); },
                                    QStringLiteral("diag-export"));
    // Timed from the moment the press becomes a long press, as the user sees it.
    if (hold.drawnMs >= 0) hold.drawnMs -= kLongPressMs;
    results.actions["diagnostics_sheet/1040x840"].add(hold);
    client.send(QStringLiteral("key Escape"));
    client.gone(QStringLiteral("diag-export"));
    client.send(QStringLiteral("key Escape"));
    client.gone(QStringLiteral("about-version-area"));
  }
  // The rule editor above the own rules, and the type picker above the editor.
  client.click(QStringLiteral("settings-rules"));
  client.wait(QStringLiteral("rules-source"));
  client.click(QStringLiteral("rules-source-option-1"));
  client.wait(QStringLiteral("rule-add"));
  for (int round = 0; round < 3 && !client.failed(); ++round) {
    results.actions["rule_editor/1040x840"].add(
        client.measureDrawn([&] { client.click(QStringLiteral("rule-add")); }, QStringLiteral("rule-value")));
    openAbove(client, results, "rule_type_picker", QStringLiteral("rule-type"), QStringLiteral("types-advanced"));
    client.send(QStringLiteral("key Escape"));
    client.gone(QStringLiteral("rule-value"));
  }
  client.send(QStringLiteral("key Escape"));
  client.gone(QStringLiteral("rules-source"));
}

// The seeded home: 20 subscriptions of 500 servers, added through the window.
bool seed(const Machine& machine, std::string& failure) {
  Client client(machine, {});
  if (!client.driven()) {
    failure = "the seeding client did not start";
    return false;
  }
  client.wait(QStringLiteral("home-empty"));
  for (int k = 0; k < kSubscriptions && !client.failed(); ++k) {
    client.addSubscription(k == 0 ? QStringLiteral("home-add") : QStringLiteral("subs-add"), providerUrl(QStringLiteral("/s%1").arg(k)));
    if (k == 0) client.click(QStringLiteral("nav-subscriptions"));
    // The card shows at once; its count once the servers have landed (and are saved).
    client.wait(QStringLiteral("subs-card-%1-servers").arg(k), QStringLiteral("text~500"));
  }
  if (client.failed()) {
    failure = client.failure();
    return false;
  }
  if (!client.quit()) {
    failure = "the seeding client did not end";
    return false;
  }
  return copyTree(client.home(), machine.seeded);
}

void wideSession(const Machine& machine, Results& results) {
  Client client(machine, machine.seeded);
  if (!client.driven()) {
    results.failure = "the client did not start";
    return;
  }
  client.wait(QStringLiteral("home-header"));
  client.wait(QStringLiteral("home-providers"));
  const Memory atFirstFrame = client.memory();
  QThread::msleep(kStartSettleMs);
  if (part("pages")) {
    switchPages(client, results, "1040x840", false);
    const Memory afterPages = client.memory();
    results.values["rss_first_frame_mib/1040x840"] = atFirstFrame.rssMiB;
    results.values["rss_every_page_mib/1040x840"] = afterPages.rssMiB;
  }

  // A subscription's group: its latency round, then its update (the first of them
  // is the process's first HTTPS request).
  client.click(QStringLiteral("nav-home"));
  client.wait(QStringLiteral("home-providers"));
  QString group;
  for (const QString& name : client.names(QStringLiteral("group-"))) {
    if (name.endsWith(QLatin1String("-header"))) {
      group = name.chopped(7);
      break;
    }
  }
  if (group.isEmpty()) client.fail(QStringLiteral("no group shows"));
  const Hold open = client.measure([&] { client.click(group + QStringLiteral("-header")); },
                                   [&] { client.wait(group + QStringLiteral("-test")); });
  results.actions["open_group/1040x840"].add(open);
  for (int i = 0; i < 3 && part("group") && !client.failed(); ++i) {
    const QString test = group + QStringLiteral("-test");
    results.actions["latency_round/1040x840"].add(client.measure(
        [&] { client.click(test); },
        [&] {
          // A round or an update that ends before the driver looks is over as well.
          QThread::msleep(300);
          client.wait(test, QStringLiteral("busy=false"));
        },
        1500));
  }
  for (int i = 0; i < 3 && part("group") && !client.failed(); ++i) {
    const QString update = group + QStringLiteral("-update");
    results.actions["subscription_update/1040x840"].add(client.measure(
        [&] { client.click(update); },
        [&] {
          // A round or an update that ends before the driver looks is over as well.
          QThread::msleep(300);
          client.wait(update, QStringLiteral("busy=false"));
        },
        1500));
  }

  // Connect and disconnect in quick mode.
  client.click(QStringLiteral("home-method-segment-option-1"));
  client.wait(QStringLiteral("home-method-segment"), QStringLiteral("current=quick"));
  for (int i = 0; i < 3 && part("connect") && !client.failed(); ++i) {
    results.actions["connect/1040x840"].add(
        client.measure([&] { client.click(QStringLiteral("home-switch")); },
                       [&] { client.wait(QStringLiteral("home-status-text"), QStringLiteral("text~已连接")); }, 1500));
    results.actions["disconnect/1040x840"].add(
        client.measure([&] { client.click(QStringLiteral("home-switch")); },
                       [&] { client.wait(QStringLiteral("home-switch"), QStringLiteral("value=false")); }, 1500));
  }

  // Every sheet and dialog of the subscriptions page, and those of the settings page,
  // the first opening in the process and each after. The launch link goes first: it is
  // what opens the add flow's editor the first time.
  client.click(QStringLiteral("nav-subscriptions"));
  client.wait(QStringLiteral("subs-card-0"));
  if (part("sheets")) openSheets(client, results);

  // Fifty imports of 10,000 servers, each removed again.
  client.click(QStringLiteral("nav-subscriptions"));
  client.wait(QStringLiteral("subs-card-0"));
  // The card whose server count has four zeros: the big import's, once it has landed.
  const auto bigCard = [&client]() -> QString {
    for (int tries = 0; tries < kGuardMs / 100 && !client.failed(); ++tries) {
      for (const QString& name : client.names(QStringLiteral("subs-card-"))) {
        if (!name.endsWith(QLatin1String("-servers"))) continue;
        const QString count = client.read(name, QStringLiteral("text")).remove(u',');
        if (count.contains(QLatin1String("10000"))) return name.chopped(8);
      }
      QThread::msleep(100);
    }
    client.fail(QStringLiteral("the big import's card never showed"));
    return {};
  };
  const int last = part("cycles") ? cycles() : 0;
  for (int cycle = 1; cycle <= last && !client.failed(); ++cycle) {
    Hold landing;
    client.addSubscription(QStringLiteral("subs-add"), providerUrl(QStringLiteral("/big%1").arg(cycle)), [&] { client.holdStart(); });
    const QString lastCard = QStringLiteral("subs-card-%1").arg(kSubscriptions);
    client.wait(lastCard);
    const QString card = bigCard();
    landing = client.holdEnd();
    results.actions["import_10000/1040x840"].add(landing);
    client.click(card);
    client.click(QStringLiteral("detail-remove"));
    client.wait(QStringLiteral("remove-confirm"));
    results.actions["removal_10000/1040x840"].add(
        client.measure([&] { client.click(QStringLiteral("remove-confirm")); }, [&] { client.gone(lastCard); }));
    const bool trace = qEnvironmentVariableIsSet("VANTOR_WINDOW_BENCH_TRACE");
    const bool kept = cycle == 1 || cycle == 10 || cycle == last;
    if (kept || trace) {
      // The idle workers hand back what the cycle freed a moment after it.
      QThread::msleep(3000);
      const Memory now = client.memory();
      if (trace) std::fprintf(stderr, "cycle %d: rss %.2f anonymous %.2f heap %.2f MiB\n", cycle, now.rssMiB, now.anonymousMiB, now.heapMiB);
      if (!kept) continue;
      const std::string at = cycle == 1 ? "first" : cycle == 10 ? "tenth" : cycle == kCycles ? "fiftieth" : "last";
      results.values["cycle_rss_after_" + at + "_mib"] = now.rssMiB;
      results.values["cycle_anonymous_after_" + at + "_mib"] = now.anonymousMiB;
      results.values["cycle_heap_after_" + at + "_mib"] = now.heapMiB;
    }
  }

  // The diagnostics log, scrolled a notch at a time.
  client.click(QStringLiteral("nav-settings"));
  client.click(QStringLiteral("settings-about"));
  client.send(QStringLiteral("press about-version-area 900"));
  client.wait(QStringLiteral("diag-scroller"));
  client.wait(QStringLiteral("diag-line-0"));
  const int scrolls = std::max(30, qEnvironmentVariableIntValue("VANTOR_WINDOW_BENCH_SCROLLS"));
  // Down to the end and back up: a turn that does not move the log measured an idle
  // window, and fails.
  bool down = true;
  for (int i = 0; i < scrolls && part("log") && !client.failed(); ++i) {
    const QString scroller = QStringLiteral("diag-scroller");
    if (down && client.read(scroller, QStringLiteral("atYEnd")) == QLatin1String("true")) down = false;
    if (!down && client.read(scroller, QStringLiteral("atYBeginning")) == QLatin1String("true")) down = true;
    const QString before = client.read(scroller, QStringLiteral("contentY"));
    results.actions["log_scroll/1040x840"].add(client.measure(
        [&] { client.send(QStringLiteral("wheel diag-scroller ") + (down ? QStringLiteral("-120") : QStringLiteral("120"))); },
        [] {}, 150));
    const QString after = client.read(scroller, QStringLiteral("contentY"));
    if (after == before) {
      results.refused["log_scroll/1040x840"] = "the log did not move under the wheel";
      client.fail(QStringLiteral("the log did not move under the wheel (at %1, %2 px of log in a %3 px view)")
                      .arg(before, client.read(scroller, QStringLiteral("contentHeight")),
                           client.read(scroller, QStringLiteral("height"))));
    }
  }
  if (client.failed()) results.failure = client.failure();
}

void narrowSession(const Machine& machine, Results& results) {
  Client client(machine, machine.seeded);
  if (!client.driven()) {
    results.failure = "the narrow client did not start";
    return;
  }
  client.wait(QStringLiteral("home-header"));
  client.send(QStringLiteral("resize 360 640"));
  client.wait(QStringLiteral("titlebar-menu"));
  const Memory atFirstFrame = client.memory();
  QThread::msleep(kStartSettleMs);
  switchPages(client, results, "360x640", true);
  const Memory afterPages = client.memory();
  results.values["rss_first_frame_mib/360x640"] = atFirstFrame.rssMiB;
  results.values["rss_every_page_mib/360x640"] = afterPages.rssMiB;
  if (client.failed() && results.failure.empty()) results.failure = client.failure();
}

Results& results() {
  if (g_results != nullptr) return *g_results;
  g_results = new Results;
  Machine machine;
  if (g_windowPanelPort == 0 || !machine.prepare()) {
    g_results->failure = "the provider did not start";
    return *g_results;
  }
  if (!seed(machine, g_results->failure)) return *g_results;
  wideSession(machine, *g_results);
  if (g_results->failure.empty() && part("narrow")) narrowSession(machine, *g_results);
  return *g_results;
}

void reportAction(benchmark::State& state, const std::string& action) {
  const Results& all = results();
  for (auto _ : state) {
  }
  const auto it = all.actions.find(action);
  if (it == all.actions.end() || it->second.holds.empty()) {
    state.SkipWithError(all.failure.empty() ? "the action did not run" : all.failure.c_str());
    return;
  }
  if (const auto refused = all.refused.find(action); refused != all.refused.end()) {
    state.SkipWithError(refused->second.c_str());
    return;
  }
  const std::vector<Hold>& holds = it->second.holds;
  double laterGap = 0;
  double laterBusy = 0;
  double laterGapWait = -1;
  double laterGapLate = -1;
  for (std::size_t i = 1; i < holds.size(); ++i) {
    if (holds[i].gapMs > laterGap) {
      laterGapWait = holds[i].waitMs;
      laterGapLate = holds[i].lateMs;
    }
    laterGap = std::max(laterGap, holds[i].gapMs);
    laterBusy = std::max(laterBusy, holds[i].busyMs);
  }
  state.counters["first_hold_ms"] = holds.front().gapMs;
  state.counters["later_worst_hold_ms"] = laterGap;
  // How much of each of those holds the loop spent ready but without a core.
  if (holds.front().waitMs >= 0) state.counters["first_hold_core_wait_ms"] = holds.front().waitMs;
  if (laterGapWait >= 0) state.counters["later_worst_hold_core_wait_ms"] = laterGapWait;
  if (holds.front().lateMs >= 0) state.counters["first_hold_woken_late_ms"] = holds.front().lateMs;
  if (laterGapLate >= 0) state.counters["later_worst_hold_woken_late_ms"] = laterGapLate;
  state.counters["first_busy_ms"] = holds.front().busyMs;
  state.counters["later_worst_busy_ms"] = laterBusy;
  state.counters["times"] = static_cast<double>(holds.size());
  if (holds.front().drawnMs >= 0) {
    double laterDrawn = 0;
    int blank = holds.front().blankFrames;
    for (std::size_t i = 1; i < holds.size(); ++i) {
      laterDrawn = std::max(laterDrawn, holds[i].drawnMs);
      blank = std::max(blank, holds[i].blankFrames);
    }
    state.counters["first_drawn_ms"] = holds.front().drawnMs;
    state.counters["later_worst_drawn_ms"] = laterDrawn;
    state.counters["blank_frames"] = blank;
  }
  if (holds.front().handoverDrawnMs >= 0) {
    double laterHandover = 0;
    for (std::size_t i = 1; i < holds.size(); ++i) laterHandover = std::max(laterHandover, holds[i].handoverDrawnMs);
    state.counters["first_handover_drawn_ms"] = holds.front().handoverDrawnMs;
    state.counters["later_worst_handover_drawn_ms"] = laterHandover;
  }
  if (!all.failure.empty()) state.SetLabel("stopped early: " + all.failure.substr(0, all.failure.find('\n')));
}

void reportMemory(benchmark::State& state) {
  const Results& all = results();
  for (auto _ : state) {
  }
  if (all.values.empty()) {
    state.SkipWithError(all.failure.empty() ? "nothing was measured" : all.failure.c_str());
    return;
  }
  for (const auto& [name, value] : all.values) state.counters[name] = value;
  // A run that stopped early fails, whatever it measured before.
  if (!all.failure.empty()) state.SkipWithError(("stopped early: " + all.failure).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Made before the fork, so that parent and child share the authority.
  g_windowPanelCertificate = sharedTestAuthority().issue({QStringLiteral("127.0.0.1")});
  vantor::bench::ForkedServer panel = vantor::bench::forkServer(argc, argv, serveWindowPanel);
  g_windowPanelPort = panel.port;
  int status = 1;
  {
    QCoreApplication app(argc, argv);
    for (const char* size : {"1040x840", "360x640"}) {
      for (const char* page : {"home", "settings", "subscriptions"}) {
        const std::string action = std::string("to_") + page + "/" + size;
        benchmark::RegisterBenchmark(("BM_Window/" + action).c_str(), [action](benchmark::State& state) {
          reportAction(state, action);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
      }
    }
    benchmark::RegisterBenchmark("BM_Window/drawer/360x640", [](benchmark::State& state) {
      reportAction(state, "drawer/360x640");
    })->Iterations(1)->Unit(benchmark::kMillisecond);
    for (const char* action : {"open_group", "latency_round", "subscription_update", "connect", "disconnect",
                               "import_link", "add_sheet", "detail_sheet", "confirm_dialog", "about_sheet",
                               "rules_sheet", "check_sheet", "interval_sheet", "edit_editor", "qr_sheet",
                               "menu_sheet", "terminal_proxy_sheet", "method_sheet", "appearance_sheet",
                               "language_sheet", "close_sheet", "diagnostics_sheet", "rule_editor",
                               "rule_type_picker", "import_10000", "removal_10000", "log_scroll"}) {
      const std::string name = std::string(action) + "/1040x840";
      benchmark::RegisterBenchmark(("BM_Window/" + name).c_str(), [name](benchmark::State& state) {
        reportAction(state, name);
      })->Iterations(1)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_WindowMemory", reportMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
    status = vantor::bench::runBenchmarks(argc, argv);
  }
  if (!panel.started()) std::fprintf(stderr, "the forked panel did not start\n");
  panel.stop();
  return status;
}
