/*
 * Drives IoHttpTransport over real loopback sockets and compares results, failure kinds and
 * user-facing sentences. A typical test starts a server with a canned reply, sends through the
 * fixture, whose client trusts the test authority and resolves names to loopback, and inspects
 * both the outcome and what the server received. Client and server usually share the test's
 * thread, so waiting means spinning the event loop, not blocking; the busy-loop test uses a server
 * with its own thread for that reason. Tests with overlapping requests hold them as watches and
 * spin until they are done.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "base/async/cancel_token.h"
#include "base/async/clock.h"
#include "core/net/io_http_transport.h"
#include "support/event_loop.h"
#include "support/failure_of.h"
#include "support/fake_clock.h"
#include "support/net/loopback_peers.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

using Headers = QList<std::pair<QByteArray, QByteArray>>;


// Issued on the first call and shared from then on. The names have to cover whatever host a test
// puts in its URL, or the handshake fails on the host name; "sub.example.test" is there for the
// proxy test.
const TestCertificate& loopbackCertificate() {
  static const TestCertificate cert = sharedTestAuthority().issue({"127.0.0.1", "localhost", "sub.example.test"});
  return cert;
}


// Gives the same reply to every request, whatever its path. With close = false the connection
// stays open afterwards, so a client that waits for more bytes stalls instead of seeing an end.
TestHttpServer::Handler fixed(QByteArray bytes, bool close = true) {
  return [bytes, close](const TestHttpRequest&) { return TestHttpReply{bytes, close}; };
}

// A TLS server serving from a thread of its own, so the test's thread can
// stay busy while it serves. Tells when a whole request has arrived.
class ServerOnItsOwnThread final : public QThread {
 public:
  explicit ServerOnItsOwnThread(QByteArray reply) : m_reply(std::move(reply)) {
    loopbackCertificate();  // made here, not on the server's thread
    start();
    std::unique_lock lock(m_mutex);
    // The constructor returns only after run() has published a nonzero port. The port is not
    // written again, so port() can read it without the lock. The predicate also covers the case
    // where the port was set before this wait began.
    m_changed.wait(lock, [this] { return m_port != 0; });
  }
  ~ServerOnItsOwnThread() override {
    // quit() ends exec() in run(), which destroys the server on its own thread. wait() then makes
    // sure that the thread is gone before the mutex, the condition and the reply it uses are
    // destroyed.
    quit();
    wait();
  }

  quint16 port() const { return m_port; }
  // Waits for the server's thread to have read `count` requests; false if
  // they are not there after `limit` (a watchdog, not a timing).
  bool waitForRequests(int count, std::chrono::milliseconds limit) {
    // Blocks the calling thread without running its event loop, which is what the busy-loop test
    // relies on. Requests counted before the call are included.
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests >= count; });
  }

 private:
  void run() override {
    // Created here and not in the constructor, so that its sockets belong to this thread and are
    // served by the exec() below. The handler runs on this thread too, while the test's thread
    // reads the counter, hence the lock.
    TestHttpServer server(
        [this](const TestHttpRequest&) {
          {
            std::lock_guard lock(m_mutex);
            ++m_requests;
          }
          m_changed.notify_all();
          return TestHttpReply{m_reply, true};
        },
        loopbackCertificate());
    {
      std::lock_guard lock(m_mutex);
      m_port = server.port();
    }
    m_changed.notify_all();
    exec();
  }

  const QByteArray m_reply;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  quint16 m_port = 0;
  int m_requests = 0;
};

class TransportTest : public ::testing::Test {
 protected:
  // Trusts the test authority only; every host name resolves to loopback.
  HttpClientFactory factory() {
    // Each call makes a fresh client. The lambdas hold a pointer to the fixture, so the factory
    // must not be used after the fixture is gone.
    return [this] {
      auto client = std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
      client->setHostResolver([this](const QString& host) -> std::optional<QHostAddress> {
        // Recorded before the answer is chosen, so failed lookups are listed too and an empty list
        // proves that no name was looked up. Names ending in ".invalid" give no address, which
        // provides an unknown host without asking a real name server.
        resolved << host;
        if (host.endsWith(u".invalid")) return std::nullopt;
        return QHostAddress(QHostAddress::LocalHost);
      });
      return client;
    };
  }

  static HttpRequestSpec get(const QString& url, std::optional<qint64> maxBytes = std::nullopt) {
    HttpRequestSpec spec;
    spec.uri = QUrl(url);
    // Real-time limits that turn a hang into a failure. Tests about timeouts shorten the one they
    // want to fire. Without maxBytes the body has no cap.
    spec.connectTimeout = 5s;
    spec.responseTimeout = 5s;
    spec.maxBytes = maxBytes;
    return spec;
  }

  HttpResult send(const HttpRequestSpec& spec, std::optional<CancelToken> cancel = std::nullopt) {
    return runTask(transport.send(spec, cancel));
  }

  HttpTransportException failure(const HttpRequestSpec& spec, std::optional<CancelToken> cancel = std::nullopt) {
    // Meant only for requests that are expected to fail with this type, since value() needs a
    // failure to be there.
    return failureOf<HttpTransportException>(transport.send(spec, cancel)).value();
  }

  // The transport is built from the clock and from a factory whose resolver writes to the list, so
  // both are declared before it: they are constructed earlier and destroyed later.
  QtClock clock;
  QStringList resolved;
  IoHttpTransport transport{clock, factory()};
};

TEST_F(TransportTest, ReturnsStatusHeadersAndBodyAndSendsOnlyTheGivenHeaders) {
  // "Ünï" as raw UTF-8 bytes, and a header sent twice.
  TestHttpServer server(fixed(TestHttpServer::response(
                            203, {{"X-Twice", "one"}, {"x-twice", "two"}, {"Profile-Title", "\xC3\x9Cn\xC3\xAF"},
                                  {"X-Latin", "caf\xE9"}},
                            "hello")),
                        loopbackCertificate());
  HttpRequestSpec spec = get(server.origin() + "/sub?token=T0K");
  spec.headers = {{"Accept", "*/*"}, {"User-Agent", "Probe/1"}};
  const HttpResult r = send(spec);
  EXPECT_EQ(r.statusCode, 203);
  EXPECT_EQ(r.body, "hello");
  EXPECT_FALSE(r.truncated);
  // Names that differ only in case share one lower-cased key, and their values stay in the order
  // of arrival.
  EXPECT_EQ(r.headers.value("x-twice"), QStringList({"one", "two"}));
  EXPECT_EQ(r.headers.value("profile-title"), QStringList({QString::fromUtf8("Ünï")}));
  EXPECT_EQ(r.headers.value("x-latin"), QStringList({QString::fromLatin1("caf\xE9")}));  // not UTF-8: kept

  ASSERT_EQ(server.requests().size(), 1);
  const TestHttpRequest& req = server.requests().first();
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/sub?token=T0K");
  // Host, Connection and Accept-Encoding are not in spec.headers; the client adds them itself.
  // Host includes the port because the server does not listen on the default one.
  EXPECT_EQ(req.header("Host"), "127.0.0.1:" + QByteArray::number(server.port()));
  EXPECT_EQ(req.header("User-Agent"), "Probe/1");
  EXPECT_EQ(req.header("Connection"), "close");
  EXPECT_EQ(req.header("Accept-Encoding"), "gzip");

  spec.headers.clear();
  send(spec);
  EXPECT_EQ(server.requests().last().header("User-Agent"), "");  // no default agent
}

