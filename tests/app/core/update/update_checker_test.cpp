/*
 * Runs the checker against an in-memory table of answers, so what it sends, chooses and stores can
 * be compared exactly. serve() signs a payload with the fixture's key and files it under an
 * address; fetch() builds a new checker, runs it to its end and returns the chosen manifest with
 * its problem lines. Since that checker does not outlive the call, what one fetch teaches the next
 * passes through the key-value store over prefs: the newest time seen and the addresses the newest
 * manifest listed. Tests seed prefs before fetching to play the part of an earlier run.
 */
#include <gtest/gtest.h>

#include <QHash>

#include <chrono>
#include <functional>

#include "core/contracts/http_transport.h"
#include "core/storage/shared_preferences_key_value_store.h"
#include "core/update/update_checker.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_platform_preferences.h"
#include "support/qt_printers.h"
#include "support/run_task.h"
#include "support/update/test_signing_key.h"

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

namespace {

// Answers each address from a table; an address it does not know times out.
class TableTransport final : public HttpTransport {
 public:
  QHash<QString, std::function<HttpResult()>> answers;
  QList<HttpRequestSpec> requests;

  // The request is recorded before the lookup, so one that times out is counted too. As this is a
  // coroutine, the exception reaches the caller when the task is awaited, not at the call.
  QCoro::Task<HttpResult> send(HttpRequestSpec spec, std::optional<CancelToken>) override {
    requests.append(spec);
    const auto it = answers.constFind(spec.uri.toString());
    if (it == answers.constEnd()) throw HttpTransportException(HttpFailureKind::timedOut, QStringLiteral("请求超时"));
    co_return (*it)();
  }
};

QByteArray payload(const QByteArray& publishedAt, const QByteArray& manifestUrls = {}) {
  return R"({"published_at":")" + publishedAt + R"(",)" + manifestUrls + R"("platforms":{)"
         R"("windows-x64":{"version":"1.4.0","build":16,"size":1,"sha256":")" + QByteArray(64, 'a') +
         R"(","urls":["https://dl.example/p"]}}})";
}

class CheckerTest : public ::testing::Test {
 protected:
  TestSigningKey key;
  TableTransport transport;
  FakeDiagnosticLog log;
  std::shared_ptr<FakePlatformPreferences> prefs = std::make_shared<FakePlatformPreferences>();
  SharedPreferencesKeyValueStore store{prefs, log};

  UpdateChecker checker(const QStringList& urls) {
    return UpdateChecker(transport, key.endpoints(urls), store, QStringLiteral("Vantor/1.2.0 Windows"), log);
  }

  // The envelope is signed here and captured by value, so the answer does not depend on the
  // arguments still existing. Serving an address again replaces its earlier answer, which lets a
  // test publish a newer manifest.
  void serve(const QString& url, const QByteArray& payloadBytes) {
    const QByteArray envelope = key.envelope(payloadBytes);
    transport.answers.insert(url, [envelope] { return HttpResult{200, {}, envelope, false}; });
  }

  // The checker is a named local so that it stays alive while runTask drives the coroutine working
  // on it.
  ManifestFetch fetch(const QStringList& urls) {
    UpdateChecker c = checker(urls);
    return runTask(c.fetch());
  }
};

}  // namespace

TEST_F(CheckerTest, ItIsConfiguredOnlyWithAnAddressAndAKey) {
  EXPECT_TRUE(checker({QStringLiteral("https://m.example/a")}).configured());
  EXPECT_FALSE(checker({}).configured());
  // Here the address is present and the key list is empty, the opposite half of the condition.
  UpdateChecker keyless(transport, UpdateEndpoints{{QStringLiteral("https://m.example/a")}, {}}, store,
                        QStringLiteral("Vantor"), log);
  EXPECT_FALSE(keyless.configured());
}

