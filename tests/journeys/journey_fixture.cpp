/*
 * Runs the client in a sandboxed home, display and mount namespace, drives its window over a local
 * socket, and checks what reaches the network, the logs and the registry. One set of upstreams
 * serves the whole suite: a subscription provider, two SOCKS proxies with different outgoing
 * addresses, and a target that answers with the address it was called from. Each test then gets a
 * fresh home, X server and helper, and starts the client itself; a test's commands go through
 * send(), which records a failure for each reply that isn't "ok". Waits on files pair a file
 * watcher with spinUntil, so that a change on disk wakes the check. Teardown ends the client
 * before it looks for processes the client started, since those become children of this process
 * only when their parent is gone.
 */
#include "journeys/journey_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QUrl>

#include <cstdio>
#include <mutex>

#include "host/os/linux/file_registry.h"
#include "host/os/linux/registry_internet_options.h"
#include "support/event_loop.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/net/threaded_loopback_server.h"
#include "support/test_paths.h"

namespace vantor::test {

namespace {

// Each wait ends on an event; this only bounds one that never comes.
constexpr int kGuardMs = 60000;

// Binds to port 0 so that the system picks a free port, reads the number back and closes the
// socket, which leaves the port open to the server started next. Returns 0 when the bind or the
// lookup fails.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// Connection refused until the upstream listens: each refusal is an event.
bool waitListening(int port) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    // A new socket for each attempt, so that no state of a refused connection carries over to the
    // next.
    QTcpSocket probe;
    probe.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    bool settled = false;
    QObject::connect(&probe, &QTcpSocket::connected, [&] { settled = true; });
    QObject::connect(&probe, &QTcpSocket::errorOccurred, [&] { settled = true; });
    spinUntil([&] { return settled; }, kGuardMs);
    // The socket's state decides, not the flag: an error sets the flag too, and then another
    // attempt follows.
    if (probe.state() == QAbstractSocket::ConnectedState) return true;
  }
  return false;
}

// Replaces what the file held. False when it can't be opened or when fewer bytes than given were
// taken.
bool writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The IPv4 address at the other end of the connection, as text, or an empty string when the socket
// has no peer any more. For the target this tells the nodes apart, as each SOCKS proxy calls from
// its own loopback address.
QString peerOf(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return QString::fromLatin1(text);
}

// Processes whose parent is this one (orphans come here: it is a subreaper).
std::vector<pid_t> childrenNamed(const QByteArray& name) {
  std::vector<pid_t> found;
  const QDir proc(QStringLiteral("/proc"));
  for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process may end between the listing and this open; it is then passed over.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The line reads like "42 (vantor-core) S 7 …". The name may itself hold spaces and brackets,
    // so it is taken from the first opening to the last closing one, and only what follows is
    // split at spaces: here rest[0] is "S" and rest[1] the parent, 7.
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open) continue;
    const QList<QByteArray> rest = line.mid(close + 2).split(' ');
    // A zombie has ended already and only waits to be reaped, so it doesn't count as running.
    if (rest.size() < 2 || rest[0] == "Z" || rest[1].toInt() != ::getpid()) continue;
    // Linux keeps at most 15 characters of a process name, so a longer name is cut the same way
    // before the comparison. The match is on the whole name: "vantor" doesn't find "vantor-core".
    if (line.mid(open + 1, close - open - 1) == name.left(15)) found.push_back(pid);
  }
  return found;
}

}  // namespace

// What the tests of a suite share: created in SetUpTestSuite, deleted in TearDownTestSuite. The
// request counts therefore run on from one test to the next, and a test should compare them with a
// count taken before its own step.
struct JourneyUpstreams {
  QTemporaryDir dir;
  QString certs;
  std::unique_ptr<TestHttpServer> provider;
  std::unique_ptr<ThreadedLoopbackServer> target;
  // Guards peers, which the target's handler appends to while a test may be counting in
  // targetRequestsFrom.
  std::mutex peersLock;
  QStringList peers;
  std::unique_ptr<QProcess> socksA;
  std::unique_ptr<QProcess> socksB;
  int portA = 0;
  int portB = 0;
  // Bound and never listening: every connection to it is refused.
  int refusedFd = -1;
  int refusedPort = 0;

  // The provider looks only for "/many"; this path, like any other, gets the list of two nodes.
  QString subscriptionUrl() const { return provider->origin() + QStringLiteral("/sub"); }
  QString manyUrl() const { return provider->origin() + QStringLiteral("/many"); }
  QString targetUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(target->port()); }
};

namespace {
// Set only between SetUpTestSuite and TearDownTestSuite. The helpers that build URLs or count
// requests use it without a check, so they can't be called outside that span.
JourneyUpstreams* g_up = nullptr;
}  // namespace

const QString JourneyTest::kNodeA = QStringLiteral("HK01");
const QString JourneyTest::kNodeB = QStringLiteral("JP01");
const QString JourneyTest::kAddressA = QStringLiteral("127.0.0.2");
const QString JourneyTest::kAddressB = QStringLiteral("127.0.0.3");