TEST_F(TransportTest, HeadReturnsAnEmptyBodyWithoutReadingOne) {
  // The head promises 5000 bytes that are not sent, and the connection stays open. A client that
  // waited for them would run into the response timeout instead of returning.
  TestHttpServer server(fixed(TestHttpServer::head(200, {{"Content-Length", "5000"}, {"Date", "Tue, 01 Jul 2025"}}),
                              /*close=*/false),
                        loopbackCertificate());
  HttpRequestSpec spec = get(server.origin() + "/");
  spec.method = HttpMethod::head;
  const HttpResult r = send(spec);
  EXPECT_EQ(server.requests().value(0).method, "HEAD");
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_TRUE(r.body.isEmpty());
  EXPECT_FALSE(r.truncated);
  EXPECT_EQ(r.header("date"), "Tue, 01 Jul 2025");
}

TEST_F(TransportTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // /hop/N redirects to /hop/N-1 (relative and absolute in turn); /hop/0 answers.
  TestHttpServer* self = nullptr;
  TestHttpServer server(
      [&self](const TestHttpRequest& req) {
        // "/hop/" has five characters, so the rest is the number. Hop 10 is even and gives an
        // absolute location with status 301; hop 9 gives the relative "/hop/8" with 308. Over hops
        // 10 to 1 each of the five statuses occurs twice, once with each form of location.
        const int n = req.target.mid(5).toInt();
        if (n == 0) return TestHttpReply{TestHttpServer::response(200, {{"X-End", "yes"}}, "landed")};
        const QByteArray next = "/hop/" + QByteArray::number(n - 1);
        const QByteArray location = n % 2 ? next : self->origin().toLatin1() + next;
        const int status = QList<int>{301, 302, 303, 307, 308}.at(n % 5);
        return TestHttpReply{TestHttpServer::response(status, {{"Location", location}, {"X-Hop", "1"}}, "moved")};
      },
      loopbackCertificate());
  self = &server;

  const HttpResult r = send(get(server.origin() + "/hop/10"));
  EXPECT_EQ(r.statusCode, 200);
  EXPECT_EQ(r.body, "landed");
  EXPECT_FALSE(r.headers.contains("x-hop"));  // headers of redirects are not kept
  // The first request plus ten followed redirects. Starting at /hop/11 would take an eleventh
  // redirect, which is refused.
  EXPECT_EQ(server.requests().size(), 11);

  const HttpTransportException e = failure(get(server.origin() + "/hop/11"));
  EXPECT_EQ(e.kind(), HttpFailureKind::other);
  EXPECT_EQ(e.message(), "重定向次数过多");
}

