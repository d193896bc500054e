#include <gtest/gtest.h>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTcpSocket>

#include <memory>

#include "host/os/linux/linux_named_events.h"
#include "kernel_fixture.h"
#include "support/event_loop.h"
#include "support/net/quick_kernel.h"
#include "support/net/test_http_server.h"

using namespace vantor::test;
using Json = nlohmann::ordered_json;

namespace {

// A loopback client that waits on the event loop, so servers of this process keep answering.
class Client {
 public:
  explicit Client(quint16 port) {
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    spinUntil([&] { return m_socket.state() == QAbstractSocket::ConnectedState; });
  }
  void write(const QByteArray& bytes) { m_socket.write(bytes); }
  // Reads until `count` bytes came (or the peer closed).
  QByteArray read(qsizetype count) {
    spinUntil([&] {
      m_buffer += m_socket.readAll();
      return m_buffer.size() >= count || m_socket.state() == QAbstractSocket::UnconnectedState;
    });
    const QByteArray out = m_buffer.left(count);
    m_buffer.remove(0, count);
    return out;
  }
  // Reads until `marker` arrives.
  QByteArray readUntil(const QByteArray& marker) {
    spinUntil([&] {
      m_buffer += m_socket.readAll();
      return m_buffer.contains(marker) || m_socket.state() == QAbstractSocket::UnconnectedState;
    });
    return std::exchange(m_buffer, {});
  }

 private:
  QTcpSocket m_socket;
  QByteArray m_buffer;
};

class QuickModeTest : public ::testing::Test {
 protected:
  TestHttpServer target{[](const TestHttpRequest& r) {
    return TestHttpReply{TestHttpServer::response(200, {}, "hello from " + r.target)};
  }};
  QuickKernelProcess kernel;

  void SetUp() override { ASSERT_TRUE(kernel.start(QuickKernelProcess::document(Json::array(), "s3cret"))); }
};

TEST_F(QuickModeTest, Socks5GreetingAndConnectAreRelayed) {
  Client c(kernel.listenPort());
  c.write(QByteArray("\x05\x01\x00", 3));
  EXPECT_EQ(c.read(2), QByteArray("\x05\x00", 2));
  QByteArray request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request.append(static_cast<char>(target.port() >> 8)).append(static_cast<char>(target.port() & 0xff));
  c.write(request);
  EXPECT_EQ(c.read(2), QByteArray("\x05\x00", 2));
  c.read(8);
  c.write("GET /socks HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(c.readUntil("hello from /socks").contains("hello from /socks"));
}

TEST_F(QuickModeTest, HttpConnectAndAbsoluteGetAreRelayed) {
  const QByteArray authority = "127.0.0.1:" + QByteArray::number(target.port());
  {
    Client c(kernel.listenPort());
    c.write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    EXPECT_TRUE(c.readUntil("\r\n\r\n").startsWith("HTTP/1.1 200"));
    c.write("GET /tunnel HTTP/1.1\r\nHost: t\r\n\r\n");
    EXPECT_TRUE(c.readUntil("hello from /tunnel").contains("hello from /tunnel"));
  }
  Client c(kernel.listenPort());
  c.write("GET http://" + authority + "/plain?x=1 HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
  EXPECT_TRUE(c.readUntil("hello from /plain?x=1").contains("hello from /plain?x=1"));
  EXPECT_EQ(target.requests().last().target, "/plain?x=1");
}

TEST_F(QuickModeTest, SigtermEndsItWithZeroWithinASecond) {
  kernel.process().terminate();
  ASSERT_TRUE(spinUntil([&] { return kernel.process().state() == QProcess::NotRunning; }, 1000));
  EXPECT_EQ(kernel.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(kernel.process().exitCode(), 0);
}

TEST(QuickModeDocument, UnusableDocumentsFailWithAChineseLine) {
  const Json good = QuickKernelProcess::document(Json::array(), "s");
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
  };
  const Case cases[] = {
      {"no listen", [](Json& d) { d.erase("listen"); }},
      {"listen elsewhere", [](Json& d) { d["listen"] = "0.0.0.0:1080"; }},
      {"no outbounds", [](Json& d) { d["outbounds"] = Json::array(); }},
      {"no proxy group", [](Json& d) { d["groups"] = Json::array(); }},
      {"members missing", [](Json& d) { d["groups"][0]["outbounds"] = Json::array({"ghost"}); }},
      {"bad mode", [](Json& d) { d["mode"] = "direct"; }},
      {"not an object", [](Json& d) { d = Json::array(); }},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json doc = good;
    c.spoil(doc);
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(doc.dump()));
    file.close();
    const CoreResult r = runCore({QStringLiteral("-c"), path, QStringLiteral("-stop-event"), QStringLiteral("x")});
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const QString err = QString::fromUtf8(r.err).trimmed();
    EXPECT_EQ(err.count(u'\n'), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("配置"))) << err.toStdString();
  }
}

TEST(QuickModeKnobs, ExitKnobEndsWithItsCodeAndMarkerLine) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("c.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(QuickKernelProcess::document(Json::array(), "s").dump()));
  file.close();
  const CoreResult r = runCore({QStringLiteral("-c"), path}, {},
                               {{QStringLiteral("STANDIN_CORE_QUICK_EXIT_MS"), QStringLiteral("50")},
                                {QStringLiteral("STANDIN_CORE_QUICK_EXIT_CODE"), QStringLiteral("3")},
                                {QStringLiteral("STANDIN_CORE_QUICK_FATAL"), QStringLiteral("tun device gone")}});
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_TRUE(r.err.startsWith("fatal error: tun device gone")) << r.err.toStdString();
  EXPECT_TRUE(r.out.contains("listening"));
}

}  // namespace

