#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace vantor {

// What a key-store failure proves about the key it was asked for.
enum class SecureKeyFailure {
  // The store answered about the key itself: the stored bytes cannot become
  // the key again (the host says they are unreadable, the key file is empty or
  // damaged, the name is not a key name). Data sealed under that key will not
  // open with it, now or in a later run.
  keyUnusable,
  // The store could not be reached or could not do its work this time (no
  // handler for the channel, a channel or disk error). Nothing is known about
  // the key; a later run may read it.
  storeUnreachable,
};

// A failure of the key store. Text form "SecureKeyStoreException(<message>)".
// Failures of other types that come out of a store (a channel's own error)
// count as storeUnreachable.
class SecureKeyStoreException : public std::exception {
 public:
  explicit SecureKeyStoreException(QString message, SecureKeyFailure kind = SecureKeyFailure::storeUnreachable);
  const QString& message() const { return m_message; }
  SecureKeyFailure kind() const { return m_kind; }
  bool keyUnusable() const { return m_kind == SecureKeyFailure::keyUnusable; }
  const char* what() const noexcept override { return m_what.c_str(); }
  virtual QString typeName() const { return QStringLiteral("SecureKeyStoreException"); }
  QString toString() const { return typeName() + u'(' + m_message + u')'; }

 private:
  QString m_message;
  SecureKeyFailure m_kind;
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