TEST_F(TransportTest, RedirectRules) {
  struct Case {
    QByteArray reply;
    HttpFailureKind kind;
    QString message;
  };
  // The second case differs from the first only in the case of the scheme, so the check has to
  // ignore case. Nothing has to listen on port 1: the redirect is refused before a connection is
  // tried, otherwise the kind would be cannotFindHost. Two different locations make the reply
  // ambiguous, and it is treated as unreadable.
  const Case cases[] = {
      {TestHttpServer::response(302, {{"Location", "http://127.0.0.1:1/plain"}}), HttpFailureKind::insecureRedirect,
       ""},
      {TestHttpServer::response(301, {{"Location", "HTTP://127.0.0.1:1/plain"}}), HttpFailureKind::insecureRedirect,
       ""},
      {TestHttpServer::response(307, {{"Location", "ftp://127.0.0.1/file"}}), HttpFailureKind::other,
       "重定向到了不支持的地址"},
      {TestHttpServer::response(302, {{"Location", "/a"}, {"Location", "/b"}}), HttpFailureKind::other,
       "服务器的应答无法识别，请稍后再试或联系服务商"},
  };
  for (const Case& c : cases) {
    TestHttpServer server(fixed(c.reply), loopbackCertificate());
    const HttpTransportException e = failure(get(server.origin() + "/start"));
    EXPECT_EQ(e.kind(), c.kind) << c.reply.toStdString();
    EXPECT_EQ(e.message(), c.message) << c.reply.toStdString();
  }

  // Plain HTTP to plain HTTP is refused too.
  TestHttpServer plain(fixed(TestHttpServer::response(302, {{"Location", "/next"}})));
  EXPECT_EQ(failure(get(plain.origin() + "/")).kind(), HttpFailureKind::insecureRedirect);

  // A redirect status without a location is a result.
  TestHttpServer bare(fixed(TestHttpServer::response(302, {}, "stay")), loopbackCertificate());
  const HttpResult r = send(get(bare.origin() + "/"));
  EXPECT_EQ(r.statusCode, 302);
  EXPECT_EQ(r.body, "stay");
}

TEST_F(TransportTest, HeadStaysHeadAcrossA303) {
  // The reply to /to states 10 bytes, sends none and keeps the connection open. Had the 303 turned
  // the request into a GET, the client would wait for that body and time out.
  TestHttpServer server(
      [](const TestHttpRequest& req) {
        if (req.target == "/from") return TestHttpReply{TestHttpServer::response(303, {{"Location", "/to"}})};
        return TestHttpReply{TestHttpServer::head(200, {{"Content-Length", "10"}}), false};
      },
      loopbackCertificate());
  HttpRequestSpec spec = get(server.origin() + "/from");
  spec.method = HttpMethod::head;
  EXPECT_EQ(send(spec).statusCode, 200);
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests().at(1).method, "HEAD");
}

