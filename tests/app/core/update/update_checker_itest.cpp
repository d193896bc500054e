// The checker over loopback HTTPS servers, its client trusting only the test
// authority (in place of the build's own root bundle).

#include <gtest/gtest.h>

#include "base/async/clock.h"
#include "core/net/io_http_transport.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_checker.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/net/test_certificates.h"
#include "support/net/test_http_server.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/update/test_signing_key.h"

using namespace vantor;
using namespace vantor::test;

namespace {

// manifestUrls is pasted in raw, so it has to be a whole JSON member with its trailing comma, like
// the value of listed below. Left empty, it leaves a payload without that member.
QByteArray payload(const QByteArray& publishedAt, const QByteArray& manifestUrls = {}) {
  return R"({"published_at":")" + publishedAt + R"(",)" + manifestUrls + R"("platforms":{)"
         R"("windows-x64":{"version":"1.4.0","build":16,"size":1,"sha256":")" + QByteArray(64, 'a') +
         R"(","urls":["https://dl.example/p"]}}})";
}

// The envelope is captured by value because the handler outlives this call. The request is
// ignored, so any path gets the same reply.
TestHttpServer::Handler serving(QByteArray envelope) {
  return [envelope](const TestHttpRequest&) { return TestHttpReply{TestHttpServer::response(200, {}, envelope)}; };
}

}  // namespace

TEST(UpdateCheckerOverHttps, NewestManifestWinsAndItsAddressesAreFetchedNext) {
  const TestSigningKey key;
  const TestCertificate trusted = sharedTestAuthority().issue({"127.0.0.1"});
  const TestCertificateAuthority stranger(QStringLiteral("Someone Else"));

  // Started before the others because its origin, port included, has to be written into the
  // payload of newer. It is not among the checker's configured addresses.
  TestHttpServer fourth(serving(key.envelope(payload("2026-03-04T08:00:00Z"))), trusted);
  const QByteArray listed = R"("manifest_urls":[")" + fourth.origin().toUtf8() + R"(/d"],)";
  TestHttpServer older(serving(key.envelope(payload("2026-03-01T08:00:00Z"))), trusted);
  TestHttpServer newer(serving(key.envelope(payload("2026-03-02T08:00:00Z", listed))), trusted);
  // Its manifest has the latest time, 9 March, so it would win if its certificate were accepted.
  // The expected 2 March therefore also shows that nothing from this server was used.
  TestHttpServer foreign(serving(key.envelope(payload("2026-03-09T08:00:00Z"))), stranger.issue({"127.0.0.1"}));

  QtClock clock;
  IoHttpTransport transport(clock, [] {
    return std::make_unique<HttpClient>(sharedTestAuthority().trustingConfiguration());
  });
  FakeDiagnosticLog log;
  SharedPreferencesKeyValueStore store(std::make_shared<FakePlatformPreferences>(), log);
  UpdateChecker checker(transport, key.endpoints({older.origin() + "/d", newer.origin() + "/d", foreign.origin() + "/d"}),
                        store, QStringLiteral("Vantor/1.2.0 Windows"), log);

  const ManifestFetch first = runTask(checker.fetch(), 20000);
  ASSERT_TRUE(first.manifest);
  EXPECT_EQ(UpdateManifest::formatPublishedAt(first.manifest->publishedAt()), "2026-03-02T08:00:00Z");
  ASSERT_EQ(first.problems.size(), 1);
  EXPECT_TRUE(first.problems.first().startsWith(foreign.origin() + "/d: HttpTransportException(other, " +
                                                "服务器证书不受信任，请换个网络再试或联系服务商"))
      << first.problems.first().toStdString();
  EXPECT_EQ(older.requests().value(0).header("User-Agent"), "Vantor/1.2.0 Windows (clash.meta)");
  // An address learned from a manifest is not followed within the same fetch.
  EXPECT_EQ(fourth.requests().size(), 0);

  // The same checker now adds the stored address of fourth. Its 4 March beats the 2 March of newer
  // and is not older than the time remembered from the first fetch.
  const ManifestFetch second = runTask(checker.fetch(), 20000);
  ASSERT_TRUE(second.manifest);
  EXPECT_EQ(fourth.requests().size(), 1);
  EXPECT_EQ(UpdateManifest::formatPublishedAt(second.manifest->publishedAt()), "2026-03-04T08:00:00Z");
}
