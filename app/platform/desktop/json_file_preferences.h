#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "base/async/completer.h"
#include "core/storage/platform_preferences.h"

namespace vantor {

// The desktop stand-in for the platform preference store: one JSON object in
// a user-only file, loaded at open and rewritten atomically after changes.
// Writes made in one turn of the event loop are saved together and all get
// the answer of that save. Event-loop thread only.
class JsonFilePreferences final : public PlatformPreferences,
                                  public std::enable_shared_from_this<JsonFilePreferences> {
 public:
  // Loads `path`. A missing file is an empty store; a file that is not a JSON
  // object is renamed to "<path>.unreadable" (kept for the user) and the
  // store starts empty.
  static std::shared_ptr<JsonFilePreferences> open(const QString& path);
  ~JsonFilePreferences() override;

  std::optional<Value> value(const QString& key) const override;
  QCoro::Task<bool> setValue(QString key, Value value) override;
  QCoro::Task<bool> remove(QString key) override;

  const QString& path() const { return m_path; }

 private:
  struct Values;
  explicit JsonFilePreferences(QString path);
  SharedResult<bool> scheduleSave();
  bool save();

  QString m_path;
  std::unique_ptr<Values> m_values;
  std::optional<Completer<bool>> m_pendingSave;
};

}  // namespace vantor