TEST_F(TransportTest, CapsTheBodyAtMaxBytesPlusOne) {
  constexpr qint64 kCap = 8 * 1024 * 1024;
  const QByteArray exact(kCap, 'a');
  const QByteArray large(9'000'000, 'b');
  struct Case {
    const char* name;
    QByteArray reply;
    bool keepOpen;
    qint64 size;
    bool truncated;
  };
  // The cap is 8,388,608 bytes. A body of exactly that size is complete; one of 9,000,000 comes
  // back as 8,388,609 bytes with truncated set, the extra byte being the sign that there was more.
  // The oversized replies keep the connection open, so the client has to stop by itself. In the
  // gzip case the cap counts decoded bytes, since the compressed form of one repeated letter is
  // far smaller.
  const Case cases[] = {
      {"exact, with length", TestHttpServer::response(200, {}, exact), false, kCap, false},
      {"exact, until close", TestHttpServer::head(200) + exact, false, kCap, false},
      {"9 MB, with length", TestHttpServer::response(200, {}, large), true, kCap + 1, true},
      {"9 MB, chunked", TestHttpServer::head(200, {{"Transfer-Encoding", "chunked"}}) +
                            TestHttpServer::chunked(large, 100'000), true, kCap + 1, true},
      {"9 MB, gzip", TestHttpServer::response(200, {{"Content-Encoding", "gzip"}}, TestHttpServer::gzip(large)),
       true, kCap + 1, true},
  };
  for (const Case& c : cases) {
    TestHttpServer server(fixed(c.reply, !c.keepOpen), loopbackCertificate());
    const HttpResult r = send(get(server.origin() + "/big", kCap));
    EXPECT_EQ(r.body.size(), c.size) << c.name;
    EXPECT_EQ(r.truncated, c.truncated) << c.name;
  }
}

TEST_F(TransportTest, DecodesGzipBodiesAndKeepsTheEncodingHeader) {
  const QByteArray text = QByteArray("vless://node-").repeated(5000);
  TestHttpServer server(
      [&](const TestHttpRequest& req) {
        if (req.target == "/chunked") {
          return TestHttpReply{TestHttpServer::head(200, {{"Content-Encoding", "gzip"}, {"Transfer-Encoding", "chunked"}}) +
                               TestHttpServer::chunked(TestHttpServer::gzip(text), 777)};
        }
        if (req.target == "/corrupt") {
          QByteArray bad = TestHttpServer::gzip(text);
          // A gzip header without optional fields takes 10 bytes, so these two lie behind it, in
          // the compressed data. The XOR with a nonzero value changes a byte whatever it held.
          bad[20] = char(bad[20] ^ 0x5a);
          bad[21] = char(bad[21] ^ 0x5a);
          return TestHttpReply{TestHttpServer::response(200, {{"Content-Encoding", "gzip"}}, bad)};
        }
        // The upper-case name checks that the content coding is matched without regard to case.
        return TestHttpReply{
            TestHttpServer::response(200, {{"Content-Encoding", "GZIP"}}, TestHttpServer::gzip(text))};
      },
      loopbackCertificate());
  for (const char* path : {"/plain", "/chunked"}) {
    const HttpResult r = send(get(server.origin() + path));
    EXPECT_EQ(r.body, text) << path;
    // The header stays although the body is already decoded, so callers must not take it as a sign
    // that they still have to decompress.
    EXPECT_TRUE(r.headers.contains("content-encoding")) << path;
  }
  const HttpTransportException e = failure(get(server.origin() + "/corrupt"));
  EXPECT_EQ(e.kind(), HttpFailureKind::other);
  EXPECT_EQ(e.message(), "服务器的应答无法识别，请稍后再试或联系服务商");
}

// Chunk sizes of any number of digits: leading zeros read as the number; a
// size past the largest signed 64-bit number is an unreadable reply.
TEST_F(TransportTest, ChunkSizesOfManyDigits) {
  const QByteArray head = TestHttpServer::head(200, {{"Transfer-Encoding", "chunked"}});
  struct Case {
    QByteArray sizeLine;
    const char* message;  // none: the body "0123456789" arrives
  };
  // The first two sizes are 10, the length of the body; the second also has an upper-case digit
  // and an extension to skip. The third is 2^64, which would wrap to 0 in 64 bits and look like
  // the last chunk. The fourth is 2^63, one more than fits a signed number. The last is 2^63 - 1,
  // which fits, so the failure is the early close and not the size.
  const Case cases[] = {
      {"0000000000000000000000000000000a", nullptr},
      {"000000000000000000000000000000A;ext=1", nullptr},
      {"10000000000000000", "服务器的应答无法识别，请稍后再试或联系服务商"},
      {"8000000000000000", "服务器的应答无法识别，请稍后再试或联系服务商"},
      {"ffffffffffffffffffffffffffffffff0a", "服务器的应答无法识别，请稍后再试或联系服务商"},
      {"7fffffffffffffff", "连接被中途断开，请稍后再试一次"},  // readable, then the peer closes early
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sizeLine.toStdString());
    TestHttpServer server(fixed(head + c.sizeLine + "\r\n0123456789\r\n0\r\n\r\n"), loopbackCertificate());
    if (!c.message) {
      EXPECT_EQ(send(get(server.origin() + "/")).body, "0123456789");
      continue;
    }
    const HttpTransportException e = failure(get(server.origin() + "/"));
    EXPECT_EQ(e.kind(), HttpFailureKind::other);
    EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
  }
}

TEST_F(TransportTest, CertificateFailuresGiveTheirSentences) {
  const TestCertificateAuthority stranger(QStringLiteral("Someone Else"));
  struct Case {
    const char* name;
    TestCertificate cert;
    QString message;
  };
  // Each certificate has a single fault, so the sentence can be tied to it. The two offsets bound
  // the validity relative to now: -48h to -24h has ended, 24h to 48h has not begun. The stranger's
  // certificate names the right host, and only its issuer is unknown to the client.
  const Case cases[] = {
      {"expired", sharedTestAuthority().issue({"127.0.0.1"}, -48h, -24h),
       "服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商"},
      {"not yet valid", sharedTestAuthority().issue({"127.0.0.1"}, 24h, 48h),
       "服务器证书已过期或尚未生效，请确认设备日期和时间准确，或联系服务商"},
      {"other host", sharedTestAuthority().issue({"elsewhere.example.test"}),
       "服务器证书与订阅地址不符，请换个网络再试或联系服务商"},
      {"untrusted authority", stranger.issue({"127.0.0.1"}), "服务器证书不受信任，请换个网络再试或联系服务商"},
  };
  for (const Case& c : cases) {
    TestHttpServer server(fixed(TestHttpServer::response(200, {}, "x")), c.cert);
    const HttpTransportException e = failure(get(server.origin() + "/p"));
    EXPECT_EQ(e.kind(), HttpFailureKind::other) << c.name;
    EXPECT_EQ(e.message(), c.message) << c.name;
    EXPECT_EQ(e.isCertificateDate(), std::string(c.name) == "expired" || std::string(c.name) == "not yet valid");
    // The handshake fails before anything of the request is sent, so the path and headers do not
    // reach a server whose certificate was refused.
    EXPECT_TRUE(server.requests().isEmpty()) << c.name;
  }

  // TLS spoken to a server that answers in plain HTTP.
  QTcpServer plain;
  plain.listen(QHostAddress::LocalHost, 0);
  // Answers as soon as the connection is there, without reading. The client is waiting for a TLS
  // record and gets text, which fails the handshake with a sentence of its own and not with a
  // certificate one.
  QObject::connect(&plain, &QTcpServer::newConnection, [&plain] {
    QTcpSocket* s = plain.nextPendingConnection();
    s->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    s->disconnectFromHost();
  });
  const HttpTransportException e = failure(get(QStringLiteral("https://127.0.0.1:%1/").arg(plain.serverPort())));
  EXPECT_EQ(e.message(), "安全连接没能建立，请换个网络再试");
}

TEST_F(TransportTest, ConnectionFailures) {
  // Nothing listens on the port.
  HttpTransportException refused = failure(get(QStringLiteral("https://127.0.0.1:%1/").arg(freeLoopbackPort())));
  // A refused connection is reported with the same kind as a name that does not resolve, and
  // without a message.
  EXPECT_EQ(refused.kind(), HttpFailureKind::cannotFindHost);
  EXPECT_EQ(refused.message(), "");

  HttpTransportException unknown = failure(get("https://nowhere.invalid/x"));
  EXPECT_EQ(unknown.kind(), HttpFailureKind::cannotFindHost);
  EXPECT_FALSE(unknown.detail().value_or("").contains("nowhere", Qt::CaseInsensitive));

  // The peer closes in the middle of the body; also when it stated a length
  // no memory could hold and the request has no cap.
  for (const QByteArray& length : {QByteArray("100"), QByteArray("1000000000000000")}) {
    TestHttpServer cut(fixed(TestHttpServer::head(200, {{"Content-Length", length}}) + "only part"),
                       loopbackCertificate());
    HttpTransportException early = failure(get(cut.origin() + "/"));
    EXPECT_EQ(early.kind(), HttpFailureKind::other) << length.toStdString();
    EXPECT_EQ(early.message(), "连接被中途断开，请稍后再试一次") << length.toStdString();
  }

  // The peer resets the connection in the middle of the body, over TLS and in
  // plain HTTP, with a length or reading until the close.
  const QByteArray lengthHead = TestHttpServer::head(200, {{"Content-Length", "100"}});
  // Without a length or chunking the body runs until the connection closes, so an orderly close
  // would make "only part" a complete result. Here the reset is the only sign that the body was
  // cut off. X-Framing does not affect the framing; it labels the trace.
  const QByteArray closeHead = TestHttpServer::head(200, {{"X-Framing", "until-close"}});
  for (const bool tls : {true, false}) {
    for (const QByteArray& head : {lengthHead, closeHead}) {
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + head.toStdString());
      // The third value of the reply asks for a reset instead of an orderly close.
      TestHttpServer reset([&head](const TestHttpRequest&) { return TestHttpReply{head + "only part", false, true}; },
                           tls ? std::optional(loopbackCertificate()) : std::nullopt);
      const HttpTransportException e = failure(get(reset.origin() + "/"));
      EXPECT_EQ(e.kind(), HttpFailureKind::other);
      EXPECT_EQ(e.message(), "连接被重置，请换个网络再试");
    }
  }

  // Bytes that do not begin with an HTTP status line are an unreadable reply, not a body.
  TestHttpServer garbage(fixed("SSH-2.0-OpenSSH\r\n\r\n"), loopbackCertificate());
  EXPECT_EQ(failure(get(garbage.origin() + "/")).message(), "服务器的应答无法识别，请稍后再试或联系服务商");
}

