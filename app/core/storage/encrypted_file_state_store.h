#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/async/clock.h"
#include "base/async/completer.h"
#include "base/async/lifetime.h"
#include "base/async/serial_queue.h"
#include "core/contracts/secure_key_store.h"
#include "core/diag/diagnostic_log.h"
#include "core/storage/persisted_state_codec.h"
#include "core/storage/state_store.h"

namespace vantor {

// A stored state needs an upgrade from a schema version nobody can read.
class StateMigrationException final : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The state in one AES-256-GCM file, "state.json.enc", under a 32-byte key
// kept in the secure key store under the name the file's header repeats.
// Reads happen once and are shared; reads and writes run in one queue; the
// file is replaced only by renaming a complete temporary file over it. A file
// proven unreadable (damaged, not a regular file, too large, or its key can
// never be opened again) is renamed aside, never overwritten, and the client
// starts empty; a file that could not be read this time (the key store could
// not be reached, or the disk failed) is left as it is and writing is refused
// for the rest of the run.
// The key store, log and clock must outlive the store. Event-loop thread only.
class EncryptedFileStateStore final : public StateStore {
 public:
  static constexpr const char* kFileName = "state.json.enc";

  struct Settings {
    QString keyName = QStringLiteral("uukvk-ssf-e7");
    // Crypto and JSON work above this size (file bytes when reading; when
    // writing, characters of outbound JSON and node entries) runs on a
    // background worker.
    qint64 backgroundThreshold = 262144;
    // A larger file is neither read (anything may sit at the path) nor written.
    qint64 maxFileBytes = 256LL * 1024 * 1024;
    std::vector<std::chrono::milliseconds> keyRetryDelays{std::chrono::milliseconds(300),
                                                          std::chrono::milliseconds(700),
                                                          std::chrono::milliseconds(1500)};
    PersistedState initialState = PersistedState::empty();
  };

  // `newId` and `isReadable` may run on a background worker: they must be
  // pure and thread-safe.
  EncryptedFileStateStore(QString stateDirectory, SecureKeyStore& keyStore, DiagnosticLog& log, Clock& clock,
                          PersistedStateCodec::IdGenerator newId, PersistedStateCodec::RuleReadable isReadable,
                          Settings settings);
  EncryptedFileStateStore(QString stateDirectory, SecureKeyStore& keyStore, DiagnosticLog& log, Clock& clock,
                          PersistedStateCodec::IdGenerator newId, PersistedStateCodec::RuleReadable isReadable);

  ~EncryptedFileStateStore() override;

  QCoro::Task<StateLoadResult> load() override;
  QCoro::Task<PersistedState> update(Transform transform) override;
  QCoro::Task<void> settled() override { return m_queue.settled(); }

  // A version-4 random identifier: 32 upper-case hexadecimal digits grouped
  // 8-4-4-4-12. The client's identifier generator.
  static QString randomId();

  QString filePath() const;
  // The key name later writes use (adopted from a file's header).
  const QString& keyName() const { return m_keyName; }

 private:
  struct Outcome {
    StateLoadStatus status;
    std::optional<QString> error;
  };

  QCoro::Task<StateLoadResult> loadJob();
  QCoro::Task<PersistedState> updateJob(Transform transform);
  QCoro::Task<StateLoadResult> readFile();
  QCoro::Task<void> writeState(PersistedState state);
  QCoro::Task<QByteArray> obtainKey();
  StateLoadResult setAside(const QString& reason);
  StateLoadResult leaveUntouched(const QString& reason);
  StateLoadResult settle(StateLoadStatus status, std::optional<QString> error);

  QString m_directory;
  SecureKeyStore& m_keyStore;
  DiagnosticLog& m_log;
  Clock& m_clock;
  PersistedStateCodec::IdGenerator m_newId;
  PersistedStateCodec::RuleReadable m_isReadable;
  Settings m_settings;

  PersistedState m_current;
  std::optional<Outcome> m_loadOutcome;
  std::optional<SharedResult<StateLoadResult>> m_sharedLoad;
  bool m_writesRefused = false;
  QString m_keyName;
  std::optional<QByteArray> m_key;
  SerialQueue m_queue;
  Lifetime m_lifetime;
};

}  // namespace vantor
