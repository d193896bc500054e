#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "base/async/completer.h"
#include "core/storage/platform_preferences.h"

namespace vantor {

class DiagnosticLog;

// The desktop stand-in for the platform preference store: one JSON object in
// a user-only file, loaded at open and rewritten atomically after changes.
// Writes made in one turn of the event loop are saved together and all get
// the answer of that save. The text is made and written on a worker, one
// save at a time: writes made meanwhile wait for the next one. Event-loop
// thread only.
class JsonFilePreferences final : public PlatformPreferences,
                                  public std::enable_shared_from_this<JsonFilePreferences> {
 public:
  static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
  // What an older build may have written before it bounded the remembered
  // latencies (some 215 bytes a node: 64 MiB is 300,000 nodes).
  static constexpr qint64 kMaxOldFileBytes = 64 * 1024 * 1024;

  // The one store of `path` in this process: every open of the same file
  // while a store of it lives gives that store, so all its users see each
  // other's writes. The first open loads the file:
  // - none there: an empty store;
  // - a regular file of at most kMaxFileBytes holding a JSON object: its
  //   values. Malformed text inside (bad bytes, lone surrogate escapes,
  //   numbers out of range) is replaced, so only that value reads as none;
  // - a larger one, of at most kMaxOldFileBytes, as an older build wrote it:
  //   its values, less the largest until the rest fits kMaxFileBytes (the log
  //   names the largest ten and counts them all), saved so at once;
  // - anything else (not a JSON object, not a regular file, too large): it
  //   is renamed to "<path>.unreadable" ("-2", "-3", ... when taken), kept
  //   for the user, and the store starts empty;
  // - a file that cannot be read (no permission, a disk error), or one that
  //   cannot be renamed aside: the store serves no values and refuses every
  //   save for this run, so the file is never written over.
  // Problems are logged once, at load (tag "storage"). A save whose file
  // would be more than kMaxFileBytes, which the next open would set aside, is
  // refused and logged: the file keeps what it held. The log must outlive the
  // store.
  static std::shared_ptr<JsonFilePreferences> open(const QString& path, DiagnosticLog& log);
  ~JsonFilePreferences() override;

  std::optional<Value> value(const QString& key) const override;
  QCoro::Task<bool> setValue(QString key, Value value) override;
  QCoro::Task<bool> remove(QString key) override;

  const QString& path() const { return m_path; }
  // Saves are refused for the rest of the run (see open).
  bool savesRefused() const { return m_savesRefused; }

 private:
  struct Values;
  struct Disk;
  struct SaveJob;
  enum class Saved { written, failed, tooLarge };
  explicit JsonFilePreferences(QString path);
  void load(DiagnosticLog& log);
  void setAside(const QString& reason, DiagnosticLog& log);
  SharedResult<bool> scheduleSave();
  void startSave();
  SaveJob saveJob();
  static Saved write(const SaveJob& job);
  bool noted(Saved saved);
  static QCoro::Task<void> runSave(std::weak_ptr<JsonFilePreferences> weak, Completer<bool> done, SaveJob job);

  QString m_path;
  DiagnosticLog* m_log = nullptr;
  std::unique_ptr<Values> m_values;
  std::shared_ptr<Disk> m_disk;  // shared with the save on a worker
  std::optional<Completer<bool>> m_pendingSave;
  bool m_saving = false;
  bool m_saveWaiting = false;  // a save is due once the running one ends
  quint64 m_saves = 0;
  bool m_savesRefused = false;
};

}  // namespace vantor
