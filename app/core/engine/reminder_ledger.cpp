/*
 * Writes the reminder ledger as JSON text and reads it back. Each set is sorted on the way out
 * because QSet has no fixed order, so equal ledgers give equal text. Reading drops what does not
 * fit instead of failing: a damaged member leaves the other one intact.
 */
#include "core/engine/reminder_ledger.h"

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/model/json_reader.h"

namespace vantor {

namespace {

nlohmann::ordered_json sortedArray(const QSet<QString>& keys) {
  QStringList sorted(keys.cbegin(), keys.cend());
  std::sort(sorted.begin(), sorted.end());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const QString& key : sorted) array.push_back(key.toStdString());
  return array;
}

QSet<QString> textsOf(const nlohmann::ordered_json& object, const char* member) {
  QSet<QString> out;
  const auto it = object.find(member);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& element : *it) {
    if (element.is_string()) out.insert(QString::fromStdString(element.get_ref<const std::string&>()));
  }
  return out;
}

}  // namespace

const ReminderLedger& ReminderLedger::empty() {
  static const ReminderLedger kEmpty;
  return kEmpty;
}

QString ReminderLedger::encode() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["planned"] = sortedArray(planned);
  json["delivered"] = sortedArray(delivered);
  // Compact output that keeps non-ASCII characters as they are. The replace handler puts U+FFFD
  // for invalid UTF-8, where the default handler would throw.
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

ReminderLedger ReminderLedger::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  const auto json = readJson(text->toUtf8());
  if (!json || !json->is_object()) return {};
  return {textsOf(*json, "planned"), textsOf(*json, "delivered")};
}

}  // namespace vantor
