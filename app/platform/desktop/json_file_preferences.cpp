#include "platform/desktop/json_file_preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/async/loop.h"
#include "base/async/run_heavy.h"
#include "base/async/unawaited.h"
#include "core/diag/diagnostic_log.h"
#include "core/files/durable_file.h"
#include "core/files/file_system_exception.h"
#include "platform/desktop/preference_file_reader.h"

namespace vantor {

// A value as read from the file, or a text as set: a set text is turned into
// UTF-8 by the save on its worker, not on the loop (some are hundreds of
// kilobytes). Read-only once made, so a worker may read it while the loop
// goes on.
struct StoredPreferenceValue {
  explicit StoredPreferenceValue(nlohmann::ordered_json read) : value(std::move(read)) {}
  explicit StoredPreferenceValue(QString set) : value(std::move(set)) {}
  std::variant<nlohmann::ordered_json, QString> value;
};
// Each value stands alone and is shared with the saves that hold it, so that
// a save's copy costs a pointer per key on the loop, however long the texts.
using SharedPreferenceValue = std::shared_ptr<const StoredPreferenceValue>;
using PreferenceEntries = std::vector<std::pair<std::string, SharedPreferenceValue>>;

struct JsonFilePreferences::Values {
  PreferenceEntries entries;  // in the order of the file, new keys last

