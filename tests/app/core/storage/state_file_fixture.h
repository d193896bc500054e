#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "core/contracts/secure_key_store.h"
#include "core/storage/encrypted_file_state_store.h"
#include "core/storage/persisted_state.h"
#include "core/storage/state_file_cipher.h"
#include "support/fake_clock.h"
#include "support/fakes/fake_diagnostic_log.h"
#include "support/fakes/fake_secure_key_store.h"
#include "support/file_bytes.h"

namespace vantor::test {

// A key store that keeps each key as a plain file "<name>.key": enough for a
// second process to find what the first one stored.
class FileKeyStore final : public SecureKeyStore {
 public:
  explicit FileKeyStore(QString folder) : m_folder(std::move(folder)) { QDir().mkpath(m_folder); }
  QCoro::Task<std::optional<QByteArray>> read(QString name) override;
  QCoro::Task<void> write(QString name, QByteArray bytes) override;

 private:
  QString m_folder;
};

// Runs /usr/bin/python3 with `script` and `args`; fails the test unless it
// exits with 0. Gives its standard output.
QByteArray runPython(const QString& script, const QStringList& args);

// A state using every kind of member, with text outside ASCII.
PersistedState sampleState();

inline const QString kKeyName = QStringLiteral("uukvk-ssf-e7");
inline const QByteArray kKey = QByteArray(32, '\x5a');
inline constexpr qint64 kStartMs = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
inline const QString kStamp = QStringLiteral("20260101T000000Z");

inline bool allRules(const UserRule&) { return true; }

inline QString hex(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

// An encrypted state store over a fake key store and clock, in a fresh folder.
class StateStoreTest : public ::testing::Test {
 public:
  QTemporaryDir dir;
  FakeClock clock{kStartMs};
  FakeSecureKeyStore keys{&clock};
  FakeDiagnosticLog log;
  int ids = 0;

  QString support() const { return dir.filePath(QStringLiteral("support")); }
  QString statePath() const { return QDir(support()).filePath(QStringLiteral("state.json.enc")); }

  std::unique_ptr<EncryptedFileStateStore> makeStore(EncryptedFileStateStore::Settings settings = {}) {
    return std::make_unique<EncryptedFileStateStore>(
        support(), keys, log, clock, [this] { return QStringLiteral("ID-%1").arg(++ids); }, &allRules,
        std::move(settings));
  }

  // A state file sealed by our cipher around any plaintext.
  void writeStateFile(const QByteArray& plaintext, const QString& keyName = kKeyName, const QByteArray& key = kKey) {
    QDir().mkpath(support());
    writeBytes(statePath(), StateFileCipher::seal(StateFileCipher::buildHeader(keyName), key,
                                                  StateFileCipher::randomBytes(12), plaintext));
  }

  QStringList setAsideFiles() const {
    return QDir(support()).entryList({QStringLiteral("state.json.enc.unreadable-*")}, QDir::Files, QDir::Name);
  }
};

inline PersistedState withOneSubscription(const PersistedState& s) {
  SubscriptionSource source;
  source.id = QStringLiteral("S");
  source.url = QStringLiteral("https://x.example/");
  return s.copyWith({.subscriptions = QList<SubscriptionSource>{source}});
}

}  // namespace vantor::test