TEST_F(CheckerTest, SendsTheRequestAndKeepsTheNewestManifest) {
  serve("https://a.example/d/vantor-update", payload("2026-03-01T08:00:00Z"));
  serve("https://b.example/d", payload("2026-03-02T08:00:00Z", R"("manifest_urls":["https://c.example/d"],)"));
  const ManifestFetch f = fetch({"https://a.example/d/vantor-update", "https://b.example/d"});
  ASSERT_TRUE(f.manifest);
  EXPECT_EQ(UpdateManifest::formatPublishedAt(f.manifest->publishedAt()), "2026-03-02T08:00:00Z");
  EXPECT_TRUE(f.problems.isEmpty());

  ASSERT_EQ(transport.requests.size(), 2);
  const HttpRequestSpec& spec = transport.requests.first();
  EXPECT_EQ(spec.method, HttpMethod::get);
  EXPECT_EQ(spec.headers, (HttpHeaders{{"User-Agent", "Vantor/1.2.0 Windows (clash.meta)"},
                                       {"Accept", "application/json, */*"},
                                       {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(spec.connectTimeout, 20s);
  EXPECT_EQ(spec.responseTimeout, 20s);
  EXPECT_EQ(spec.totalDeadline, 20s);
  // 524,288 bytes is 512 KiB, the most the checker lets one manifest answer take.
  EXPECT_EQ(spec.maxBytes, 524'288);
  EXPECT_EQ(store.getString(UpdateChecker::kMaxPublishedAtKey), "2026-03-02T08:00:00Z");
  // The stored list is the one from the newest manifest, b's. It is kept as a JSON array in a
  // single string.
  EXPECT_EQ(store.getString(UpdateChecker::kManifestUrlsKey), R"(["https://c.example/d"])");

  // The listed address is fetched next time; a newest manifest listing none forgets it.
  transport.requests.clear();
  serve("https://c.example/d", payload("2026-03-03T08:00:00Z"));
  // Only a is configured; c comes from the store, hence two requests. a still serves 1 March,
  // older than the stored 2 March, yet the fetch succeeds because the rollback check looks at the
  // newest manifest of the round, c's 3 March.
  EXPECT_TRUE(fetch({"https://a.example/d/vantor-update"}).manifest);
  EXPECT_EQ(transport.requests.size(), 2);
  EXPECT_EQ(transport.requests.last().uri.toString(), "https://c.example/d");
  EXPECT_EQ(store.getString(UpdateChecker::kManifestUrlsKey), std::nullopt);
}

TEST_F(CheckerTest, EqualTimesFavourTheEarlierAddressAndFailuresBecomeProblemLines) {
  // a and b carry the same time but list different addresses, so the list in the result tells
  // which of the two was kept.
  serve("https://a.example/d", payload("2026-03-01T08:00:00Z", R"("manifest_urls":["https://x.example/first"],)"));
  serve("https://b.example/d", payload("2026-03-01T08:00:00Z", R"("manifest_urls":["https://x.example/second"],)"));
  transport.answers.insert("https://c.example/d?token=T", [] { return HttpResult{404, {}, "gone", false}; });
  // The last field set to true marks an answer cut at the byte limit. It is reported as tooLarge,
  // before the broken JSON in its body can count as badPayload.
  transport.answers.insert("https://e.example/d", [] { return HttpResult{200, {}, "{", true}; });
  serve("https://f.example/d", "not json");
  const ManifestFetch f = fetch({"https://a.example/d", "https://b.example/d", "https://c.example/d?token=T",
                                 "https://d.example:8443/d", "https://e.example/d", "https://f.example/d"});
  ASSERT_TRUE(f.manifest);
  EXPECT_EQ(f.manifest->manifestUrls(), QList<QUrl>{QUrl("https://x.example/first")});
  // The lines follow the order of the addresses. The query with its token is dropped from c's
  // line, while d's port 8443 stays because it is part of the origin.
  EXPECT_EQ(f.problems, (QStringList{"https://c.example/d: Bad state: HTTP 404",
                                     "https://d.example:8443/d: HttpTransportException(timedOut, 请求超时)",
                                     "https://e.example/d: ManifestRejected(tooLarge)",
                                     "https://f.example/d: ManifestRejected(badPayload)"}));
}

TEST_F(CheckerTest, AnOlderManifestThanSeenIsRefused) {
  // Seeds the time an earlier run would have stored, two minutes later than what a serves below.
  prefs->put(UpdateChecker::kMaxPublishedAtKey, QStringLiteral("2026-03-01T08:02:00Z"));
  serve("https://a.example/d", payload("2026-03-01T08:00:00Z"));
  const ManifestFetch f = fetch({"https://a.example/d"});
  EXPECT_FALSE(f.manifest);
  EXPECT_EQ(f.problems, QStringList{"rollback: newest 2026-03-01T08:00:00Z < seen 2026-03-01T08:02:00Z"});
  EXPECT_TRUE(log.contains("manifest rejected (older than seen)"));
  // A refused manifest must not lower the mark, or the next fetch would accept it.
  EXPECT_EQ(store.getString(UpdateChecker::kMaxPublishedAtKey), "2026-03-01T08:02:00Z");

  // An equal time is accepted and not written again.
  prefs->clearCalls();
  serve("https://a.example/d", payload("2026-03-01T08:02:00Z"));
  EXPECT_TRUE(fetch({"https://a.example/d"}).manifest);
  // The stored value would look the same after a needless write, so the recorded calls are checked
  // instead.
  EXPECT_FALSE(prefs->calls().contains("set " + UpdateChecker::kMaxPublishedAtKey));
}

TEST_F(CheckerTest, StoredAddressesAreRepairedAndDeduplicated) {
  // Four entries with three defects: a number, a repeated b, and an upper-case host that QUrl
  // lowers to the configured a. Two addresses remain.
  prefs->put(UpdateChecker::kManifestUrlsKey,
             QStringLiteral(R"(["https://b.example/d",7,"https://A.example/d","https://b.example/d"])"));
  const UpdateChecker c = checker({"https://a.example/d"});
  // Configured addresses come before stored ones, which matters because equal times favour the
  // earlier address.
  EXPECT_EQ(c.manifestUrls(), (QList<QUrl>{QUrl("https://a.example/d"), QUrl("https://b.example/d")}));

  serve("https://a.example/d", payload("2026-03-01T08:00:00Z", R"("manifest_urls":["https://b.example/d"],)"));
  serve("https://b.example/d", payload("2026-03-01T08:00:00Z", R"("manifest_urls":["https://b.example/d"],)"));
  EXPECT_TRUE(fetch({"https://a.example/d"}).manifest);
  int warnings = 0;
  for (const QString& line : log.lines()) warnings += line.contains("stored manifest_urls had unusable entries") ? 1 : 0;
  // The damaged list has been read by two checkers by now, through manifestUrls() and through
  // fetch(), and one warning in total is expected.
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(transport.requests.size(), 2);

  // A value that is not JSON at all yields no addresses. With none configured either, the fetch
  // has nothing to ask, but it still removes the unusable entry.
  prefs->put(UpdateChecker::kManifestUrlsKey, QStringLiteral("not json"));
  EXPECT_FALSE(fetch({}).manifest);
  EXPECT_EQ(store.getString(UpdateChecker::kManifestUrlsKey), std::nullopt);
}

TEST_F(CheckerTest, WithoutAddressesOrKeysNothingIsRequested) {
  // An empty ManifestFetch has neither a manifest nor problem lines: having nothing to ask is not
  // reported as a failure.
  EXPECT_EQ(fetch({}), ManifestFetch{});
  UpdateChecker keyless(transport, UpdateEndpoints{{"https://a.example/d"}, {}}, store, "Vantor/1.2.0", log);
  EXPECT_EQ(runTask(keyless.fetch()), ManifestFetch{});
  EXPECT_TRUE(transport.requests.isEmpty());
}
