/*
 * Reduces an outbound list to canonical JSON without its informational entries and hashes the
 * result. The reduction exists twice, over QString for callers that want the text and over UTF-8
 * bytes for hashing; both must keep the same rules, or the digest no longer matches the text form.
 * The asynchronous entry passes the byte path to runHeavy.
 */
#include "core/runtime/outbounds_fingerprint.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <nlohmann/json.hpp>

#include "base/async/run_heavy.h"
#include "core/model/canonical_json.h"
#include "core/model/informational_name_rule.h"
#include "core/model/json_reader.h"

namespace vantor {

namespace {

// An entry whose name is missing or not a string counts as a real node and stays in the list.
bool isInformationalEntry(const nlohmann::ordered_json& outbound) {
  const auto name = outbound.find("name");
  if (name == outbound.end() || !name->is_string()) return false;
  return InformationalNameRule::matches(QString::fromStdString(name->get_ref<const std::string&>()));
}

// canonicalOutbounds over UTF-8, without a round trip through UTF-16.
QByteArray canonicalOutboundBytes(const QByteArray& utf8) {
  const auto parsed = readJson(utf8);
  if (!parsed || !parsed->is_array()) return utf8;
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& outbound : *parsed) {
    // One element that is no object makes the whole text count as written: [{"name":"a"}, 5] is
    // hashed with its own spacing and key order.
    if (!outbound.is_object()) return utf8;
    if (!isInformationalEntry(outbound)) kept.push_back(outbound);
  }
  return QByteArray::fromStdString(canonicalJsonEncode(kept));
}

QString fingerprintOfBytes(const QByteArray& utf8) {
  const QByteArray digest = QCryptographicHash::hash(canonicalOutboundBytes(utf8), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex());
}

}  // namespace

QString canonicalOutbounds(const QString& outboundsJson) {
  const auto parsed = readJson(outboundsJson.toUtf8());
  if (!parsed || !parsed->is_array()) return outboundsJson;
  nlohmann::ordered_json kept = nlohmann::ordered_json::array();
  for (const auto& outbound : *parsed) {
    if (!outbound.is_object()) return outboundsJson;
    if (!isInformationalEntry(outbound)) kept.push_back(outbound);
  }
  return QString::fromStdString(canonicalJsonEncode(kept));
}

QString outboundsFingerprint(const QString& outboundsJson) { return fingerprintOfBytes(outboundsJson.toUtf8()); }

QCoro::Task<QString> computeOutboundsFingerprint(OutboundsText outboundsJson) {
  // Read before the call below, where the unspecified order of argument evaluation could let
  // size() see a moved-from text.
  const qint64 size = outboundsJson.size();
  co_return co_await runHeavy([](const OutboundsText& text) { return fingerprintOfBytes(text.toUtf8()); },
                              std::move(outboundsJson), size);
}

}  // namespace vantor