TEST_F(TransportTest, StalledPeersTimeOut) {
  // Answers the head and part of the body, then goes quiet.
  TestHttpServer stalled(fixed(TestHttpServer::head(200, {{"Content-Length", "1000"}}) + "partial", false),
                         loopbackCertificate());
  HttpRequestSpec spec = get(stalled.origin() + "/");
  // Only the response limit is shortened; connecting keeps its 5 s. The peer sends 7 of 1000
  // bytes, so the limit has to hold during the body as well as before the head.
  spec.responseTimeout = 300ms;
  HttpTransportException e = failure(spec);
  EXPECT_EQ(e.kind(), HttpFailureKind::timedOut);
  EXPECT_EQ(e.message(), "请求超时");

  // Takes the connection and never completes the TLS handshake.
  SilentTcpServer silent;
  spec = get(QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()));
  // The TCP connection itself succeeds, so this shows that connectTimeout also covers the TLS
  // handshake.
  spec.connectTimeout = 300ms;
  e = failure(spec);
  EXPECT_EQ(e.kind(), HttpFailureKind::timedOut);
  EXPECT_EQ(e.message(), "请求超时");
}

// Many TLS handshakes at once all finish, and peers that never finish theirs
// hold up no one.
TEST_F(TransportTest, ManyHandshakesAtOnceAllFinishBesideStalledPeers) {
  TestHttpServer server(fixed(TestHttpServer::response(200, {}, "ok")), loopbackCertificate());
  SilentTcpServer silent;
  std::vector<CancelToken> stalls(6);
  std::vector<TaskWatch<HttpResult>> stalled;
  for (const CancelToken& token : stalls) {
    HttpRequestSpec spec = get(QStringLiteral("https://127.0.0.1:%1/").arg(silent.port()));
    // Long enough that none of these ends on its own while the test runs; only the tokens end
    // them.
    spec.connectTimeout = 60s;
    stalled.push_back(watch(transport.send(spec, token)));
  }
  std::vector<TaskWatch<HttpResult>> healthy;
  // Started after the stalled ones, so a transport that did its handshakes one after another would
  // keep these waiting.
  for (int i = 0; i < 8; ++i) healthy.push_back(watch(transport.send(get(server.origin() + "/"), std::nullopt)));
  ASSERT_TRUE(spinUntil([&] {
    return std::all_of(healthy.begin(), healthy.end(), [](const TaskWatch<HttpResult>& w) { return w.isDone(); });
  }));
  for (const TaskWatch<HttpResult>& w : healthy) EXPECT_EQ(w.value().body, "ok");
  // Still pending, which proves that the healthy requests finished beside them and not after them.
  // They are then cancelled and awaited, so that no request is left running when the test ends.
  EXPECT_TRUE(std::none_of(stalled.begin(), stalled.end(), [](const TaskWatch<HttpResult>& w) { return w.isDone(); }));
  for (CancelToken& token : stalls) token.cancel();
  ASSERT_TRUE(spinUntil([&] {
    return std::all_of(stalled.begin(), stalled.end(), [](const TaskWatch<HttpResult>& w) { return w.isDone(); });
  }));
}