// The order follows what each part needs: the ports are chosen before the proxies start and before
// the provider's list is written, since the list names them. The suite begins only when both
// proxies accept connections.
void JourneyTest::SetUpTestSuite() {
  // Kernels the client leaves behind come to this process when it ends.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  g_up = new JourneyUpstreams;
  JourneyUpstreams& up = *g_up;
  // The system's roots plus the provider's authority, mounted over
  // /etc/ssl/certs for the client alone.
  up.certs = up.dir.path() + QStringLiteral("/certs");
  QDir().mkpath(up.certs);
  // Copying follows a symbolic link and stores the contents, so the new folder needs nothing from
  // the old one, which the mount will hide from the client.
  for (const QFileInfo& entry : QDir(QStringLiteral("/etc/ssl/certs")).entryInfoList(QDir::Files)) {
    QFile::copy(entry.absoluteFilePath(), up.certs + u'/' + entry.fileName());
  }
  writeFile(up.certs + QStringLiteral("/vantor-journeys-ca.pem"), sharedTestAuthority().certificate().toPem());
  // OpenSSL finds an authority in a folder by a link named after the hash of its subject. The
  // links have to be made after the provider's authority is in place, or it would have none.
  QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), up.certs});

  up.target = std::make_unique<ThreadedLoopbackServer>(
      [&up](int fd) {
        ThreadedLoopbackServer::readSome(fd);
        const QString peer = peerOf(fd);
        {
          // Recorded before the reply goes out, so once a client has its answer the request is
          // already counted. The lock is released before the write, which may take longer.
          std::lock_guard guard(up.peersLock);
          up.peers << peer;
        }
        const std::string body = peer.toStdString();
        ThreadedLoopbackServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                                 "\r\nConnection: close\r\n\r\n" + body);
      },
      ThreadedLoopbackServer::Connections::UntilDestroyed);

  up.portA = freeLoopbackPort();
  up.portB = freeLoopbackPort();
  // Held open for the whole suite, so that no other process can take the port and start to answer
  // on it.
  up.refusedFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(up.refusedFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(up.refusedFd, reinterpret_cast<sockaddr*>(&a), &len), 0);
    up.refusedPort = ntohs(a.sin_port);
  }
  // The -b option sets the address the proxy's own outgoing connections leave from; that is what
  // makes the two nodes distinguishable at the target. Only the error output is forwarded to the
  // test's.
  const auto socks = [](int port, const QString& outgoing) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QStringLiteral("microsocks"), {QStringLiteral("-i"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                  QString::number(port), QStringLiteral("-b"), outgoing});
    return process;
  };
  up.socksA = socks(up.portA, kAddressA);
  up.socksB = socks(up.portB, kAddressB);

  const QByteArray body = QStringLiteral("socks5://127.0.0.1:%1#%2\nsocks5://127.0.0.1:%3#%4\n")
                              .arg(up.portA)
                              .arg(kNodeA)
                              .arg(up.portB)
                              .arg(kNodeB)
                              .toUtf8();
  // "/many": a list big enough that storing it takes a while.
  QByteArray many;
  for (int k = 1; k <= kManyNodes; ++k) {
    // The number is padded to four digits, so k = 7 gives the name "M0007". All of these nodes
    // lead to node A's proxy.
    many += QStringLiteral("socks5://127.0.0.1:%1#M%2\n").arg(up.portA).arg(k, 4, 10, QLatin1Char('0')).toUtf8();
  }
  up.provider = std::make_unique<TestHttpServer>(
      [body, many](const TestHttpRequest& request) {
        const QByteArray& reply = request.target == "/many" ? many : body;
        return TestHttpReply{TestHttpServer::response(200, {{"Content-Type", "text/plain"}}, reply)};
      },
      sharedTestAuthority().issue({QStringLiteral("127.0.0.1")}));
  // Starting a process doesn't wait for its socket, so without these waits the first test could
  // meet a proxy that still refuses connections.
  ASSERT_TRUE(waitListening(up.portA));
  ASSERT_TRUE(waitListening(up.portB));
}

void JourneyTest::TearDownTestSuite() {
  if (g_up == nullptr) return;
  for (QProcess* socks : {g_up->socksA.get(), g_up->socksB.get()}) {
    // Both proxies are asked to end and waited for here, since destroying a QProcess that still
    // runs would kill it instead.
    socks->terminate();
    socks->waitForFinished(kGuardMs);
  }
  if (g_up->refusedFd >= 0) ::close(g_up->refusedFd);
  delete g_up;
  g_up = nullptr;
}

