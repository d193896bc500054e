#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QStringList>

#include "core/contracts/secure_key_store.h"
#include "core/storage/persisted_state.h"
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

}  // namespace vantor::test
