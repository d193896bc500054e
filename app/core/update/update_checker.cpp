/*
 * Asks every known address for the signed update manifest and settles on the newest one. The
 * addresses are the configured ones plus a stored list taken from the last accepted manifest, so
 * each successful fetch decides where the next one looks. Requests run side by side and each
 * yields either a manifest or a problem line, so one failing address does not spoil the others. A
 * manifest older than the newest one seen before is refused, and the stored time and addresses
 * change only after that check.
 */
#include "core/update/update_checker.h"

#include <chrono>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/contracts/http_transport.h"
#include "core/diag/diagnostic_log.h"
#include "core/storage/key_value_store.h"
#include "core/update/signed_manifest.h"
#include "core/update/update_json.h"

namespace vantor {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

const QString kCheckerLogTag = QStringLiteral("update");
constexpr auto kTimeout = 20s;

// Used only to compare addresses: paths "/a/../m.json" and "/m.json" on the same host give the
// same text and are asked once.
QString normalForm(const QUrl& url) { return url.adjusted(QUrl::NormalizePathSegments).toString(QUrl::FullyEncoded); }

QString jsonArray(const QStringList& texts) {
  Json array = Json::array();
  for (const QString& t : texts) array.push_back(t.toStdString());
  // Invalid UTF-8 is replaced here; with the default handler dump would throw.
  return QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

using Outcome = std::variant<UpdateManifest, QString>;  // the manifest, or the problem line

// The address, user agent and endpoints are taken by value because the coroutine outlives the loop
// step that starts it; the transport must outlive the request. Standard exceptions end as a
// problem line that begins with the redacted address.
QCoro::Task<Outcome> fetchOne(HttpTransport* transport, QUrl url, QString userAgent, UpdateEndpoints endpoints) {
  const QString where = UpdateManifest::redact(url) + QStringLiteral(": ");
  HttpRequestSpec spec;
  spec.method = HttpMethod::get;
  spec.uri = url;
  spec.headers = {{QStringLiteral("User-Agent"), userAgent},
                  {QStringLiteral("Accept"), QStringLiteral("application/json, */*")},
                  {QStringLiteral("Cache-Control"), QStringLiteral("no-cache")}};
  spec.connectTimeout = kTimeout;
  spec.responseTimeout = kTimeout;
  // The total deadline equals the two phase limits, so a slow connect leaves less time for the
  // response: after 15 seconds of connecting, 5 remain.
  spec.totalDeadline = kTimeout;
  spec.maxBytes = SignedManifest::kMaxEnvelopeBytes;
  try {
    const HttpResult result = co_await transport->send(spec, std::nullopt);
    if (result.statusCode != 200) co_return where + QStringLiteral("Bad state: HTTP ") + QString::number(result.statusCode);
    // A truncated body is refused before it is opened. The throw is caught below, so it is worded
    // like a rejection by SignedManifest::open.
    if (result.truncated || result.body.size() > SignedManifest::kMaxEnvelopeBytes) {
      throw ManifestRejected(ManifestRejection::tooLarge);
    }
    co_return SignedManifest::open(result.body, endpoints);
  } catch (const ManifestRejected& e) {
    co_return where + e.toString();
  } catch (const HttpTransportException& e) {
    co_return where + e.toString();
  } catch (const std::exception& e) {
    co_return where + QString::fromUtf8(e.what());
  }
}

}  // namespace

UpdateChecker::UpdateChecker(HttpTransport& transport, UpdateEndpoints endpoints, KeyValueStore& store,
                             QString userAgent, DiagnosticLog& log)
    : m_transport(transport),
      m_endpoints(std::move(endpoints)),
      m_store(store),
      m_userAgent(userAgent + QStringLiteral(" (clash.meta)")),
      m_log(log) {}

// Collects the usable stored addresses and flags the rest. A missing value is no fault; a value
// that is not an array is one and gives an empty list; a bad element is skipped while the good
// ones stay.
UpdateChecker::StoredUrls UpdateChecker::storedUrls() const {
  StoredUrls out;
  const std::optional<QString> stored = m_store.getString(kManifestUrlsKey);
  if (!stored) return out;
  const auto parsed = parseUpdateJson(stored->toUtf8());
  if (!parsed || !parsed->is_array()) {
    out.fault = true;
    return out;
  }
  for (const Json& element : *parsed) {
    if (element.is_string() && UpdateManifest::parseUrl(jsonString(element))) {
      out.texts.append(jsonString(element));
    } else {
      out.fault = true;
    }
  }
  return out;
}

// Configured addresses come before stored ones. The order matters in fetch, where the earlier
// address wins between manifests of equal time.
QList<QUrl> UpdateChecker::manifestUrls() const {
  QList<QUrl> out;
  QStringList seen;
  const auto add = [&](const QString& text) {
    const auto url = UpdateManifest::parseUrl(text);
    if (!url || seen.contains(normalForm(*url))) return;
    seen.append(normalForm(*url));
    out.append(*url);
  };
  for (const QString& text : m_endpoints.manifestUrls) add(text);
  for (const QString& text : storedUrls().texts) add(text);
  return out;
}

bool UpdateChecker::configured() const { return !m_endpoints.keys.isEmpty() && !manifestUrls().isEmpty(); }

QCoro::Task<ManifestFetch> UpdateChecker::fetch() {
  const StoredUrls stored = storedUrls();
  if (stored.fault) {
    m_log.warn(kCheckerLogTag, QStringLiteral("stored manifest_urls had unusable entries; dropped"));
    // The cleaned list is written back, so the same bad entries do not bring the warning again at
    // the next fetch. If nothing usable is left, the key is removed.
    if (stored.texts.isEmpty()) {
      co_await m_store.remove(kManifestUrlsKey);
    } else {
      co_await m_store.setString(kManifestUrlsKey, jsonArray(stored.texts));
    }
  }

  const QList<QUrl> urls = manifestUrls();
  if (urls.isEmpty() || m_endpoints.keys.isEmpty()) co_return ManifestFetch{};

  std::vector<QCoro::Task<Outcome>> fetches;
  fetches.reserve(static_cast<size_t>(urls.size()));
  // Each request starts when its task is made, so the waits overlap, and the loop below only
  // collects the results in address order.
  for (const QUrl& url : urls) fetches.push_back(fetchOne(&m_transport, url, m_userAgent, m_endpoints));

  ManifestFetch result;
  std::optional<UpdateManifest> newest;
  for (auto& task : fetches) {
    Outcome outcome = co_await std::move(task);
    if (auto* problem = std::get_if<QString>(&outcome)) {
      result.problems.append(*problem);
    } else {
      auto& manifest = std::get<UpdateManifest>(outcome);
      // Later addresses win only with a strictly newer manifest.
      if (!newest || manifest.publishedAt() > newest->publishedAt()) newest = std::move(manifest);
    }
  }
  if (!newest) co_return result;

  const std::optional<QString> seenText = m_store.getString(kMaxPublishedAtKey);
  const std::optional<TimePoint> seen = seenText ? UpdateManifest::parsePublishedAt(*seenText) : std::nullopt;
  // Only a strictly older manifest is refused. With 12:00 seen, one of 11:00 becomes a problem
  // line, while one of 12:00 is accepted and leaves the stored time as it is.
  if (seen && newest->publishedAt() < *seen) {
    result.problems.append(QStringLiteral("rollback: newest ") + UpdateManifest::formatPublishedAt(newest->publishedAt()) +
                           QStringLiteral(" < seen ") + UpdateManifest::formatPublishedAt(*seen));
    m_log.warn(kCheckerLogTag, QStringLiteral("manifest rejected (older than seen)"));
    co_return result;
  }
  if (!seen || newest->publishedAt() > *seen) {
    co_await m_store.setString(kMaxPublishedAtKey, UpdateManifest::formatPublishedAt(newest->publishedAt()));
  }
  // The manifest's list replaces the stored one rather than adding to it, so an address it no
  // longer names is dropped. Configured addresses are unaffected, as manifestUrls adds them each
  // time.
  if (newest->manifestUrls().isEmpty()) {
    co_await m_store.remove(kManifestUrlsKey);
  } else {
    QStringList texts;
    for (const QUrl& url : newest->manifestUrls()) texts.append(url.toString(QUrl::FullyEncoded));
    co_await m_store.setString(kManifestUrlsKey, jsonArray(texts));
  }
  result.manifest = std::move(newest);
  co_return result;
}

}  // namespace vantor