namespace {

// The stop event under the name this user's host makes for it, and a
// semaphore another user planted at that name.
class QuickModeStopEvent : public ::testing::Test {
 protected:
  void TearDown() override { ::sem_unlink(vantor::os::NamedEvents::PosixName(m_name, ::geteuid()).c_str()); }
  const std::string m_name = "Global\\VantorKernelTest" + std::to_string(::getpid()) + "-fast-core-stop";
};

TEST_F(QuickModeStopEvent, TheHostsEventForThisUserStopsTheKernel) {
  vantor::os::LinuxNamedEvents events;
  std::unique_ptr<vantor::os::NamedEvent> event;
  ASSERT_EQ(events.Create(m_name, &event), 0u);
  QuickKernelProcess kernel;
  ASSERT_TRUE(kernel.start(QuickKernelProcess::document(Json::array(), "s"),
                           {{QStringLiteral("KESH_STOP_EVENT"), QString::fromStdString(m_name)}}));
  ASSERT_EQ(event->Set(), 0u);
  ASSERT_TRUE(spinUntil([&] { return kernel.process().state() == QProcess::NotRunning; }, 15000));
  EXPECT_EQ(kernel.process().exitCode(), 0);
  EXPECT_TRUE(kernel.process().readAllStandardOutput().contains("stop event, stopping"));
}

TEST_F(QuickModeStopEvent, ASemaphoreAnotherUserPlantedIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant as another user";
  const std::string planted = vantor::os::NamedEvents::PosixName(m_name, ::geteuid());
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(1);
    ::umask(0);
    ::_exit(::sem_open(planted.c_str(), O_CREAT | O_EXCL, 0666, 0) == SEM_FAILED ? 2 : 0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("c.json"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray::fromStdString(QuickKernelProcess::document(Json::array(), "s").dump()));
  file.close();
  const CoreResult r = runCore({QStringLiteral("-c"), path, QStringLiteral("-stop-event"), QString::fromStdString(m_name)});
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("优雅停止通道开不起来")) << r.err.toStdString();
}

}  // namespace