// Connecting, the TLS handshake and sending the request all go on while the
// event loop is kept busy: the server reads every request before the loop
// runs again, and the answers are there once it does.
TEST_F(TransportTest, HandshakesAndRequestsProceedWhileTheLoopIsBusy) {
  constexpr int kRequests = 4;
  ServerOnItsOwnThread server(TestHttpServer::response(200, {}, "ok"));
  std::vector<TaskWatch<HttpResult>> fetches;
  for (int i = 0; i < kRequests; ++i) {
    fetches.push_back(watch(transport.send(get(QStringLiteral("https://127.0.0.1:%1/%2").arg(server.port()).arg(i)),
                                           std::nullopt)));
  }
  // Blocks this thread on a condition variable. No event of the client can be delivered here
  // meanwhile, so the requests have to be sent from another thread.
  EXPECT_TRUE(server.waitForRequests(kRequests, 20s));  // the loop does not run meanwhile
  ASSERT_TRUE(spinUntil([&] {
    return std::all_of(fetches.begin(), fetches.end(), [](const TaskWatch<HttpResult>& w) { return w.isDone(); });
  }));
  for (const TaskWatch<HttpResult>& w : fetches) EXPECT_EQ(w.value().body, "ok");
}

// The bad-certificate handler is asked on the loop thread, with the peer's
// host and port, while the handshake waits for its answer.
TEST_F(TransportTest, BadCertificateHandlerDecidesOnTheLoopThread) {
  const TestCertificateAuthority stranger(QStringLiteral("Someone Else"));
  TestHttpServer server(fixed(TestHttpServer::response(200, {}, "anyway")), stranger.issue({"127.0.0.1"}));
  for (const bool proceed : {true, false}) {
    // The handler writes to these lists by reference. They are declared before the transport and
    // so outlive it.
    QList<QThread*> askedOn;
    QStringList asked;
    IoHttpTransport lenient(clock, [&] {
      auto client = std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
      client->setBadCertificateHandler([&](const QList<QSslError>& errors, const QString& host, quint16 port) {
        askedOn << QThread::currentThread();
        // The last figure only says whether errors were given, so the expected text does not
        // depend on how many there are. Comparing with a one-element list also checks that the
        // handler is asked once per connection.
        asked << QStringLiteral("%1:%2 %3").arg(host).arg(port).arg(errors.isEmpty() ? 0 : 1);
        return proceed;
      });
      return client;
    });
    const auto w = watch(lenient.send(get(server.origin() + "/p"), std::nullopt));
    ASSERT_TRUE(spinUntil([&] { return w.isDone(); }));
    EXPECT_EQ(asked, QStringList({QStringLiteral("127.0.0.1:%1 1").arg(server.port())}));
    EXPECT_EQ(askedOn, QList<QThread*>({QThread::currentThread()}));
    if (proceed) {
      EXPECT_EQ(w.value().body, "anyway");
    } else {
      // value() throws the failure of the finished task, so it is called inside failureOf.
      const auto e = failureOf<HttpTransportException>([&] { w.value(); });
      ASSERT_TRUE(e);
      EXPECT_EQ(e->message(), "服务器证书不受信任，请换个网络再试或联系服务商");
    }
  }
  EXPECT_EQ(server.requests().size(), 1);  // only the accepted one was asked
}