// Builds the surroundings of one test. The folders are those startClient names in the client's
// environment, so they have to exist before it starts, and the helper runs from here on whether or
// not the test starts a client.
void JourneyTest::SetUp() {
  ASSERT_NE(g_up, nullptr);
  m_home = std::make_unique<QTemporaryDir>();
  ASSERT_TRUE(m_home->isValid());
  for (const char* folder : {"run", "helper", "config", "data", "state", "cache"}) {
    ASSERT_TRUE(QDir().mkpath(home() + u'/' + QLatin1String(folder)));
  }
  // The XDG rules ask for a runtime folder that only its owner can enter.
  QFile::setPermissions(home() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  m_x = std::make_unique<XvfbServer>(1366, 900);
  ASSERT_TRUE(m_x->running());
  startHelper();
}

void JourneyTest::TearDown() {
  // First of all, while the client's log can still be read from the home folder.
  if (HasFailure()) dumpOnFailure();
  // The client goes before its kernels: childrenNamed sees only direct children, and a kernel
  // becomes one when the client has ended.
  if (m_client && m_client->state() != QProcess::NotRunning) {
    m_client->kill();
    m_client->waitForFinished(kGuardMs);
  }
  // Kernels, and clients started by another client (a build the update started).
  for (const pid_t pid : childrenNamed("vantor-core")) ::kill(pid, SIGKILL);
  for (const pid_t pid : childrenNamed("vantor")) ::kill(pid, SIGKILL);
  if (m_helper) {
    m_helper->terminate();
    m_helper->waitForFinished(kGuardMs);
  }
  m_x.reset();
}

void JourneyTest::dumpOnFailure() {
  std::fprintf(stderr, "---- client output ----\n%s\n---- app log ----\n%s\n", m_output.constData(),
               appLog().toUtf8().constData());
}

// Starts the helper with its socket folder and its log inside the test's home, and returns when it
// can be reached. The client finds it through VANTOR_HELPER_RUN_DIR, which names the same folder.
void JourneyTest::startHelper() {
  m_helper = std::make_unique<QProcess>();
  m_helper->setProcessChannelMode(QProcess::ForwardedChannels);
  const QString folder = home() + QStringLiteral("/helper");
  m_helper->start((vantor::test::testBinDir() + QStringLiteral("/vantorhelper")),
                  {QStringLiteral("--socket-dir"), folder, QStringLiteral("--log"), home() + QStringLiteral("/helper.log")});
  // The service record is written once the socket listens.
  QFileSystemWatcher watcher({folder});
  // The watcher is connected to nothing; its notices are there to wake this wait, and the check
  // itself looks for the file.
  ASSERT_TRUE(spinUntil([&] { return QFile::exists(folder + QStringLiteral("/VantorHelper.service")); }, kGuardMs));
}

// Starts the client with its own environment and certificates and returns true once it has dialled
// the driver socket. False when the socket can't listen, the process can't start, or it ends or
// stays silent without having connected. A test may call it again: the collected output starts
// empty and the home folder keeps what the previous client stored.
bool JourneyTest::startClient(const QStringList& arguments, const QList<std::pair<QString, QString>>& extraEnvironment) {
  m_output.clear();
  // Cleared before the server is replaced: a QLocalServer owns the sockets it hands out and
  // deletes them with itself, so the old pointer would dangle.
  m_driver = nullptr;
  m_driverServer = std::make_unique<QLocalServer>();
  m_driverServer->setSocketOptions(QLocalServer::UserAccessOption);
  const QString driverPath = home() + QStringLiteral("/run/driver");
  // A socket file left at the path would make listen() fail. Listening comes before the start of
  // the client, which dials as it starts up.
  QLocalServer::removeServer(driverPath);
  if (!m_driverServer->listen(driverPath)) return false;

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home() + QStringLiteral("/run"));
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/data"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), home() + QStringLiteral("/state"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home() + QStringLiteral("/cache"));
  env.insert(QStringLiteral("DISPLAY"), m_x ? m_x->display() : QString());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // Together with the xcb platform this keeps the window on the test's X server when the tests run
  // inside a Wayland session.
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  // SetUp creates nothing at this path, so the client finds no session bus there instead of
  // joining the one of the desktop the tests run on.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home() + QStringLiteral("/no-bus"));
  env.insert(QStringLiteral("VANTOR_HELPER_RUN_DIR"), home() + QStringLiteral("/helper"));
  env.insert(QStringLiteral("VANTOR_DRIVER_SOCKET"), driverPath);
  // Latency rounds measure the loopback target through each node.
  env.insert(QStringLiteral("STANDIN_CORE_URLTEST_URL"), g_up->targetUrl() + QStringLiteral("generate_204"));
  env.insert(QStringLiteral("STANDIN_CORE_URLTEST_TIMEOUT_MS"), QStringLiteral("10000"));
  env.remove(QStringLiteral("LOCALAPPDATA"));
  // Applied last, so a test can override each of the values set above.
  for (const auto& [name, value] : extraEnvironment) env.insert(name, value);

  m_client = std::make_unique<QProcess>();
  m_client->setProcessEnvironment(env);
  m_client->setProcessChannelMode(QProcess::MergedChannels);
  // The output is gathered as it arrives, both channels in one, and printed by dumpOnFailure when
  // a test fails.
  QObject::connect(m_client.get(), &QProcess::readyRead, m_client.get(), [this] { m_output += m_client->readAll(); });
  // The client gets a mount namespace of its own. With private propagation the bind mount below
  // stays inside it and the machine's /etc/ssl/certs is left as it was. Mounting takes root, so
  // another user is first mapped to root in a user namespace.
  QStringList command{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
  if (::geteuid() != 0) command << QStringLiteral("--map-root-user");
  // The words after the script become its parameters: "_" is $0, the certificate folder is $1, and
  // after the shift "$@" is the program with its arguments. Because of the exec the client takes
  // over the shell's process, so state, exit status and kill() of m_client apply to the client
  // itself.
  command << QStringLiteral("sh") << QStringLiteral("-c")
          << QStringLiteral("mount --bind \"$1\" /etc/ssl/certs || exit 1; shift; exec \"$@\"") << QStringLiteral("_")
          << g_up->certs << (m_program.isEmpty() ? (vantor::test::testBinDir() + QStringLiteral("/vantor-driven")) : m_program)
          << arguments;
  m_client->start(QStringLiteral("unshare"), command);
  if (!m_client->waitForStarted(kGuardMs)) return false;
  // Also ends when the process does, so a client that fails at startup is reported at once and not
  // after the full guard time.
  const bool connected = spinUntil(
      [&] { return m_driverServer->hasPendingConnections() || m_client->state() == QProcess::NotRunning; }, kGuardMs);
  if (!connected || !m_driverServer->hasPendingConnections()) return false;
  m_driver = m_driverServer->nextPendingConnection();
  return true;
}

// Switches the driver to the next client that dials the same socket, such as one started by the
// client under test, which inherits VANTOR_DRIVER_SOCKET. Commands sent afterwards go to that
// client.
bool JourneyTest::takeNextDriver() {
  m_driver = nullptr;
  if (!m_driverServer || !spinUntil([&] { return m_driverServer->hasPendingConnections(); }, kGuardMs)) return false;
  m_driver = m_driverServer->nextPendingConnection();
  return true;
}

// Watches the socket and not the process, so it also works for a client that m_client didn't
// start. False at once when there is no driver.
bool JourneyTest::waitForDriverEnd() {
  return m_driver != nullptr &&
         spinUntil([&] { return m_driver->state() == QLocalSocket::UnconnectedState; }, kGuardMs);
}

// One command and its reply, in step: nothing else is sent until the answer is there. An "error"
// reply, a lost client and a missing answer are each recorded as a test failure here, so callers
// may ignore the result. The command must not hold a line break, as that ends it.
QString JourneyTest::send(const QString& command) {
  if (m_driver == nullptr || m_driver->state() != QLocalSocket::ConnectedState) {
    ADD_FAILURE() << "no client to drive for: " << command.toStdString();
    return QStringLiteral("error no client");
  }
  m_driver->write(command.toUtf8() + '\n');
  m_driver->flush();
  // A lost connection ends the wait too. The line is looked for first, so a reply that came just
  // before the client closed still counts.
  const bool answered = spinUntil(
      [&] { return m_driver->canReadLine() || m_driver->state() != QLocalSocket::ConnectedState; }, kGuardMs);
  if (!answered || !m_driver->canReadLine()) {
    ADD_FAILURE() << "no answer to: " << command.toStdString();
    // The steps after it would each wait in vain.
    m_driver->abort();
    return QStringLiteral("error no answer");
  }
  QString line = QString::fromUtf8(m_driver->readLine()).chopped(1);
  if (!line.startsWith(QLatin1String("ok"))) ADD_FAILURE() << command.toStdString() << ": " << line.toStdString();
  return line;
}

// Sends the conditions behind the name, separated by tabs: "home-switch" with {"value=true"} asks
// for that item once its value is true. The result is what follows "ok ", or empty after a
// failure.
QString JourneyTest::wait(const QString& name, const QStringList& conditions) {
  QString command = QStringLiteral("wait ") + name;
  for (const QString& condition : conditions) command += u'\t' + condition;
  const QString reply = send(command);
  return reply.startsWith(QLatin1String("ok ")) ? reply.mid(3) : QString();
}

// Does nothing at all when no pictures are taken, not even the wait for the conditions, so a test
// can't rely on it to reach a state. The path is made absolute because the client is the one that
// writes the file.
void JourneyTest::picture(const QString& file, const QString& name, const QStringList& conditions) {
  if (!takingPictures()) return;
  const QString folder = qEnvironmentVariable("VANTOR_JOURNEY_PICTURES");
  QDir().mkpath(folder);
  QString command = QStringLiteral("grab ") + QDir(folder).absoluteFilePath(file) + u'\t' + name;
  for (const QString& condition : conditions) command += u'\t' + condition;
  expectOk(send(command));
}

// An empty result can be an empty property or a failed command; in the second case send() has
// already failed the test.
QString JourneyTest::read(const QString& name, const QString& property) {
  const QString reply = send(QStringLiteral("read ") + name + u'\t' + property);
  return reply.startsWith(QLatin1String("ok ")) ? reply.mid(3) : QString();
}

QStringList JourneyTest::names(const QString& prefix) {
  const QString reply = send(QStringLiteral("names ") + prefix);
  return reply.startsWith(QLatin1String("ok ")) ? reply.mid(3).split(u'\t', Qt::SkipEmptyParts) : QStringList();
}

QString JourneyTest::manyNodesUrl() { return g_up->manyUrl(); }

// Expects four fields separated by tabs, the last two being titles joined with "|". "ok 2", "2",
// "A|B" and "A|B" give two open sheets, at most two shown at once, and the titles A and B in both
// lists. Any other shape gives a default SheetCount.
JourneyTest::SheetCount JourneyTest::sheets() {
  const QString reply = send(QStringLiteral("sheets"));
  const QStringList parts = reply.mid(3).split(u'\t');
  if (!reply.startsWith(QLatin1String("ok ")) || parts.size() != 4) return {};
  return {parts[0].toInt(), parts[1].toInt(), parts[2].split(u'|', Qt::SkipEmptyParts),
          parts[3].split(u'|', Qt::SkipEmptyParts)};
}

void JourneyTest::taps(int gapMs, const QStringList& steps) {
  expectOk(send(QStringLiteral("taps %1 ").arg(gapMs) + steps.join(u'\t')));
}

// Sends one Escape for each sheet above the number to keep: with 3 open and 1 to keep, two. Asking
// for the sheets after each key also waits until none is on its way, so the next Escape meets a
// settled window. The number of keys is fixed at the start, so an Escape that closes nothing ends
// in a failed check and not in an endless loop.
void JourneyTest::closeSheetsDownTo(int keep) {
  SheetCount now = sheets();
  for (int left = now.open - keep; left > 0; --left) {
    key(QStringLiteral("Escape"));
    now = sheets();
  }
  EXPECT_EQ(now.open, keep) << "Escape left sheets open";
}

// Checks that quick taps on one item never stack a second sheet on the one it opens. The titles in
// below are those of the sheets already open, and the same number must be open when it starts;
// each round closes what it opened, so the next starts from there too. An empty title leaves out
// the checks on titles.
void JourneyTest::expectOneSheetPerTap(const QString& step, const QStringList& below, const QString& title) {
  const int base = static_cast<int>(below.size());
  ASSERT_EQ(sheets().open, base);
  // The most shown and the titles drawn are counted since the last taps, so this sees a sheet that
  // flashed up and is gone again by the time of the reply.
  const auto expectDrawn = [&](const SheetCount& after) {
    EXPECT_LE(after.mostShown, base + 1);
    for (const QString& drawn : after.drawn) {
      EXPECT_TRUE(title.isEmpty() || drawn == title || below.contains(drawn)) << drawn.toStdString();
    }
  };
  for (const int gap : {0, 10, 30, 60, 120}) {
    SCOPED_TRACE(gap);
    // Twice: one sheet, the one asked for (a second tap that lands on the barrier
    // of the sheet already shown closes it).
    taps(gap, {step, step});
    SheetCount after = sheets();
    EXPECT_LE(after.open, base + 1);
    expectDrawn(after);
    // The second tap may have closed the sheet again, so the title is checked only if one is left.
    // It comes after those below: with one sheet underneath, base is 1 and the new title is
    // titles[1].
    if (after.open == base + 1 && !title.isEmpty()) {
      EXPECT_EQ(after.titles.value(base), title);
    }
    closeSheetsDownTo(base);

    // Escape at once: the sheet never shows, or shows and closes.
    taps(gap, {step, QStringLiteral("key:Escape")});
    after = sheets();
    EXPECT_EQ(after.open, base);
    expectDrawn(after);
    closeSheetsDownTo(base);
  }
}

// Typing goes to the focused item, hence the click on the field first. The wait for the full text
// keeps the save from overtaking the key presses, and the field's disappearance shows that the
// editor has closed.
void JourneyTest::addByLink(const QString& addButton, const QString& url) {
  click(addButton);
  click(QStringLiteral("add-link"));
  click(QStringLiteral("editor-link"));
  type(url);
  wait(QStringLiteral("editor-link"), {QStringLiteral("text=") + url});
  click(QStringLiteral("editor-save"));
  gone(QStringLiteral("editor-link"));
}

// Needs a client without any subscription, as it starts from the empty home page. Returns the
// object names of the two server rows, "server-HK01" and "server-JP01", ready for click() and
// wait(), or two empty strings when no group shows.
std::pair<QString, QString> JourneyTest::addSubscriptionByLink() {
  wait(QStringLiteral("home-empty"));
  addByLink(QStringLiteral("home-add"), g_up->subscriptionUrl());
  // The group of the new subscription, opened to show its servers.
  wait(QStringLiteral("home-providers"));
  QString header;
  for (const QString& name : names(QStringLiteral("group-"))) {
    if (name.endsWith(QLatin1String("-header"))) header = name;
  }
  if (header.isEmpty()) {
    ADD_FAILURE() << "no subscription group shows";
    return {};
  }
  click(header);
  const QString a = QStringLiteral("server-") + kNodeA;
  const QString b = QStringLiteral("server-") + kNodeB;
  wait(a, {QStringLiteral("text=") + kNodeA});
  wait(b, {QStringLiteral("text=") + kNodeB});
  return {a, b};
}

void JourneyTest::connectInQuickMode() {
  click(QStringLiteral("home-method-segment-option-1"));
  wait(QStringLiteral("home-method-segment"), {QStringLiteral("current=quick")});
  // Counted before the switch is clicked, so a line from an earlier connection doesn't satisfy the
  // wait: with one in the log already, it waits for the second.
  const int ups = appLogCount(QStringLiteral("tunnel up"));
  click(QStringLiteral("home-switch"));
  wait(QStringLiteral("home-switch"), {QStringLiteral("value=true")});
  EXPECT_TRUE(waitForAppLog(QStringLiteral("tunnel up"), ups + 1));
}

QString JourneyTest::appLog() const {
  QFile file(home() + QStringLiteral("/state/Vantor/logs/app.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

int JourneyTest::appLogCount(const QString& part) const { return static_cast<int>(appLog().count(part)); }

// The count is the total since the log began, not the number of new lines. To wait for one more,
// take appLogCount first and add one.
bool JourneyTest::waitForAppLog(const QString& part, int count) {
  return waitForLog(QStringLiteral("app.log"), [&] { return appLogCount(part) >= count; });
}

QString JourneyTest::latencyLog() const {
  QFile file(home() + QStringLiteral("/state/Vantor/logs/latency.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool JourneyTest::waitForLatencyLog(const QString& part) {
  return waitForLog(QStringLiteral("latency.log"), [&] { return latencyLog().contains(part); });
}

// Waits until holds() is true, and checks it again as the log changes. The folder is created up
// front because only an existing path can be watched, and the client may not have written there
// yet.
bool JourneyTest::waitForLog(const QString& name, const std::function<bool()>& holds) {
  const QString folder = home() + QStringLiteral("/state/Vantor/logs");
  QDir().mkpath(folder);
  QFileSystemWatcher watcher({folder});
  return spinUntil(
      [&] {
        // The folder's watch reports that the file appeared, but not what is appended to it, so
        // the file is watched as well once it exists. A removed file drops out of the watcher and
        // is added again when it is back. The check comes after the watch is set, so a line
        // written in between isn't missed.
        if (watcher.files().isEmpty() && QFile::exists(folder + u'/' + name)) watcher.addPath(folder + u'/' + name);
        return holds();
      },
      kGuardMs);
}

// False while the client runs and when a signal ended it. The exit code isn't looked at.
bool JourneyTest::clientEndedNormally() const {
  return m_client && m_client->state() == QProcess::NotRunning && m_client->exitStatus() == QProcess::NormalExit;
}

bool JourneyTest::waitForClientEnd() {
  return m_client && spinUntil([&] { return m_client->state() == QProcess::NotRunning; }, kGuardMs);
}

QString JourneyTest::helperLog() const {
  QFile file(home() + QStringLiteral("/helper.log"));
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The closing quote is part of the search, so a verb that is only the beginning of a longer one
// isn't counted for it.
int JourneyTest::helperCalls(const QString& verb) const {
  return static_cast<int>(helperLog().count(QStringLiteral("\"cmd\":\"") + verb + u'"'));
}

bool JourneyTest::waitForHelperCalls(const QString& verb, int count) {
  const QString log = home() + QStringLiteral("/helper.log");
  QFileSystemWatcher watcher({home()});
  return spinUntil(
      [&] {
        if (!watcher.files().contains(log) && QFile::exists(log)) watcher.addPath(log);
        return helperCalls(verb) >= count;
      },
      kGuardMs);
}

// Opens the registry folder anew on each call and so reads the values as they are on disk now,
// also those another process wrote.
sysproxy::ProxySnapshot JourneyTest::proxy() const {
  auto registry = std::make_shared<os::FileRegistry>(registryRoot().toStdString());
  os::RegistryInternetOptions options(registry);
  sysproxy::ProxySnapshot snapshot;
  std::string detail;
  sysproxy::ProxySnapshot::Read(*registry, options, &snapshot, &detail);
  return snapshot;
}

std::optional<int> JourneyTest::proxyPort() const {
  const sysproxy::ProxySnapshot now = proxy();
  if (!now.Enabled()) return std::nullopt;
  const QString server = QString::fromStdString(now.server);
  if (!server.startsWith(QLatin1String("127.0.0.1:"))) return std::nullopt;
  bool number = false;
  const int port = server.mid(10).toInt(&number);
  return number ? std::optional<int>(port) : std::nullopt;
}

bool JourneyTest::waitForProxyPort() {
  // The values are written under new names and renamed into their key's folder.
  const os::FileRegistry registry(registryRoot().toStdString());
  const QString key = QString::fromStdString(registry.KeyDir(os::RegRoot::CurrentUser, sysproxy::kInternetSettingsPath));
  // The key's folder may not exist before the client's first write, and a missing folder can't be
  // watched.
  QDir().mkpath(key);
  QFileSystemWatcher watcher({key});
  return spinUntil([&] { return proxyPort().has_value(); }, kGuardMs);
}

// Returns the body of the target's reply, which is the address the request arrived from; comparing
// it with kAddressA or kAddressB shows which node carried it. Each failure is recorded and gives
// an empty string.
QString JourneyTest::requestThroughSystemProxy() {
  const std::optional<int> port = proxyPort();
  if (!port) {
    ADD_FAILURE() << "the system proxy is off: " << proxy().server;
    return {};
  }
  // An HTTP proxy request, as a browser following the system proxy sends it.
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(*port));
  const QByteArray request = "GET " + g_up->targetUrl().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                             QByteArray::number(g_up->target->port()) + "\r\nConnection: close\r\n\r\n";
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
  QByteArray reply;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
  // The request asks for the connection to be closed after the reply, so its end marks the reply
  // as complete. A refused connection ends the wait as well.
  spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kGuardMs);
  reply += socket.readAll();
  const qsizetype body = reply.indexOf("\r\n\r\n");
  if (!reply.startsWith("HTTP/1.1 200") || body < 0) {
    ADD_FAILURE() << "through the proxy: " << reply.toStdString();
    return {};
  }
  return QString::fromLatin1(reply.mid(body + 4));
}

// Gives each kernel up to 15 seconds to end and returns those that still run. To be called after
// the client has ended: before that its kernels aren't children of this process and aren't found.
std::vector<pid_t> JourneyTest::kernelsLeftRunning() {
  std::vector<pid_t> running;
  for (const pid_t pid : childrenNamed("vantor-core")) {
    // The descriptor becomes readable when the process ends, without reaping it. When none can be
    // opened for the process, it is left out of the result.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;
    // The parent's end reaches a child as a signal: give it that moment.
    QSocketNotifier ended(fd, QSocketNotifier::Read);
    bool done = false;
    QObject::connect(&ended, &QSocketNotifier::activated, [&] { done = true; });
    if (!spinUntil([&] { return done; }, 15000)) running.push_back(pid);
    ::close(fd);
  }
  return running;
}

// Asks the running kernel over its controller for the mode it is in; the configuration file only
// supplies the controller's address and secret. Without that file the result is "(no
// configuration)", and without a complete HTTP header it is whatever was received, so a failed
// comparison shows the cause.
QString JourneyTest::kernelMode() const {
  QFile file(home() + QStringLiteral("/data/Vantor/fastmode/config.json"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(no configuration)");
  const QJsonObject config = QJsonDocument::fromJson(file.readAll()).object();
  const QString controller = config.value(QStringLiteral("external_controller")).toString();
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(controller.section(u':', 1).toInt()));
  const QByteArray request = "GET /configs HTTP/1.1\r\nHost: " + controller.toUtf8() + "\r\nAuthorization: Bearer " +
                             config.value(QStringLiteral("secret")).toString().toUtf8() + "\r\nConnection: close\r\n\r\n";
  QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
  QByteArray reply;
  QObject::connect(&socket, &QTcpSocket::readyRead, [&] { reply += socket.readAll(); });
  spinUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kGuardMs);
  reply += socket.readAll();
  const qsizetype body = reply.indexOf("\r\n\r\n");
  return body < 0 ? QString::fromLatin1(reply)
                  : QJsonDocument::fromJson(reply.mid(body + 4)).object().value(QStringLiteral("mode")).toString();
}

// Waits until the text occurs at least count times in the whole kernel log, earlier runs included
// if the file still holds them. The watch moves from the folder to the file as in waitForLog.
bool JourneyTest::waitForKernelLine(const QString& line, int count) {
  const QString folder = home() + QStringLiteral("/data/Vantor/fastmode");
  const QString log = folder + QStringLiteral("/core.log");
  QDir().mkpath(folder);
  QFileSystemWatcher watcher({folder});
  const auto seen = [&] {
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? static_cast<int>(QString::fromUtf8(file.readAll()).count(line)) : 0;
  };
  return spinUntil(
      [&] {
        if (watcher.files().isEmpty() && QFile::exists(log)) watcher.addPath(log);
        return seen() >= count;
      },
      kGuardMs);
}

// Finds the item by the end of its name, as the middle part differs from group to group. With
// several groups the first match wins; without one the test fails and the name is empty.
QString JourneyTest::groupAction(const QString& suffix) {
  for (const QString& name : names(QStringLiteral("group-"))) {
    if (name.endsWith(suffix)) return name;
  }
  ADD_FAILURE() << "no group action " << suffix.toStdString();
  return {};
}

QString JourneyTest::refusedUrl() { return QStringLiteral("http://127.0.0.1:%1/generate_204").arg(g_up->refusedPort); }

// Counts each request the provider got, whichever list it asked for, since the suite began.
int JourneyTest::subscriptionFetches() { return static_cast<int>(g_up->provider->requests().size()); }

int JourneyTest::targetRequestsFrom(const QString& address) {
  std::lock_guard guard(g_up->peersLock);
  return static_cast<int>(g_up->peers.count(address));
}

// Writes a proxy of the user's own in both places where Windows keeps one, the plain values and
// the per-connection record. Returns the snapshot to compare with after the client has put things
// back, and keeps the record's raw bytes in m_seededLan. It belongs before the client changes the
// proxy.
sysproxy::ProxySnapshot JourneyTest::seedUsersProxy() {
  auto registry = std::make_shared<os::FileRegistry>(registryRoot().toStdString());
  const std::u16string_view settings = os::kInternetSettingsKey;
  registry->OpenKey(os::RegRoot::CurrentUser, settings, os::RegAccess::Set, true);
  registry->SetDword(os::RegRoot::CurrentUser, settings, u"ProxyEnable", 1);
  registry->SetString(os::RegRoot::CurrentUser, settings, u"ProxyServer", u"10.1.2.3:3128");
  registry->SetString(os::RegRoot::CurrentUser, settings, u"ProxyOverride", u"*.corp.example;<local>");
  registry->SetString(os::RegRoot::CurrentUser, settings, u"AutoConfigURL", u"http://10.1.2.3/proxy.pac");
  os::RegistryInternetOptions options(registry);
  os::PerConnectionOptions lan;
  lan.flags = 1 | 2 | 4 | 8;
  lan.server = u"10.1.2.3:3128";
  lan.bypass = u"*.corp.example;<local>";
  lan.autoconfigUrl = u"http://10.1.2.3/proxy.pac";
  options.SetPerConnection(nullptr, lan);
  // Read back after the options were set, so these are the exact bytes as stored, to be compared
  // whole later.
  m_seededLan = usersLanRecord();
  return proxy();
}

// The stored bytes as they are, without decoding, or nothing when the value doesn't exist.
std::optional<std::vector<std::uint8_t>> JourneyTest::usersLanRecord() const {
  os::FileRegistry registry(registryRoot().toStdString());
  os::RegValue value;
  if (registry.QueryValue(os::RegRoot::CurrentUser, os::kConnectionsKey, u"DefaultConnectionSettings", &value) != 0) {
    return std::nullopt;
  }
  return value.bytes;
}

// The contents of each file whose name starts with "state.json.enc", under its path relative to
// the home folder, so two results can be compared directly. A file that can't be opened stays in
// the map as "(unread)" and isn't mistaken for a missing one.
QMap<QString, QByteArray> JourneyTest::userStateFiles() const {
  QMap<QString, QByteArray> files;
  QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (!it.fileName().startsWith(QLatin1String("state.json.enc"))) continue;
    QFile file(path);
    files.insert(path.mid(home().size()), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unread)"));
  }
  return files;
}

namespace {
QString keyFileOf(const QString& home) { return home + QStringLiteral("/data/Vantor/secure.key"); }
}  // namespace

// Removing the permissions doesn't stop root from reading, so for root the key is moved aside and
// a folder takes its place, which can't be read as a file. False when there is no key yet.
// makeKeyFileReadable undoes it and has to run as the same user.
bool JourneyTest::makeKeyFileUnreadable() {
  const QString key = keyFileOf(home());
  if (!QFile::exists(key)) return false;
  if (::geteuid() != 0) return QFile::setPermissions(key, QFileDevice::Permissions());
  return QFile::rename(key, key + QStringLiteral(".kept")) && QDir().mkdir(key);
}

bool JourneyTest::makeKeyFileReadable() {
  const QString key = keyFileOf(home());
  if (::geteuid() != 0) return QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner);
  // The folder has to go before the key can take its name back; if it can't be removed, the kept
  // key stays where it is.
  return QDir().rmdir(key) && QFile::rename(key + QStringLiteral(".kept"), key);
}

// Waits only for a file of that name to appear, so watching the folder is enough; the contents may
// still be on their way.
bool JourneyTest::waitForUrlTestFile() {
  const QString folder = home() + QStringLiteral("/cache/Vantor");
  QDir().mkpath(folder);
  QFileSystemWatcher watcher({folder});
  return spinUntil(
      [&] { return !QDir(folder).entryList({QStringLiteral("urltest-*.json")}, QDir::Files).isEmpty(); }, kGuardMs);
}

// Searches the whole home, hidden folders included, for kernel configurations: a config.json below
// a fastmode folder, or a urltest-*.json anywhere. An empty list means that none remain.
QStringList JourneyTest::kernelConfigsLeft() const {
  QStringList left;
  QDirIterator it(home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString name = it.fileName();
    if ((name == QLatin1String("config.json") && path.contains(QLatin1String("/fastmode/"))) ||
        (name.startsWith(QLatin1String("urltest-")) && name.endsWith(QLatin1String(".json")))) {
      left << path;
    }
  }
  return left;
}

}  // namespace vantor::test
