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

bool isInformationalEntry(const nlohmann::ordered_json& outbound) {
  const auto name = outbound.find("name");
  if (name == outbound.end() || !name->is_string()) return false;
  return InformationalNameRule::matches(QString::fromStdString(name->get_ref<const std::string&>()));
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

QString outboundsFingerprint(const QString& outboundsJson) {
  const QByteArray digest =
      QCryptographicHash::hash(canonicalOutbounds(outboundsJson).toUtf8(), QCryptographicHash::Sha256);
  return QString::fromLatin1(digest.toHex());
}

QCoro::Task<QString> computeOutboundsFingerprint(QString outboundsJson) {
  const qint64 size = outboundsJson.size();
  co_return co_await runHeavy([](const QString& text) { return outboundsFingerprint(text); },
                              std::move(outboundsJson), size);
}

}  // namespace vantor