TEST_F(TransportTest, TotalDeadlineOnTheFakeClockBeatsABodyStillArriving) {
  FakeClock fake;
  IoHttpTransport timed(fake, factory());
  TestHttpServer server(fixed(TestHttpServer::head(200, {{"Content-Length", "1000"}}) + "first", false),
                        loopbackCertificate());
  // Both phase limits are 20 s, longer than the total of 15 s, so only the total deadline can
  // fire. At 10 s the request is still pending, and the bytes that arrive then do not extend it;
  // at 15 s it fails.
  HttpRequestSpec spec = get(server.origin() + "/");
  spec.connectTimeout = 20s;
  spec.responseTimeout = 20s;
  spec.totalDeadline = 15s;
  auto w = watch(timed.send(spec, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return server.openConnections() == 1; }));
  fake.advance(10s);
  server.writeToOpen("more");
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.isDone());
  fake.advance(5s);
  ASSERT_TRUE(spinUntil([&] { return w.isDone(); }));
  const auto timedOut = failureOf<HttpTransportException>([&] { w.value(); });
  ASSERT_TRUE(timedOut);
  EXPECT_EQ(timedOut->kind(), HttpFailureKind::timedOut);
  EXPECT_EQ(timedOut->message(), "请求超时");
  // Together with "first" these 995 bytes would fill the stated 1000, so a request that was still
  // listening could complete.
  server.writeToOpen(QByteArray(995, 'z'), true);  // arrives late: changes nothing
  QCoreApplication::processEvents();
  // No timer may stay behind on the clock once the request has ended.
  EXPECT_EQ(fake.activeTimerCount(), 0u);
}

