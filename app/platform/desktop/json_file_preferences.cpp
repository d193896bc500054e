#include "platform/desktop/json_file_preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include "base/async/loop.h"
#include "core/files/durable_file.h"

namespace vantor {

struct JsonFilePreferences::Values {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
};

namespace {

nlohmann::ordered_json toJson(const PlatformPreferences::Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return *b;
  if (const qint64* i = std::get_if<qint64>(&value)) return *i;
  return std::get<QString>(value).toStdString();
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(QString path) : m_path(std::move(path)), m_values(std::make_unique<Values>()) {}

// A save still waiting for its turn of the loop happens now, so no write is lost.
JsonFilePreferences::~JsonFilePreferences() {
  if (m_pendingSave) std::exchange(m_pendingSave, std::nullopt)->complete(save());
}

std::shared_ptr<JsonFilePreferences> JsonFilePreferences::open(const QString& path) {
  std::shared_ptr<JsonFilePreferences> store(new JsonFilePreferences(path));
  QFile file(path);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    file.close();
    auto parsed = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (parsed.is_object()) {
      store->m_values->object = std::move(parsed);
    } else {
      const QString aside = path + QStringLiteral(".unreadable");
      QFile::remove(aside);
      QFile::rename(path, aside);
    }
  }
  return store;
}

std::optional<PlatformPreferences::Value> JsonFilePreferences::value(const QString& key) const {
  const auto& object = m_values->object;
  const auto it = object.find(key.toStdString());
  if (it == object.end()) return std::nullopt;
  if (it->is_boolean()) return Value(it->get<bool>());
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
    return Value(static_cast<qint64>(it->get<std::int64_t>()));
  }
  if (it->is_string()) return Value(QString::fromStdString(it->get_ref<const std::string&>()));
  return std::nullopt;
}

QCoro::Task<bool> JsonFilePreferences::setValue(QString key, Value value) {
  m_values->object[key.toStdString()] = toJson(value);
  co_return co_await scheduleSave();
}

QCoro::Task<bool> JsonFilePreferences::remove(QString key) {
  m_values->object.erase(key.toStdString());
  co_return co_await scheduleSave();
}

SharedResult<bool> JsonFilePreferences::scheduleSave() {
  if (!m_pendingSave) {
    m_pendingSave.emplace();
    postToLoop([weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        Completer<bool> done = *std::exchange(self->m_pendingSave, std::nullopt);
        done.complete(self->save());
      }
    });
  }
  return m_pendingSave->result();
}

bool JsonFilePreferences::save() {
  try {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const std::string text = m_values->object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    writeFileAtomically(m_path, QByteArray::fromStdString(text + '\n'));
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vantor
