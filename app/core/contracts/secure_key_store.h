#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// A failure of the key store. Text form "SecureKeyStoreException(<message>)".
class SecureKeyStoreException : public std::exception {
 public:
  explicit SecureKeyStoreException(QString message);
  const QString& message() const { return m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }
  virtual QString typeName() const { return QStringLiteral("SecureKeyStoreException"); }
  QString toString() const { return typeName() + u'(' + m_message + u')'; }

 private:
  QString m_message;
  std::string m_what;
};

// The store cannot hand out keys for the moment (a kind of its own, not a
// SecureKeyStoreException). Text form "SecureKeyStoreBusyException(<message>)".
class SecureKeyStoreBusyException : public std::exception {
 public:
  explicit SecureKeyStoreBusyException(QString message);
  const QString& message() const { return m_message; }
  const char* what() const noexcept override { return m_what.c_str(); }
  QString typeName() const { return QStringLiteral("SecureKeyStoreBusyException"); }
  QString toString() const { return typeName() + u'(' + m_message + u')'; }

 private:
  QString m_message;
  std::string m_what;
};

// Keeps small secrets (the state file's key) so that only the same user on
// the same machine reads them back. Event-loop thread only.
class SecureKeyStore {
 public:
  virtual ~SecureKeyStore() = default;

  // The bytes stored under the name, or none. Fails with
  // SecureKeyStoreException or SecureKeyStoreBusyException.
  virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
  // Stores a copy, replacing what was there; completes when it is durably in
  // place, and later reads (in this or a later run) return it. Fails with
  // SecureKeyStoreException.
  virtual QCoro::Task<void> write(QString name, QByteArray bytes) = 0;
};

}  // namespace vantor