TEST_F(TransportTest, Cancellation) {
  // Sends 5 of 1000 bytes and keeps the connection open, so a request to it does not complete by
  // itself and the cancellation is what ends it.
  TestHttpServer server(fixed(TestHttpServer::head(200, {{"Content-Length", "1000"}}) + "first", false),
                        loopbackCertificate());
  CancelToken early;
  early.cancel();
  HttpTransportException e = failure(get(server.origin() + "/"), early);
  EXPECT_EQ(e.kind(), HttpFailureKind::cancelled);
  EXPECT_EQ(e.message(), "");
  // A token cancelled beforehand fails the request before a connection is opened.
  EXPECT_EQ(server.connections(), 0);

  CancelToken during;
  auto w = watch(transport.send(get(server.origin() + "/"), during));
  ASSERT_TRUE(spinUntil([&] { return server.openConnections() == 1; }));
  QCoreApplication::processEvents();
  during.cancel();
  ASSERT_TRUE(spinUntil([&] { return w.isDone(); }));
  const auto cancelled = failureOf<HttpTransportException>([&] { w.value(); });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->kind(), HttpFailureKind::cancelled);
  EXPECT_TRUE(spinUntil([&] { return server.openConnections() == 0; }));  // the client closed its connection
}

TEST_F(TransportTest, ProxySelectorRoutesEachRequest) {
  ConnectProxyServer proxy;
  TestHttpServer server(fixed(TestHttpServer::response(200, {}, "via")), loopbackCertificate());
  // Tunnels end at the test server whatever target the client names. The TLS handshake inside the
  // tunnel still checks the name from the URL, which the shared certificate contains.
  proxy.routeAllTo(server.port());
  QList<QUrl> asked;
  IoHttpTransport proxied(clock, factory(), [&](const QUrl& url) {
    asked << url;
    // The answer is "DIRECT" or "PROXY host:port", chosen anew for each URL.
    return url.path() == "/direct" ? QStringLiteral("DIRECT") : QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port());
  });
  EXPECT_EQ(runTask(proxied.send(get(server.origin("sub.example.test") + "/tunnel"), std::nullopt)).body, "via");
  ASSERT_EQ(proxy.targets().size(), 1);
  EXPECT_EQ(proxy.targets().first(), "sub.example.test:" + QByteArray::number(server.port()));
  EXPECT_TRUE(resolved.isEmpty());  // the proxy resolves the name, not the client

  EXPECT_EQ(runTask(proxied.send(get(server.origin() + "/direct"), std::nullopt)).body, "via");
  // Still one tunnel after two requests: the direct one went past the proxy, although the selector
  // was asked both times.
  EXPECT_EQ(proxy.targets().size(), 1);
  EXPECT_EQ(asked.size(), 2);

  // Plain HTTP goes to the proxy in absolute form.
  TestHttpServer httpProxy(fixed(TestHttpServer::response(204)));
  IoHttpTransport plain(clock, factory(),
                        [&](const QUrl&) { return QStringLiteral("PROXY 127.0.0.1:%1").arg(httpProxy.port()); });
  EXPECT_EQ(runTask(plain.send(get("http://plain.example.test:8080/p?q=1"), std::nullopt)).statusCode, 204);
  EXPECT_EQ(httpProxy.requests().value(0).target, "http://plain.example.test:8080/p?q=1");
}

TEST_F(TransportTest, FailureDetailsNeverNameTheAddress) {
  const QString url = QStringLiteral("https://Secret-Host.invalid/Private/Path?token=T0ken");
  HttpTransportException e = failure(get(url));
  // Both text forms are searched, and without regard to case, because a URL's host is lower-cased
  // when parsed.
  const QString text = e.toString() + QString::fromUtf8(e.what());
  for (const char* secret : {"secret-host", "private/path", "t0ken"}) {
    EXPECT_FALSE(text.contains(QString::fromLatin1(secret), Qt::CaseInsensitive)) << text.toStdString();
  }
  // The placeholder has to be present, so a detail that was merely dropped would not pass: the
  // text is kept and only the address in it is replaced.
  EXPECT_TRUE(e.detail().value_or("").contains("〈已隐去〉")) << e.detail().value_or("").toStdString();
}

}  // namespace