  PreferenceEntries::iterator find(const std::string& key) {
    return std::find_if(entries.begin(), entries.end(), [&key](const auto& e) { return e.first == key; });
  }
};

// The file as saves reach it: one writer at a time, and a save older than
// what is already written does not write over it.
struct JsonFilePreferences::Disk {
  std::mutex mutex;
  quint64 written = 0;
};

// The values as they were, for a save on a worker.
struct JsonFilePreferences::SaveJob {
  std::shared_ptr<Disk> disk;
  quint64 sequence = 0;
  QString path;
  PreferenceEntries values;
};

namespace {

const QString kPreferencesLogTag = QStringLiteral("storage");

SharedPreferenceValue stored(const PlatformPreferences::Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) {
    return std::make_shared<const StoredPreferenceValue>(nlohmann::ordered_json(*b));
  }
  if (const qint64* i = std::get_if<qint64>(&value)) {
    return std::make_shared<const StoredPreferenceValue>(nlohmann::ordered_json(*i));
  }
  return std::make_shared<const StoredPreferenceValue>(std::get<QString>(value));
}

nlohmann::ordered_json toJson(const StoredPreferenceValue& stored) {
  if (const QString* text = std::get_if<QString>(&stored.value)) return text->toStdString();
  return std::get<nlohmann::ordered_json>(stored.value);
}

QHash<QString, std::weak_ptr<JsonFilePreferences>>& openStores() {
  // Kept for the process: a store may still go while static objects are being destroyed.
  static auto* stores = new QHash<QString, std::weak_ptr<JsonFilePreferences>>();
  return *stores;
}

QString storeKey(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }

std::optional<char16_t> hexUnit(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
  if (error != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return static_cast<char16_t>(value);
}

bool isHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// What a strict JSON parser would reject inside otherwise well-formed text,
// replaced so that one bad value costs only that value: malformed UTF-8 and
// lone surrogate escapes become U+FFFD, raw control characters in strings
// are escaped, and numbers beyond the range of a double become null.
std::string repairedJsonText(const QByteArray& bytes) {
  const std::string in = QString::fromUtf8(bytes).toUtf8().toStdString();
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    if (!inString) {
      if (c == '-' || (c >= '0' && c <= '9')) {
        std::size_t end = i + 1;
        while (end < in.size() && in[end] != '\0' && std::strchr("0123456789+-.eE", in[end]) != nullptr) ++end;
        double number = 0;
        const auto [stop, error] = std::from_chars(in.data() + i, in.data() + end, number);
        if (error == std::errc::result_out_of_range) {
          out += "null";
        } else {
          out.append(in, i, end - i);
        }
        i = end;
        continue;
      }
      inString = c == '"';
      out += c;
      ++i;
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
      ++i;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
      ++i;
    } else if (c != '\\') {
      out += c;
      ++i;
    } else if (i + 1 < in.size() && in[i + 1] != '\0' && std::strchr("\"\\/bfnrt", in[i + 1]) != nullptr) {
      out.append(in, i, 2);
      i += 2;
    } else if (i + 1 < in.size() && in[i + 1] == 'u') {
      const auto unit = hexUnit(in, i + 2);
      if (!unit) {
        out += "\\uFFFD";
        i += 2;
      } else if (isHighSurrogate(*unit)) {
        const bool escapeFollows = i + 7 < in.size() && in[i + 6] == '\\' && in[i + 7] == 'u';
        const auto next = escapeFollows ? hexUnit(in, i + 8) : std::nullopt;
        if (next && isLowSurrogate(*next)) {
          out.append(in, i, 12);
          i += 12;
        } else {
          out += "\\uFFFD";
          i += 6;
        }
      } else if (isLowSurrogate(*unit)) {
        out += "\\uFFFD";
        i += 6;
      } else {
        out.append(in, i, 6);
        i += 6;
      }
    } else {
      out += "\\uFFFD";
      i += std::min<std::size_t>(2, in.size() - i);
    }
  }
  return out;
}

// How many of the members an oversized file lost are named in the log, and
// how much of each name: an older file may lose a million tiny ones.
constexpr std::size_t kDroppedNamesLogged = 10;
constexpr qsizetype kDroppedNameUnits = 100;

QString droppedNames(const PreferenceFileTrim& file) {
  QStringList names;
  for (const std::string& key : file.droppedFirst) {
    QString name = QString::fromStdString(key);
    if (name.size() > kDroppedNameUnits) {
      const qsizetype cut = name.at(kDroppedNameUnits - 1).isHighSurrogate() ? kDroppedNameUnits - 1 : kDroppedNameUnits;
      name = name.left(cut) + u'…';
    }
    names.append(name);
  }
  QString text = names.join(QStringLiteral("、"));
  if (file.droppedCount > file.droppedFirst.size()) text += QStringLiteral(" 等 %1 项").arg(file.droppedCount);
  return text;
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(QString path)
    : m_path(std::move(path)), m_values(std::make_unique<Values>()), m_disk(std::make_shared<Disk>()) {}

// A save still waiting for its turn, or still being written, happens now:
// the file holds every write once the store is gone (the next store of the
// same file, or the next run, reads it at once).
JsonFilePreferences::~JsonFilePreferences() {
  if (m_pendingSave || m_saving) {
    const bool saved = !m_savesRefused && noted(write(saveJob()));
    if (m_pendingSave) std::exchange(m_pendingSave, std::nullopt)->complete(saved);
  }
  auto& stores = openStores();
  const auto it = stores.constFind(storeKey(m_path));
  if (it != stores.cend() && it->expired()) stores.erase(it);
}

std::shared_ptr<JsonFilePreferences> JsonFilePreferences::open(const QString& path, DiagnosticLog& log) {
  std::weak_ptr<JsonFilePreferences>& slot = openStores()[storeKey(path)];
  if (auto existing = slot.lock()) return existing;
  std::shared_ptr<JsonFilePreferences> store(new JsonFilePreferences(path));
  store->load(log);
  slot = store;
  return store;
}

void JsonFilePreferences::load(DiagnosticLog& log) {
  m_log = &log;
  using Outcome = RegularFileRead::Outcome;
  RegularFileRead read = readRegularFile(m_path, kMaxOldFileBytes);
  switch (read.outcome) {
    case Outcome::missing:
      return;
    case Outcome::failed:
      m_savesRefused = true;
      log.error(kPreferencesLogTag, QStringLiteral("偏好文件读不出（") + read.message +
                          QStringLiteral("），本次用默认设置，改动不写盘"));
      return;
    case Outcome::notRegular:
      return setAside(QStringLiteral("不是普通文件"), log);
    case Outcome::tooLarge:
      return setAside(QStringLiteral("大于 %1 字节").arg(kMaxOldFileBytes), log);
    case Outcome::read:
      break;
  }
  const bool oversized = read.bytes.size() > kMaxFileBytes;
  // Before the remembered latencies were bounded, they alone could take the
  // file past what saves keep to: they go, and the settings beside them stay.
  const qint64 limit = oversized ? kMaxFileBytes : std::numeric_limits<qint64>::max();
  PreferenceEntries& entries = m_values->entries;
  const KeepMember keep = [&entries](std::string key, nlohmann::ordered_json value, std::size_t keptInAll) {
    if (keptInAll > 0) entries.reserve(keptInAll);
    entries.emplace_back(std::move(key), std::make_shared<const StoredPreferenceValue>(std::move(value)));
  };
  // Text that needs no repair (the reader refuses bad bytes, raw control
  // characters and bad escapes) is read as it is, without a copy.
  std::optional<PreferenceFileTrim> file = readPreferenceFile(
      std::string_view(read.bytes.constData(), static_cast<std::size_t>(read.bytes.size())), limit, kDroppedNamesLogged, keep);
  if (!file) file = readPreferenceFile(repairedJsonText(read.bytes), limit, kDroppedNamesLogged, keep);
  read.bytes = QByteArray();
  if (!file) return setAside(QStringLiteral("不是 JSON 对象"), log);
  if (file->droppedCount > 0) {
    log.warn(kPreferencesLogTag, QStringLiteral("偏好文件大于 %1 字节（旧版本写下的），已丢掉其中最大的 ").arg(kMaxFileBytes) +
                                     droppedNames(*file) + QStringLiteral("，其余设置照旧"));
  }
  // Saved at once, so the next open reads it within kMaxFileBytes.
  if (oversized) scheduleSave();
}

void JsonFilePreferences::setAside(const QString& reason, DiagnosticLog& log) {
  const QString base = m_path + QStringLiteral(".unreadable");
  try {
    for (int k = 1;; ++k) {
      const QString target = k == 1 ? base : base + u'-' + QString::number(k);
      if (renameWithoutReplacing(m_path, target)) {
        log.warn(kPreferencesLogTag, QStringLiteral("偏好文件解不开（") + reason + QStringLiteral("），已改名为 ") +
                           QFileInfo(target).fileName() + QStringLiteral("，从默认设置开始"));
        return;
      }
    }
  } catch (const FileSystemException& e) {
    m_savesRefused = true;
    log.error(kPreferencesLogTag, QStringLiteral("偏好文件解不开（") + reason + QStringLiteral("），改名失败（") + e.reason() +
                        QStringLiteral("），本次用默认设置，改动不写盘"));
  }
}

std::optional<PlatformPreferences::Value> JsonFilePreferences::value(const QString& key) const {
  const auto found = m_values->find(key.toStdString());
  if (found == m_values->entries.end()) return std::nullopt;
  if (const QString* text = std::get_if<QString>(&found->second->value)) return Value(*text);
  const nlohmann::ordered_json* it = &std::get<nlohmann::ordered_json>(found->second->value);
  if (it->is_boolean()) return Value(it->get<bool>());
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX)) {
    return Value(static_cast<qint64>(it->get<std::int64_t>()));
  }
  if (it->is_string()) return Value(QString::fromStdString(it->get_ref<const std::string&>()));
  return std::nullopt;
}

