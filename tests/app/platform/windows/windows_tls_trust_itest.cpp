/*
 * Checks which roots HTTP clients end up trusting, with real TLS handshakes against loopback
 * servers. The tests outside the fixture look at parsed certificates and send no request. The
 * fixture's tests mostly install a WindowsTlsTrust behind HttpClient::create and set it beside
 * StrictTls, whose clients rely on the bundle alone. One shared test authority signs the server's
 * certificate and is absent from the built-in bundle, so a 200 or a TLS refusal tells which roots
 * a client used. The creator is static state of HttpClient, so a trust must be installed before
 * the clients are created and removed after the test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <variant>

#include "base/async/completer.h"
#include "core/net/http_client.h"
#include "platform/windows/windows_tls_trust.h"
#include "support/net/loopback_peers.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/event_loop.h"
#include "support/test_paths.h"
#include "support/run_task.h"

using namespace vantor;
using vantor::test::ConnectProxyServer;
using vantor::test::runTask;
using vantor::test::sharedTestAuthority;
using vantor::test::TestCertificate;
using vantor::test::TestHttpReply;
using vantor::test::TestHttpRequest;
using vantor::test::TestHttpServer;

namespace {

// The number of roots the built-in bundle holds (see its README).
constexpr int kBundleRoots = 108;

// The status of a GET, or the client's error.
using Outcome = std::variant<int, TransportError>;

// Turns the client's callbacks into one awaitable result: the end handler completes with the
// status, the error handler with the error. The client is held by reference and must outlive the
// task, while the URL is taken by value so that it lives in the coroutine's own frame.
QCoro::Task<Outcome> fetch(HttpClient& client, QString url) {
  Completer<Outcome> done;
  // The head and end handlers are separate closures, so they share the status through a pointer.
  // If a response ended without a head, the outcome would be 0, which does not count as success.
  auto status = std::make_shared<int>(0);
  HttpClient::Handler handler;
  handler.head = [status](const HttpClient::ResponseHead& head) { *status = head.statusCode; };
  handler.data = [](QByteArray) {};
  handler.end = [done, status]() mutable { done.complete(*status); };
  handler.error = [done](const TransportError& e) mutable { done.complete(e); };
  client.open(HttpClient::Request{"GET", QUrl(url), {}}, std::move(handler));
  co_return co_await done.result();
}

// A completed exchange is not enough: a 404 is also held as an int, yet gives false here.
bool succeeded(const Outcome& outcome) { return std::holds_alternative<int>(outcome) && std::get<int>(outcome) == 200; }

// Only the TLS category counts, so a refused connection or a timeout cannot pass for a rejected
// certificate.
bool refusedForItsCertificate(const Outcome& outcome) {
  const auto* error = std::get_if<TransportError>(&outcome);
  return error && error->category() == TransportError::Category::tls;
}

const TestCertificate& serverCertificate() {
  static const TestCertificate cert = sharedTestAuthority().issue({QStringLiteral("127.0.0.1")});
  return cert;
}

QList<QSslCertificate> testAuthorityOnly() { return {sharedTestAuthority().certificate()}; }

class TlsTrustTest : public ::testing::Test {
 protected:
  // A fresh server for each test, answering 200 to whatever path is asked.
  TestHttpServer https{[](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, "ok")}; },
                       serverCertificate()};
  QString url() const { return https.origin() + QStringLiteral("/manifest.json"); }

  // The trust a test installs is a local of the test body and is already destroyed when this runs.
  // Resetting the creator keeps later HttpClient::create calls from going through it.
  void TearDown() override { HttpClient::installCreator(nullptr); }
};

TEST(TlsBundle, HoldsItsPinnedRootsEachParsedOnce) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QList<QByteArray> blocks = WindowsTlsTrust::pemBlocks(bundle);
  // The count is asserted on the raw blocks and again on the parsed certificates below, so a block
  // that is present but fails to parse is told apart from one that is missing.
  ASSERT_EQ(blocks.size(), kBundleRoots);
  for (const QByteArray& block : blocks) {
    EXPECT_TRUE(block.startsWith("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(block.endsWith("-----END CERTIFICATE-----"));
  }
  // Nothing but the blocks, one line feed apart.
  EXPECT_EQ(blocks.join('\n') + '\n', bundle);
  const QList<QSslCertificate> roots = WindowsTlsTrust::bundleCertificates(bundle);
  ASSERT_EQ(roots.size(), kBundleRoots);
  EXPECT_EQ(roots.front().subjectInfo(QSslCertificate::CommonName),
            QStringList{QStringLiteral("COMODO ECC Certification Authority")});
  // A root names itself as its issuer, so an intermediate that slipped into the bundle would show
  // up here by name.
  for (const QSslCertificate& root : roots) {
    EXPECT_EQ(root.issuerDisplayName(), root.subjectDisplayName()) << root.subjectDisplayName().toStdString();
  }
}

TEST(TlsBundle, ACorruptedBlockCostsOnlyItself) {
  QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QList<QByteArray> blocks = WindowsTlsTrust::pemBlocks(bundle);
  QByteArray broken = blocks[5];
  // The BEGIN line takes 27 characters and a line feed, so offset 40 lies inside the base64 body.
  // An exclamation mark is not a base64 character, which spoils the certificate but leaves both
  // marker lines whole: the splitter still finds 108 blocks and the parser yields 107 roots.
  broken.replace(40, 30, QByteArray(30, '!'));
  bundle.replace(blocks[5], broken);
  ASSERT_EQ(WindowsTlsTrust::pemBlocks(bundle).size(), kBundleRoots);

  const QList<QSslCertificate> roots = WindowsTlsTrust::bundleCertificates(bundle);
  EXPECT_EQ(roots.size(), kBundleRoots - 1);
  const QList<QSslCertificate> intact = WindowsTlsTrust::bundleCertificates(WindowsTlsTrust::builtInBundle());
  for (qsizetype i = 0; i < intact.size(); ++i) {
    if (i != 5) {
      EXPECT_TRUE(roots.contains(intact[i])) << i;
    }
  }
  // With a source that returns no system roots, the context's size is the bundle's own count, so a
  // bad block must neither empty the context nor prevent it.
  WindowsTlsTrust trust(bundle, [] { return QList<QSslCertificate>{}; });
  ASSERT_TRUE(trust.context().has_value());
  EXPECT_EQ(trust.context()->caCertificates().size(), kBundleRoots - 1);
}

TEST(TlsBundle, CertificatesAlreadyPresentAreLeftOut) {
  const QByteArray bundle = WindowsTlsTrust::builtInBundle();
  const QList<QSslCertificate> all = WindowsTlsTrust::bundleCertificates(bundle);
  ASSERT_EQ(all.size(), kBundleRoots);
  // The test authority is not in the bundle, so naming it as present takes nothing away. Of 108
  // roots, numbers 0 and 7 are dropped and the repeated block 3 adds none, which leaves 106.
  const QList<QSslCertificate> present{all[0], all[7], sharedTestAuthority().certificate()};
  // A block given twice is read once.
  const QList<QSslCertificate> rest =
      WindowsTlsTrust::bundleCertificates(bundle + WindowsTlsTrust::pemBlocks(bundle)[3] + '\n', present);
  ASSERT_EQ(rest.size(), kBundleRoots - 2);
  EXPECT_FALSE(rest.contains(all[0]));
  EXPECT_FALSE(rest.contains(all[7]));
  // The order of the bundle survives the filtering: with number 0 gone, number 1 comes first and
  // the last root stays last.
  EXPECT_EQ(rest[0], all[1]);
  EXPECT_EQ(rest.back(), all.back());
}

TEST(TlsSystemRoots, TheSystemsRootsEachOnce) {
  const QList<QSslCertificate> ours = WindowsTlsTrust::systemRoots();
  const QList<QSslCertificate> qts = QSslConfiguration::systemCaCertificates();
  // A set drops duplicates, so equal sizes mean the list had none. The comparison with Qt's list
  // is also made on sets, since neither order nor repeats on Qt's side matter.
  const QSet<QSslCertificate> distinct(ours.begin(), ours.end());
  EXPECT_EQ(distinct.size(), ours.size());
  EXPECT_EQ(distinct, QSet<QSslCertificate>(qts.begin(), qts.end()));
}

// The process-wide trust and the strict one share their reads: the strict
// context holds the very certificates the other one read.
TEST(TlsSharedReads, TheSecondContextReadsOnlyWhatTheFirstDidNot) {
  const auto parsed = std::make_shared<ParsedCertificates>();
  WindowsTlsTrust trust(std::nullopt, {}, parsed);
  StrictTls strict({}, std::nullopt, parsed);
  QHash<QByteArray, Qt::HANDLE> readFirst;
  // This must run before the strict client is made, since it is what fills the shared store. The
  // handle is the address of the native certificate, so equal handles mean one parsed object,
  // where comparing certificates would only show equal content.
  for (const QSslCertificate& root : trust.context()->caCertificates()) readFirst.insert(root.toDer(), root.handle());
  const QList<QSslCertificate> bundle = strict.newHttpClient()->tlsConfiguration().caCertificates();
  ASSERT_EQ(bundle.size(), kBundleRoots);
  for (const QSslCertificate& root : bundle) {
    // A root the first context did not hold gives a null handle from the map, so it fails here as
    // well.
    EXPECT_EQ(root.handle(), readFirst.value(root.toDer())) << root.subjectDisplayName().toStdString();
  }
  // Trusts that share nothing read the same root apart.
  StrictTls apart({}, std::nullopt, std::make_shared<ParsedCertificates>());
  // Copied out of the temporary list, which keeps the native certificate alive. Both objects exist
  // when the handles are compared, so their addresses cannot coincide by reuse.
  const QSslCertificate first = apart.newHttpClient()->tlsConfiguration().caCertificates().front();
  EXPECT_EQ(first, bundle.front());
  EXPECT_NE(first.handle(), bundle.front().handle());
}

TEST_F(TlsTrustTest, SystemRootsServeOrdinaryClientsButNeverStrictOnes) {
  WindowsTlsTrust trust(WindowsTlsTrust::builtInBundle(), &testAuthorityOnly);
  trust.install();
  std::unique_ptr<HttpClient> ordinary = HttpClient::create();
  EXPECT_TRUE(ordinary->tlsConfiguration().caCertificates().contains(sharedTestAuthority().certificate()));
  // The bundle's 108 roots plus the one the system source returned.
  EXPECT_EQ(ordinary->tlsConfiguration().caCertificates().size(), kBundleRoots + 1);
  EXPECT_TRUE(succeeded(runTask(fetch(*ordinary, url()))));

  // Created while the other trust is still installed, to show that the installed creator does not
  // reach strict clients.
  StrictTls strict;
  std::unique_ptr<HttpClient> client = strict.newHttpClient();
  EXPECT_FALSE(client->tlsConfiguration().caCertificates().contains(sharedTestAuthority().certificate()));
  EXPECT_TRUE(refusedForItsCertificate(runTask(fetch(*client, url()))));
}

// The machine's own store, as a second run of the client sees it through a
// private mount: it holds only the test authority, which the bundle does not.
TEST_F(TlsTrustTest, ARootOnlyTheMachineTrustsServesOrdinaryClientsButNeverStrictOnes) {
  QTemporaryDir store;
  ASSERT_TRUE(store.isValid());
  QFile root(store.path() + QStringLiteral("/vantor-test-root.pem"));
  ASSERT_TRUE(root.open(QIODevice::WriteOnly));
  root.write(sharedTestAuthority().certificate().toPem());
  // Closing flushes the file, which openssl and the child process read from disk.
  root.close();
  // Hashed names, so that a lookup on demand would find the root too.
  ASSERT_EQ(QProcess::execute(QStringLiteral("openssl"), {QStringLiteral("rehash"), store.path()}), 0);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // OpenSSL honours the SSL_CERT variables ahead of its default paths, so inherited values could
  // lead the child away from the mounted folder.
  for (const char* name : {"VANTOR_TEST_CA_FILE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) env.remove(QString::fromLatin1(name));
  // The mount lives in a namespace of its own with private propagation, so the machine's real
  // certificate folder stays as it is. Without root, mounting also needs a user namespace that
  // maps the caller to root.
  QStringList command{QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private")};
  if (::geteuid() != 0) command << QStringLiteral("--map-root-user");
  // The underscore fills $0 and the store's path is $1. After the mount the shift drops that path,
  // and exec replaces the shell with the remaining words: the child program, its mode and the URL.
  // If the mount fails, the child never runs and the output comparison fails.
  command << QStringLiteral("sh") << QStringLiteral("-c")
          << QStringLiteral("mount --bind \"$1\" /etc/ssl/certs || exit 1; shift; exec \"$@\"") << QStringLiteral("_")
          << store.path() << (vantor::test::testBinDir() + QStringLiteral("/vantor-test-child")) << QStringLiteral("tls-fetch") << url();
  QProcess child;
  child.setProcessEnvironment(env);
  child.start(QStringLiteral("unshare"), command);
  ASSERT_TRUE(child.waitForStarted());
  // The server answers on this thread's loop, so the loop runs while the child asks.
  ASSERT_TRUE(vantor::test::spinUntil([&] { return child.state() == QProcess::NotRunning; }, 60000));
  EXPECT_EQ(QString::fromUtf8(child.readAllStandardOutput()), QStringLiteral("ordinary: ok 200\nstrict: tls\n"))
      << child.readAllStandardError().toStdString();
}

TEST_F(TlsTrustTest, AStrictClientGoesThroughItsProxy) {
  // The proxy must see exactly one target, the server's host and port. That proves the exchange
  // took the tunnel, since a direct connection would also have returned 200.
  ConnectProxyServer proxy;
  // A strict trust whose bundle holds the test authority, to see the exchange succeed.
  StrictTls strict([&](const QUrl&) { return QStringLiteral("PROXY 127.0.0.1:%1").arg(proxy.port()); },
                   sharedTestAuthority().certificate().toPem());
  std::unique_ptr<HttpClient> client = strict.newHttpClient();
  EXPECT_TRUE(succeeded(runTask(fetch(*client, url()))));
  EXPECT_EQ(proxy.targets(), QList<QByteArray>{QByteArray("127.0.0.1:") + QByteArray::number(https.port())});
}

TEST_F(TlsTrustTest, WithoutItsContextClientsKeepTheDefaultTrust) {
  int attempts = 0;
  WindowsTlsTrust trust(WindowsTlsTrust::builtInBundle(), [&]() -> QList<QSslCertificate> {
    ++attempts;
    throw std::runtime_error("no system store");
  });
  trust.install();
  // This server has no certificate, as the default trust would not accept one from the test
  // authority. The exchange shows that clients still work after the source has thrown.
  TestHttpServer plain([](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200)}; });
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<HttpClient> client = HttpClient::create();
    EXPECT_EQ(client->tlsConfiguration(), QSslConfiguration::defaultConfiguration());
    EXPECT_TRUE(succeeded(runTask(fetch(*client, plain.origin() + QStringLiteral("/")))));
  }
  // Two clients were created but the source ran once: a failed build is remembered and not tried
  // again for the next client.
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(trust.context(), std::nullopt);
}

TEST_F(TlsTrustTest, EachContextIsBuiltOnceAndAClientsOwnTrustIsKept) {
  WindowsTlsTrust trust(WindowsTlsTrust::builtInBundle(), &testAuthorityOnly);
  trust.install();
  StrictTls strict;
  // Nothing is built before a client needs it.
  EXPECT_EQ(trust.buildCount(), 0);
  EXPECT_EQ(strict.buildCount(), 0);
  for (int i = 0; i < 3; ++i) {
    (void)HttpClient::create();
    (void)strict.newHttpClient();
  }
  EXPECT_EQ(trust.buildCount(), 1);
  EXPECT_EQ(strict.buildCount(), 1);

  // A configuration passed to create is used unchanged, even while a trust is installed.
  const QSslConfiguration own = sharedTestAuthority().trustingConfiguration();
  EXPECT_EQ(HttpClient::create(own)->tlsConfiguration(), own);
}

// The first client starts the build; its request waits for the context
// while the loop goes on. The roots stay held until the loop itself lets them
// go: a client that blocked the loop on the build would leave them held until
// the gate gives up, and its request would then find no root it trusts.
TEST_F(TlsTrustTest, TheFirstClientWaitsForTheContextWithoutHoldingTheLoop) {
  QSemaphore gate;
  // These two are atomic because the source runs off the loop's thread while the test reads them
  // from the loop.
  std::atomic<int> asked = 0;
  std::atomic<bool> let = false;
  WindowsTlsTrust trust(WindowsTlsTrust::builtInBundle(), [&] {
    ++asked;
    let = gate.tryAcquire(1, 30000);
    return let ? testAuthorityOnly() : QList<QSslCertificate>{};
  });
  trust.install();
  std::unique_ptr<HttpClient> client = HttpClient::create();
  std::optional<Outcome> outcome;
  HttpClient::Handler handler;
  auto status = std::make_shared<int>(0);
  handler.head = [status](const HttpClient::ResponseHead& head) { *status = head.statusCode; };
  handler.data = [](QByteArray) {};
  handler.end = [&, status] { outcome = *status; };
  handler.error = [&](const TransportError& e) { outcome = e; };
  client->open(HttpClient::Request{"GET", QUrl(url()), {}}, std::move(handler));

  // From here the source is known to be blocked on the gate. Draining the posted work then gives a
  // premature result the chance to appear before the outcome is checked to be empty.
  ASSERT_TRUE(vantor::test::spinUntil([&] { return asked == 1; }));
  vantor::test::drainPostedWork();
  EXPECT_FALSE(outcome.has_value());
  gate.release();
  ASSERT_TRUE(vantor::test::spinUntil([&] { return outcome.has_value(); }, 30000));
  // True only if the gate was released in time; a source that gave up after 30 seconds would have
  // stored false.
  EXPECT_TRUE(let);
  EXPECT_TRUE(succeeded(*outcome));
  EXPECT_EQ(trust.buildCount(), 1);
}

// A trust that never came to a value refuses the connection instead of
// proceeding without one.
TEST_F(TlsTrustTest, ATrustThatNeverCameIsATlsFailure) {
  // Started but given no result, the promise stays pending while the client takes its future.
  // Cancelling and finishing it then yields a future that is over and holds no value, so the
  // client has no configuration to read.
  QPromise<QSslConfiguration> never;
  never.start();
  QFuture<QSslConfiguration> pending = never.future();
  HttpClient client(pending);
  pending.cancel();
  never.finish();
  EXPECT_TRUE(refusedForItsCertificate(runTask(fetch(client, url()))));
}

}  // namespace
