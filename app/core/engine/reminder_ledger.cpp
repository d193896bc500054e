#include "core/engine/reminder_ledger.h"

#include <QByteArray>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vantor {

namespace {

nlohmann::ordered_json sortedArray(const QSet<QString>& keys) {
  QStringList sorted(keys.cbegin(), keys.cend());
  std::sort(sorted.begin(), sorted.end());
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const QString& key : sorted) array.push_back(key.toStdString());
  return array;
}

QSet<QString> textsOf(const nlohmann::json& object, const char* member) {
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
  return QString::fromStdString(json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

ReminderLedger ReminderLedger::decode(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  const QByteArray utf8 = text->toUtf8();
  const nlohmann::json json = nlohmann::json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
  if (!json.is_object()) return {};
  return {textsOf(json, "planned"), textsOf(json, "delivered")};
}

}  // namespace vantor