QCoro::Task<bool> JsonFilePreferences::setValue(QString key, Value value) {
  std::string name = key.toStdString();
  SharedPreferenceValue made = stored(value);
  const auto found = m_values->find(name);
  if (found != m_values->entries.end()) {
    found->second = std::move(made);
  } else {
    m_values->entries.emplace_back(std::move(name), std::move(made));
  }
  co_return co_await scheduleSave();
}

QCoro::Task<bool> JsonFilePreferences::remove(QString key) {
  const auto found = m_values->find(key.toStdString());
  if (found != m_values->entries.end()) m_values->entries.erase(found);
  co_return co_await scheduleSave();
}

SharedResult<bool> JsonFilePreferences::scheduleSave() {
  if (!m_pendingSave) {
    m_pendingSave.emplace();
    postToLoop([weak = weak_from_this()] {
      if (auto self = weak.lock()) self->startSave();
    });
  }
  return m_pendingSave->result();
}

void JsonFilePreferences::startSave() {
  if (!m_pendingSave) return;
  if (m_saving) {
    m_saveWaiting = true;
    return;
  }
  Completer<bool> done = *std::exchange(m_pendingSave, std::nullopt);
  if (m_savesRefused) {
    done.complete(false);
    return;
  }
  m_saving = true;
  runUnawaited(runSave(weak_from_this(), std::move(done), saveJob()));
}

JsonFilePreferences::SaveJob JsonFilePreferences::saveJob() { return SaveJob{m_disk, ++m_saves, m_path, m_values->entries}; }

QCoro::Task<void> JsonFilePreferences::runSave(std::weak_ptr<JsonFilePreferences> weak, Completer<bool> done,
                                               SaveJob job) {
  constexpr qint64 kOffTheLoop = std::numeric_limits<qint64>::max();
  Saved outcome = Saved::failed;
  try {
    outcome = co_await runHeavy(&JsonFilePreferences::write, std::move(job), kOffTheLoop);
  } catch (...) {
    outcome = Saved::failed;
  }
  auto self = weak.lock();
  const bool saved = self ? self->noted(outcome) : outcome == Saved::written;
  done.complete(saved);
  if (self) {
    self->m_saving = false;
    if (std::exchange(self->m_saveWaiting, false)) self->startSave();
  }
}

bool JsonFilePreferences::noted(Saved saved) {
  if (saved == Saved::tooLarge && m_log != nullptr) {
    m_log->warn(kPreferencesLogTag, QStringLiteral("偏好文件将大于 %1 字节，这次改动未写盘，文件保持原样").arg(kMaxFileBytes));
  }
  return saved == Saved::written;
}

JsonFilePreferences::Saved JsonFilePreferences::write(const SaveJob& job) {
  try {
    const std::lock_guard lock(job.disk->mutex);
    if (job.sequence <= job.disk->written) return Saved::written;  // a later state is there already
    // The keys are distinct: each member is added without a search for its key.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    auto& members = object.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(job.values.size());
    for (const auto& [key, value] : job.values) members.emplace_back(key, toJson(*value));
    const std::string text = object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
    // The next open sets such a file aside, and every setting with it.
    if (static_cast<qint64>(text.size()) > kMaxFileBytes) return Saved::tooLarge;
    QDir().mkpath(QFileInfo(job.path).absolutePath());
    writeFileAtomically(job.path, QByteArray::fromStdString(text));
    job.disk->written = job.sequence;
    return Saved::written;
  } catch (...) {
    return Saved::failed;
  }
}

}  // namespace vantor
